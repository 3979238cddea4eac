// The tester's feature flags, kept whole under their own storage key.

import { STORAGE_KEYS } from "../lib/storage";

export interface FeatureFlags {
  showRawHid: boolean;
  showPollingRate: boolean;
  enableCommunity: boolean;
  enableMultiAxis: boolean;
}

export type FeatureFlag = keyof FeatureFlags;

export const DEFAULT_FEATURE_FLAGS: Readonly<FeatureFlags> = Object.freeze({
  showRawHid: false,
  showPollingRate: false,
  enableCommunity: false,
  enableMultiAxis: false,
});

/** In the order the debug panel lists them. */
export const FEATURE_FLAG_LABELS: readonly { flag: FeatureFlag; label: string; description: string }[] = [
  { flag: "showRawHid", label: "Show Raw HID", description: "Display raw bytes in device views" },
  { flag: "showPollingRate", label: "Polling Rate Meter", description: "Show Hz counter in status bar" },
  { flag: "enableCommunity", label: "Community Tab", description: "Show community features (WIP)" },
  { flag: "enableMultiAxis", label: "Multi-Axis", description: "Enable multi-axis mapping (WIP)" },
];

/** The stored flags laid over the defaults; a missing or unreadable record gives the defaults. */
export function loadFeatureFlags(): FeatureFlags {
  try {
    const text = globalThis.localStorage.getItem(STORAGE_KEYS.featureFlags);
    if (!text) return { ...DEFAULT_FEATURE_FLAGS };
    const stored: unknown = JSON.parse(text);
    if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...DEFAULT_FEATURE_FLAGS };
    // Only known flags with boolean values are taken, so a damaged record cannot switch on junk.
    const flags = { ...DEFAULT_FEATURE_FLAGS };
    for (const flag of Object.keys(DEFAULT_FEATURE_FLAGS) as FeatureFlag[]) {
      const value = (stored as Record<string, unknown>)[flag];
      if (typeof value === "boolean") flags[flag] = value;
    }
    return flags;
  } catch {
    return { ...DEFAULT_FEATURE_FLAGS };
  }
}

export function saveFeatureFlags(flags: FeatureFlags): void {
  try {
    globalThis.localStorage.setItem(STORAGE_KEYS.featureFlags, JSON.stringify(flags));
  } catch (error) {
    console.error("[TesterMode] Failed to save feature flags:", error);
  }
}
