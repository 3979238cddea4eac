// Which screen the root shows, decided afresh on every render; the first rule that holds wins.

import type { PartnerConfig } from "../lib/storage";

export type Screen = "language" | "signIn" | "wizard" | "driverSetup" | "main";

export interface ScreenState {
  languageChosen: boolean;
  authSkipped: boolean;
  firstRunComplete: boolean;
  partnerConfig: PartnerConfig | undefined;
  signedIn: boolean;
  driversChecked: boolean;
  showDriverSetup: boolean;
}

/** A partner configuration that lets its users sign in; "code_only" never asks. */
const asksForSignIn = (config: PartnerConfig | undefined) => config !== undefined && config.authMode !== "code_only";

export function chooseScreen(s: ScreenState): Screen {
  if (!s.languageChosen) return "language";
  if (asksForSignIn(s.partnerConfig) && !s.signedIn && !s.authSkipped) return "signIn";
  if (!s.firstRunComplete) return "wizard";
  // While the boot check runs the set-up screen shows, and runs its own check.
  if (s.showDriverSetup || !s.driversChecked) return "driverSetup";
  return "main";
}

/** The bar that invites a user who went on without signing in (also without a partner configuration). */
export const showsLoginPrompt = (authSkipped: boolean, signedIn: boolean, config: PartnerConfig | undefined) =>
  authSkipped && !signedIn && config?.authMode !== "code_only";
