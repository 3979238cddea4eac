// Stand-ins for the pieces that other parts of the front end are still building. Each has the
// signature the root and the shell mount; a page or screen says plainly that it is not built yet,
// and a hook returns its empty, idle state. Nothing here pretends to a result. Each piece's owner
// replaces the import in app/ with the real module and deletes its stand-in here.

import { Construction } from "lucide-react";
import type { ReactNode } from "react";

// ---- screens and pages ----

function NotBuilt({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <div
      data-testid="not-built"
      data-name={name}
      className="flex h-full min-h-[50vh] flex-col items-center justify-center gap-3 p-8 text-center"
    >
      <Construction className="h-10 w-10 text-amber-400" aria-hidden />
      <h1 className="text-xl font-semibold text-white">{name}</h1>
      <p className="text-sm text-neutral-400">This part of Vantorel is not built yet.</p>
      {children}
    </div>
  );
}

function GoOn({ onClick, label }: { onClick: () => void; label: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="mt-2 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-500 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
    >
      {label}
    </button>
  );
}

// The drivers and performance pages are reached from the session pages; until those land, the
// stand-in leads to them.
export function SessionHistoryPage({ onNavigate }: { onNavigate: (page: string) => void }) {
  return (
    <NotBuilt name="Sessions">
      <div className="flex gap-2">
        <GoOn onClick={() => onNavigate("drivers")} label="Drivers" />
        <GoOn onClick={() => onNavigate("performance")} label="Performance" />
      </div>
    </NotBuilt>
  );
}

export function DriversPage() {
  return <NotBuilt name="Drivers" />;
}

export function PerformancePage() {
  return <NotBuilt name="Performance" />;
}
