// The App root's session tracking: while enabled, one tick at once and then one a second (less
// often while the window is hidden and no simulator is connected, and at once when it shows).

import { useCallback, useEffect, useState } from "react";
import { defaultTrackerEnv, IDLE_OUTPUTS, SessionTracker, type TrackerEnv } from "./tracker";
import type { SimSessionTracking } from "./types";

/**
 * Records the user's driving sessions for as long as `enabled` is true; turning it off (or the
 * component going away) ends the active session and shows the idle status. `env` is for tests.
 */
export function useSimSessionTracking(enabled: boolean, env?: TrackerEnv): SimSessionTracking {
  const [outputs, setOutputs] = useState(IDLE_OUTPUTS);
  // One tracker for the hook's life: the driver cache and the auto-connect spacing outlive a
  // pause of tracking.
  const [tracker] = useState(() => new SessionTracker(env ?? defaultTrackerEnv(), setOutputs));

  useEffect(() => {
    if (!enabled) return;
    tracker.start();
    // One tick at a time; the next is timed once this one has read what runs.
    let timer: ReturnType<typeof setTimeout> | undefined;
    let ticking = false;
    let ended = false;
    const tickNow = () => {
      clearTimeout(timer);
      if (ticking) return;
      ticking = true;
      void tracker.tick().finally(() => {
        ticking = false;
        if (!ended) timer = setTimeout(tickNow, tracker.nextTickIn(document.hidden));
      });
    };
    tickNow();
    // The window shown again shows the simulator list of now, and ticks each second again.
    const shown = () => {
      if (!document.hidden) tickNow();
    };
    document.addEventListener("visibilitychange", shown);
    // A page that goes (closed, reloaded) gives the recording lease up at once, when it can, so
    // the next page need not wait for it to run out.
    const goingAway = () => tracker.releaseLease();
    window.addEventListener("pagehide", goingAway);
    return () => {
      window.removeEventListener("pagehide", goingAway);
      document.removeEventListener("visibilitychange", shown);
      ended = true;
      clearTimeout(timer);
      void tracker.stop();
    };
  }, [enabled, tracker]);

  const dismissTaggedEncounterAlert = useCallback((id: string) => tracker.dismissAlert(id), [tracker]);
  const endActiveSession = useCallback(() => tracker.stop(), [tracker]);
  // The timer above keeps ticking while stopped; a new run makes its ticks record again.
  const resumeTracking = useCallback(() => {
    if (enabled) tracker.start();
  }, [enabled, tracker]);
  return { ...outputs, dismissTaggedEncounterAlert, endActiveSession, resumeTracking };
}
