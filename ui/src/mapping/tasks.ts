// The two timed operations of the device page: the binding signal and a button's auto-detection.
// Both drive state that the native side holds once for the whole program (the vJoy axes, the
// detection mode), so they live here, outside any page: leaving the page neither cancels them
// nor lets a second page start another while one runs, and a page shown again sees them still
// running. Each runs to its end: the release and the stop call are always made.

import { useSyncExternalStore } from "react";
import { startButtonDetect, stopButtonDetect, vjoyBindingPulse, vjoyReleaseBinding } from "../lib/native";
import type { DetectedButton } from "../lib/types";

/** How long the binding signal holds the axes, and how long a detection waits for a press. */
export const BINDING_HOLD_MS = 3000;
export const DETECTION_WINDOW_MS = 3000;

export interface Detection {
  deviceId: string;
  buttonId: string;
}

export interface MappingTasks {
  /** From the click on a binding button until the release has returned. */
  sending: boolean;
  detection: Detection | null;
}

let state: MappingTasks = { sending: false, detection: null };
const listeners = new Set<() => void>();

function set(patch: Partial<MappingTasks>) {
  state = { ...state, ...patch };
  for (const listener of listeners) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
const snapshot = () => state;

export const useMappingTasks = () => useSyncExternalStore(subscribe, snapshot);
export const mappingTasks = snapshot;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Puts the mapped virtual axes at full deflection for three seconds, then back to zero.
 * Resolves when the signal is over; never rejects (failures are logged).
 */
export async function sendBindingSignal(): Promise<void> {
  if (state.sending) return;
  set({ sending: true });
  try {
    await vjoyBindingPulse();
  } catch (error) {
    console.error("Binding failed:", error);
    set({ sending: false });
    return;
  }
  await wait(BINDING_HOLD_MS);
  try {
    await vjoyReleaseBinding();
  } catch (error) {
    // The axes may still stand at full deflection; the next report from the device writes them
    // again. The buttons come back either way, so the user can send the signal again.
    console.error("Binding release failed:", error);
  } finally {
    set({ sending: false });
  }
}

/**
 * Arms the native detection, waits three seconds from the moment it is armed and hands the
 * first button found to `found` (not called when none was pressed). One detection at a time:
 * a call while one runs does nothing. Resolves when it is over; never rejects.
 */
export async function detectButton(detection: Detection, found: (button: DetectedButton) => void): Promise<void> {
  if (state.detection) return;
  set({ detection });
  try {
    await startButtonDetect();
  } catch (error) {
    console.error("Button detect start failed:", error);
    set({ detection: null });
    return;
  }
  await wait(DETECTION_WINDOW_MS);
  try {
    const buttons = await stopButtonDetect();
    if (Array.isArray(buttons) && buttons.length > 0) found(buttons[0]);
  } catch (error) {
    console.error("Button detect stop failed:", error);
  } finally {
    set({ detection: null });
  }
}
