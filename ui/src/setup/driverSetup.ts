// The driver set-up's state and the texts it decides on. The screen's texts are fixed English:
// they name drivers and Windows steps, which read the same in every language.

import type { DriverStatus } from "../lib/types";

export type SetupPhase = "checking" | "ready" | "configuring" | "downloading" | "installing" | "restart-required" | "error" | "complete";

export interface DriverProgress {
  installed: boolean;
  /** HidHide's is set on every check and never read: its configuration is not ours to check. */
  configured: boolean;
  downloading: boolean;
  installing: boolean;
}

/** 0 before an installation; 1 vJoy, 2 HidHide, 3 verification. */
export type InstallStep = 0 | 1 | 2 | 3;

export const NOT_DETECTED: DriverProgress = { installed: false, configured: false, downloading: false, installing: false };

/** The native side answers a vJoy install that needs a restart with a text holding this marker. */
export const RESTART_MARKER = "RESTART_REQUIRED";

/** The pause shown between "Downloading" and "Installing" of each driver. */
export const DOWNLOAD_PAUSE_MS = 500;
/** How long "All Set!" stays before the screen completes by itself. */
export const AUTO_COMPLETE_MS = 1000;

export const STATUS = {
  checking: "Checking system...",
  allReady: "All drivers ready!",
  needsConfig: "vJoy needs configuration",
  readyToInstall: "Ready to install drivers",
  checkFailed: "Failed to check driver status",
  downloadingVJoy: "Downloading vJoy driver...",
  installingVJoy: "Installing vJoy driver (UAC prompt may appear)...",
  restart: "System restart required",
  downloadingHidHide: "Downloading HidHide driver...",
  installingHidHide: "Installing HidHide driver (UAC prompt may appear)...",
  verifying: "Checking configuration...",
  configOpened: 'Configure vJoy then click "Check Again"',
  configFailed: "Could not open vJoy config. Try manually from Start Menu.",
} as const;

export interface CheckOutcome {
  phase: "complete" | "configuring" | "ready";
  status: string;
  vjoy: DriverProgress;
  hidhide: DriverProgress;
}

/** What a driver check's answer means for the screen; HidHide never decides the phase. */
export function decideCheck(s: Pick<DriverStatus, "vjoy_installed" | "vjoy_device_configured" | "hidhide_installed">): CheckOutcome {
  const vjoy = { ...NOT_DETECTED, installed: s.vjoy_installed, configured: s.vjoy_device_configured };
  const hidhide = { ...NOT_DETECTED, installed: s.hidhide_installed, configured: true };
  if (s.vjoy_installed && s.vjoy_device_configured) return { phase: "complete", status: STATUS.allReady, vjoy, hidhide };
  if (s.vjoy_installed) return { phase: "configuring", status: STATUS.needsConfig, vjoy, hidhide };
  return { phase: "ready", status: STATUS.readyToInstall, vjoy, hidhide };
}

export type StepLook = "done" | "current" | "waiting";

export interface StepRow {
  number: 1 | 2 | 3;
  label: string;
  look: StepLook;
}

function driverStepLabel(driver: DriverProgress, downloading: string, installing: string, otherwise: string) {
  if (driver.downloading) return downloading;
  if (driver.installing) return installing;
  return otherwise;
}

/** The three rows of the installation's step list. */
export function stepRows(step: InstallStep, vjoy: DriverProgress, hidhide: DriverProgress): StepRow[] {
  const look = (number: number, done: boolean): StepLook => (done ? "done" : step === number ? "current" : "waiting");
  return [
    { number: 1, label: driverStepLabel(vjoy, "Downloading vJoy...", "Installing vJoy...", "vJoy driver"), look: look(1, vjoy.installed) },
    {
      number: 2,
      label: driverStepLabel(hidhide, "Downloading HidHide...", "Installing HidHide...", "HidHide (optional)"),
      look: look(2, hidhide.installed),
    },
    // Never done: the check that ends the installation replaces the panel.
    { number: 3, label: "Verifying installation", look: look(3, false) },
  ];
}

export const CONFIGURE_STEPS = [
  'Click "Open vJoy Config" below',
  'In the vJoy Config window, make sure "Enable vJoy" is checked',
  'Set "Number of Buttons" to at least 1',
  "Enable axes (X, Y, Z, etc.) as needed",
  'Click "Apply" in vJoy Config',
  'Come back here and click "Check Again"',
] as const;
