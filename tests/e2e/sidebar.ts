import { expect } from "@playwright/test";
import type { Program } from "./program";

/**
 * The sidebar's entries in English and the page each shows, in an order that leaves a device's
 * page first (Sessions then shows the sessions alone) and ends on the device list.
 */
export const SIDEBAR_PAGES = [
  ["Sessions", "sessions"],
  ["Community", "community"],
  ["Settings", "settings"],
  ["Devices", "home"],
] as const;

/** The pages that a session's detail links to: each link's name and the page it shows. */
export const SESSION_LINK_PAGES = [
  ["Drivers", "drivers"],
  ["Performance", "performance"],
] as const;

/** Records one ended session at Spa through the store, whose detail leads to those pages. */
export async function recordSessionAtSpa(program: Program) {
  const session = { id: "s1", simulator: "iRacing", trackName: "Spa", sessionType: "race", startedAt: "2026-12-01T18:00:00.000Z", source: "vantorel" };
  expect((await program.post("plugin:session-store|session_start", { session })).status).toBe(200);
  expect((await program.post("plugin:session-store|session_end", { sessionId: "s1", endedAt: "2026-12-01T18:30:00.000Z" })).status).toBe(200);
}
