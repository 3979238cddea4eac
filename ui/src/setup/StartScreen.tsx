// The frame of the full-window start screens: logo, title and a line under it, then the screen's
// own content. The header keeps its place at the top while the content below changes height, so
// moving between steps and panels never shifts it. In a window of the program's own height
// (700 px) the header draws closer, so that a step's last way out stays in view.

import type { ReactNode } from "react";

export interface StartScreenProps {
  title: string;
  /** The line under the title. */
  subtitle: ReactNode;
  /** Drawn under the line, inside the header (e.g. progress dots). */
  extra?: ReactNode;
  logo?: string;
  width: "max-w-lg" | "max-w-xl";
  /** Marks the line as a live region with this test id (a status line). */
  statusId?: string;
  /** Data attributes of the screen's root, e.g. its phase. */
  data?: Record<`data-${string}`, string>;
  children: ReactNode;
}

export function StartScreen({ title, subtitle, extra, logo = "/logo-only.png", width, statusId, data, children }: StartScreenProps) {
  return (
    <main
      className="flex min-h-screen flex-col items-center bg-neutral-950 px-4 pb-10 pt-[7vh] [@media(max-height:760px)]:pb-6 [@media(max-height:760px)]:pt-6"
      {...data}
    >
      <div className={`w-full ${width}`}>
        <header className="mb-6 flex flex-col items-center text-center [@media(max-height:760px)]:mb-4">
          <img src={logo} alt="" className="mb-3 h-16 max-w-[12rem] object-contain [@media(max-height:760px)]:h-12" />
          <h1 className="text-2xl font-bold text-white">{title}</h1>
          <p className="mt-1 min-h-[1.25rem] text-sm text-neutral-400" aria-live={statusId ? "polite" : undefined} data-testid={statusId}>
            {subtitle}
          </p>
          {extra}
        </header>
        {children}
      </div>
    </main>
  );
}
