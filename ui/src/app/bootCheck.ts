// The driver check at start: once, when the root first mounts. HidHide is told to let this
// program through, and when vJoy is ready its device 1 is acquired and set to the default
// settings early, before the first scan's devices are connected.

import { useEffect, useRef } from "react";
import { checkDriverStatus, hidhideWhitelistSelf, pushDeviceSettings, vjoyConnect } from "../lib/native";
import { defaultSettings } from "../lib/storage";

export interface BootCheckResult {
  driversReady: boolean;
  /** The set-up screen is needed: vJoy is missing or its device is not configured. */
  showDriverSetup: boolean;
}

export interface BootCheckCommands {
  checkDriverStatus: typeof checkDriverStatus;
  hidhideWhitelistSelf: typeof hidhideWhitelistSelf;
  vjoyConnect: typeof vjoyConnect;
  pushDeviceSettings: typeof pushDeviceSettings;
}

const NATIVE: BootCheckCommands = { checkDriverStatus, hidhideWhitelistSelf, vjoyConnect, pushDeviceSettings };

/**
 * Runs the check. `checked` hears the result as soon as the drivers' state is known (before the
 * vJoy engage); a failed status check counts as ready, so the main shell is shown without the
 * set-up screen. Never rejects.
 */
export async function runBootDriverCheck(checked: (result: BootCheckResult) => void, commands: BootCheckCommands = NATIVE) {
  try {
    const status = await commands.checkDriverStatus();
    if (status.hidhide_installed) {
      try {
        await commands.hidhideWhitelistSelf();
      } catch (error) {
        console.warn("[App] HidHide whitelist failed:", error);
      }
    }
    const ready = status.vjoy_installed && status.vjoy_device_configured;
    checked({ driversReady: ready, showDriverSetup: !ready });
    if (!ready) return;
    try {
      await commands.vjoyConnect();
      await commands.pushDeviceSettings(defaultSettings);
    } catch (error) {
      console.warn("[App] vJoy boot engage failed", error);
    }
  } catch (error) {
    console.error("[App] Driver check failed:", error);
    checked({ driversReady: true, showDriverSetup: false });
  }
}

/**
 * Starts the check once per mounted root, also under StrictMode's second mount (the ref survives
 * it), and hands its result to `checked`.
 */
export function useBootDriverCheck(checked: (result: BootCheckResult) => void, commands?: BootCheckCommands) {
  const started = useRef(false);
  const checkedRef = useRef(checked);
  checkedRef.current = checked;
  // Started once for the root's whole life, with the commands of its first render.
  const commandsAtStart = useRef(commands);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runBootDriverCheck((result) => checkedRef.current(result), commandsAtStart.current);
  }, []);
}
