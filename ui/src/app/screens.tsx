// The screens and pages that the first screen does not show, each loaded from a script of its
// own: the page starts with less to run, and loads them while the user looks at the first one.
// A screen asked for before its script is there draws a loading state in its place until then.

import { lazy, Suspense, type ComponentType } from "react";
import { useTranslation } from "react-i18next";

interface Loadable {
  load(): Promise<unknown>;
}

const loadables: Loadable[] = [];

function Loading() {
  const { t } = useTranslation();
  return (
    <div role="status" className="flex h-full min-h-32 items-center justify-center p-8 text-sm text-neutral-300">
      {t("common.loading", "Loading...")}
    </div>
  );
}

/**
 * A component loaded when it is first drawn (or preloaded): `load` imports its module. A script
 * that does not load is the screen's failure, which its boundary shows: the page's own files
 * come from the program, so only a page older than the program (a tab left open while it was
 * updated) meets it, and a reload mends it.
 */
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  type Module = { default: ComponentType<P> };
  let module: Module | null = null;
  let pending: Promise<Module> | null = null;
  const start = () => (pending ??= load().then((component) => (module = { default: component })));
  loadables.push({ load: start });
  // A script that is already there is drawn at once: lazy() takes an answer given on the spot
  // as the module, where a promise would make the first drawing wait for the next task.
  const Lazy = lazy(() => (module ? ({ then: (done: (m: Module) => void) => done(module!) } as unknown as Promise<Module>) : start()));

  // The boundary is always there, so the screen keeps its place (and its state) in the tree once
  // its script has come.
  function Screen(props: P) {
    return (
      <Suspense fallback={<Loading />}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return Screen;
}

/**
 * Runs `task` when the page is idle after its first contentful paint (where the engine does not
 * report paints, after the next frame); returns what cancels it. A page that is never painted
 * (a window started hidden) runs it once it is shown.
 */
export function afterFirstPaint(task: () => void): () => void {
  let cancelled = false;
  let frame = 0;
  const run = () => {
    if (cancelled) return;
    if (typeof requestIdleCallback === "function") requestIdleCallback(() => cancelled || task(), { timeout: 2000 });
    else setTimeout(() => cancelled || task(), 0);
  };
  let observer: PerformanceObserver | null = null;
  if (typeof PerformanceObserver === "function" && PerformanceObserver.supportedEntryTypes?.includes("paint")) {
    observer = new PerformanceObserver((entries) => {
      if (entries.getEntriesByName("first-contentful-paint").length === 0) return;
      observer?.disconnect();
      run();
    });
    observer.observe({ type: "paint", buffered: true });
  } else {
    frame = requestAnimationFrame(run);
  }
  return () => {
    cancelled = true;
    observer?.disconnect();
    cancelAnimationFrame(frame);
  };
}

/** Loads every screen's script; resolves when each has loaded or failed. */
export function preloadScreens(): Promise<void> {
  return Promise.allSettled(loadables.map((l) => l.load())).then(() => undefined);
}

export const WelcomeWizard = lazyScreen(() => import("../setup/WelcomeWizard").then((m) => m.WelcomeWizard));
export const SignInScreen = lazyScreen(() => import("../web/SignInScreen").then((m) => m.SignInScreen));
export const DeviceDetailPage = lazyScreen(() => import("../mapping/DeviceDetailPage").then((m) => m.DeviceDetailPage));
export const AddDeviceDialog = lazyScreen(() => import("../devices/AddDeviceDialog").then((m) => m.AddDeviceDialog));
export const SessionHistoryPage = lazyScreen(() => import("../sessions").then((m) => m.SessionHistoryPage));
export const DriversPage = lazyScreen(() => import("../sessions").then((m) => m.DriversPage));
export const PerformancePage = lazyScreen(() => import("../sessions").then((m) => m.PerformancePage));
export const SettingsPage = lazyScreen(() => import("../settings/SettingsPage").then((m) => m.SettingsPage));
export const CommunityPage = lazyScreen(() => import("../web/CommunityPage").then((m) => m.CommunityPage));
export const DebugPanel = lazyScreen(() => import("../tester/DebugPanel").then((m) => m.DebugPanel));
