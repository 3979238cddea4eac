// The screens and pages that the first screen does not show, each loaded from a script of its
// own: the page starts with less to run, and loads them while the user looks at the first one.
// A screen asked for before its script is there draws a loading state in its place until then.

import { useEffect, useState, type ComponentType } from "react";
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
 *
 * The screen follows its script by state of its own rather than through React's lazy and
 * Suspense: React holds back what a Suspense boundary reveals until 300 ms after it drew its
 * fallback, so a screen asked for while its script was on the way showed its loading state for a
 * third of a second however soon the script came.
 */
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const start = () => (pending ??= load().then((component) => (loaded = component)));
  loadables.push({ load: start });

  function Screen(props: P) {
    // A script that is already there is drawn at once.
    const [component, setComponent] = useState(() => loaded);
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    useEffect(() => {
      if (component) return;
      let live = true;
      start().then(
        (arrived) => live && setComponent(() => arrived),
        (error: unknown) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, [component]);
    if (failure) throw failure.error;
    if (!component) return <Loading />;
    const Component = component;
    return <Component {...props} />;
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
