// The factory reset. Before the stored records go, the program lets go of what it holds for
// them: a device hidden from games with no saved record left would stay hidden with nothing in
// the program to undo it, a recorded session would stay open, and a sign-in token would outlive
// the account it belongs to. So the reset runs in this order and stops, keeping every record,
// at the first step that cannot be done:
//   1. the pipeline's connections are held back, the automatic reconnection's too, until the page
//      is gone (or the reset stops): one made after the unhide below would hide its device again;
//      then every connected device is disconnected the pipeline's way (unhide, stop polling,
//      release vJoy, close), and every saved device that is present is unhidden once more, so that
//      one the watchdog dropped (still hidden natively) or whose unhide failed is released too;
//   2. the session being recorded is ended, and tracking stops;
//   3. the user is signed out, which removes the token from the secret store;
//   4. the start at log-in is removed: the preferences that said it was wanted go with the reset,
//      and the next first start's wizard only ever adds one;
//   5. the main record and the partner configuration are removed, and the page reloads.
// A reset that stops gives back what it held: the connections and the session tracking resume.

import { createContext, createElement, useContext, useState, type ReactNode } from "react";
import { checkDriverStatus, disableAutostart, enableAutostart, errorText, hidhideUnhideDevice, isAutostartEnabled, scanDevices } from "../lib/native";
import { findHidDevice, isGameController } from "../devices/matching";
import { factoryResetFullData, getPreferences, getSavedDevices, type SavedDevice } from "../lib/storage";
import { signOut } from "../web/auth";
import type { HeldDevices } from "../devices/pipeline";

/** The device pipeline's hold on its connections, and its disconnection sequence (which never rejects). */
export interface DeviceRelease {
  /** Resolves, once no connection is being made and none will be, with what the pipeline holds. */
  holdConnections(): Promise<HeldDevices>;
  resumeConnections(): void;
  disconnectSavedDevice(saved: SavedDevice): Promise<void>;
}

export interface ResetRelease {
  devices: DeviceRelease;
  /** Ends the driving session being recorded, when there is one, and stops the tracking. */
  endActiveSession?: () => void | Promise<void>;
  /** Starts the tracking again when the reset stops after ending the session. */
  resumeTracking?: () => void;
  /** Signs out, removing the sign-in token from the native secret store. */
  signOut?: () => void | Promise<void>;
  /** Starts the front end afresh; by default the page is reloaded. */
  reload?: () => void;
}

export class ResetStopped extends Error {}

// An unhide that fails matters only when HidHide is there to hide anything; when its state cannot
// be read, it is assumed to be there.

const hidHideInstalled = () =>
  checkDriverStatus().then(
    (s) => s.hidhide_installed,
    () => true,
  );

async function releaseDevices({ savedDevices, hidDevices, connectedDevicePaths }: HeldDevices, disconnectSavedDevice: DeviceRelease["disconnectSavedDevice"]) {
  const present = savedDevices.flatMap((saved) => {
    const hid = findHidDevice(saved, hidDevices, savedDevices);
    return hid ? [{ saved, path: hid.path }] : [];
  });
  for (const { saved, path } of present) {
    if (connectedDevicePaths.includes(path)) await disconnectSavedDevice(saved);
  }
  const failures: string[] = [];
  for (const { saved, path } of present) {
    try {
      await hidhideUnhideDevice(path);
    } catch (error) {
      failures.push(`${saved.name}: ${errorText(error)}`);
    }
  }
  if (failures.length > 0 && (await hidHideInstalled())) {
    throw new ResetStopped(`Could not unhide ${failures.join("; ")}`);
  }
}

/** Releases what the program holds, in order, then clears storage; rejects with `ResetStopped`. */
export async function releaseAndReset(release: ResetRelease) {
  const { devices } = release;
  const held = await devices.holdConnections();
  try {
    await releaseDevices(held, devices.disconnectSavedDevice);
    if (release.endActiveSession) {
      try {
        await release.endActiveSession();
      } catch (error) {
        // An open session is only a row without an end time: not a reason to refuse the reset.
        console.warn("[Settings] Ending the session failed:", error);
      }
    }
    // The start at log-in goes before the sign-in: a sign-out that fails can then still leave
    // nothing reset, by putting back the entry that was there.
    const startedAtLogIn = await isAutostartEnabled().catch(() => false);
    try {
      await disableAutostart();
    } catch (error) {
      throw new ResetStopped(`Could not remove the start at log-in: ${errorText(error)}`);
    }
    if (release.signOut) {
      try {
        await release.signOut();
      } catch (error) {
        if (startedAtLogIn)
          await enableAutostart(getPreferences().startMinimized).catch((again) => console.warn("[Settings] Restoring the start at log-in failed:", again));
        throw new ResetStopped(`Could not sign out: ${errorText(error)}`);
      }
    }
  } catch (error) {
    // Every record is kept, so the devices may be connected again and sessions recorded.
    devices.resumeConnections();
    release.resumeTracking?.();
    throw error;
  }
  factoryResetFullData();
  (release.reload ?? (() => window.location.reload()))();
}

/**
 * What the reset can let go of when the App root is gone (it failed while drawing): no connection
 * is known, so every saved device that a scan finds present is unhidden, and the user is signed
 * out. The polling task and the vJoy device of the failed page are stopped by the next page's
 * start, as after any reload.
 */
export function releaseWithoutRoot(): ResetRelease {
  return {
    devices: {
      async holdConnections() {
        let scanned;
        try {
          scanned = await scanDevices();
        } catch (error) {
          throw new ResetStopped(`Could not list the devices: ${errorText(error)}`);
        }
        return { savedDevices: getSavedDevices(), hidDevices: isGameController(scanned), connectedDevicePaths: [] };
      },
      resumeConnections() {},
      disconnectSavedDevice: async () => {},
    },
    signOut,
  };
}

const ResetReleaseContext = createContext<ResetRelease | null>(null);

/** Given by the App root, which owns the device pipeline, the session tracking and the sign-in. */
export function ResetReleaseProvider({ value, children }: { value: ResetRelease; children: ReactNode }) {
  return createElement(ResetReleaseContext.Provider, { value }, children);
}

export interface FactoryReset {
  asking: boolean;
  running: boolean;
  /** Why the last reset stopped; every record is still there. */
  error: string | null;
  ask(): void;
  cancel(): void;
  confirm(): Promise<void>;
}

export function useFactoryReset(): FactoryReset {
  const release = useContext(ResetReleaseContext);
  const [asking, setAsking] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return {
    asking,
    running,
    error,
    ask: () => {
      setError(null);
      setAsking(true);
    },
    cancel: () => setAsking(false),
    confirm: async () => {
      setRunning(true);
      try {
        // Without the root's release nothing could be let go of, so nothing is reset.
        if (!release) throw new ResetStopped("The program's devices and sign-in could not be released");
        await releaseAndReset(release);
      } catch (failure) {
        const text = failure instanceof ResetStopped ? failure.message : errorText(failure);
        console.error("[Settings] Factory reset stopped:", failure);
        setError(`${text}. Nothing was reset.`);
        setAsking(false);
        setRunning(false);
      }
    },
  };
}
