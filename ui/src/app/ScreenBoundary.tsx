// What the window shows when drawing a screen throws: an empty root would leave the user with a
// black window after every reload and no way to the factory reset that clears what caused it.
// The screen names what failed and offers a reload and the factory reset.

import { Component, useEffect, useRef, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../components";
import { errorText } from "../lib/native";
import { ResetReleaseProvider, useFactoryReset, type ResetRelease } from "../settings/factoryReset";

interface BoundaryProps {
  /** What the factory reset lets go of before it clears storage. */
  release: ResetRelease;
  children: ReactNode;
}

export class ScreenBoundary extends Component<BoundaryProps, { failed: { error: unknown } | null }> {
  state: { failed: { error: unknown } | null } = { failed: null };

  static getDerivedStateFromError(error: unknown) {
    return { failed: { error } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[App] A screen failed:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <ResetReleaseProvider value={this.props.release}>
        <ScreenFailure error={this.state.failed.error} />
      </ResetReleaseProvider>
    );
  }
}

const BUTTON =
  "rounded-lg px-4 py-2 text-sm font-medium text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-900";

function ScreenFailure({ error }: { error: unknown }) {
  const { t } = useTranslation();
  const reset = useFactoryReset();
  const heading = useRef<HTMLHeadingElement>(null);
  // The screen that had the focus is gone: the keyboard starts again at this one.
  useEffect(() => heading.current?.focus(), []);
  const what = error instanceof Error ? `${error.name}: ${error.message}` : errorText(error);
  return (
    <main data-testid="screen-failure" className="flex min-h-screen items-start justify-center bg-neutral-950 px-4 pt-[12vh]">
      <section className="w-full max-w-xl rounded-xl border border-rose-500/40 bg-neutral-900 p-6 shadow-xl">
        <h1 ref={heading} tabIndex={-1} className="text-xl font-semibold text-white focus:outline-none">
          {t("crash.title")}
        </h1>
        <p className="mt-2 text-sm text-neutral-300">{t("crash.text")}</p>
        <pre className="mt-3 max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-lg border border-neutral-800 bg-neutral-950 p-3 font-mono text-xs text-rose-200">
          {what}
        </pre>
        <p className="mt-4 text-sm text-neutral-300">{t("crash.resetHint")}</p>
        {reset.error && (
          <p role="alert" className="mt-3 rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-200">
            {reset.error}
          </p>
        )}
        <div className="mt-5 flex flex-wrap justify-end gap-2">
          <button type="button" onClick={() => window.location.reload()} className={`${BUTTON} bg-neutral-800 hover:bg-neutral-700`}>
            {t("crash.reload")}
          </button>
          <button type="button" onClick={reset.ask} className={`${BUTTON} bg-rose-600 hover:bg-rose-700`}>
            {t("crash.factoryReset")}
          </button>
        </div>
      </section>
      <ConfirmDialog
        open={reset.asking}
        title={t("crash.factoryReset")}
        message={t("crash.resetQuestion")}
        confirmLabel={t("crash.factoryReset")}
        destructive
        busy={reset.running}
        onConfirm={() => void reset.confirm()}
        onCancel={reset.cancel}
      />
    </main>
  );
}
