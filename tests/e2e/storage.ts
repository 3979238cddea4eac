// Web storage that a test's page finds before its script runs.

import type { Page } from "@playwright/test";
import {
  defaultPreferences,
  STORAGE_KEYS,
  STORAGE_VERSION,
  type PartnerConfig,
  type Preferences,
  type Profile,
  type SavedDevice,
} from "../../ui/src/lib/storage";

/** The preferences of a user past the language screen, the sign-in screen and the wizard. */
export const PAST_FIRST_SCREENS: Partial<Preferences> = { languageChosen: true, firstRunComplete: true, authSkipped: true };

export interface SeedData {
  /** Laid over the default preferences (default: PAST_FIRST_SCREENS). */
  preferences?: Partial<Preferences>;
  devices?: SavedDevice[];
  profiles?: Profile[];
  partnerConfig?: PartnerConfig;
  /** Any further keys, each stored as its JSON text. */
  items?: Record<string, unknown>;
}

/** The web storage items (key to stored text) that hold `data`. */
export function storageItems(data: SeedData = {}): Record<string, string> {
  const items: Record<string, string> = {
    [STORAGE_KEYS.data]: JSON.stringify({
      version: STORAGE_VERSION,
      preferences: { ...defaultPreferences, ...(data.preferences ?? PAST_FIRST_SCREENS) },
      devices: data.devices ?? [],
      profiles: data.profiles ?? [],
    }),
  };
  if (data.partnerConfig) items[STORAGE_KEYS.partnerConfig] = JSON.stringify(data.partnerConfig);
  for (const [key, value] of Object.entries(data.items ?? {})) items[key] = JSON.stringify(value);
  return items;
}

/**
 * Writes the page's records into web storage before the page's script first runs in this tab;
 * later reloads keep whatever the page changed since.
 */
export async function seedStorage(page: Page, data: SeedData = {}) {
  await page.addInitScript((seed) => {
    try {
      if (sessionStorage.getItem("vantorel-e2e-seeded")) return;
      for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
      sessionStorage.setItem("vantorel-e2e-seeded", "1");
    } catch {
      // A page without storage (about:blank) has nothing to seed.
    }
  }, storageItems(data));
}
