// How the screens show the store's values: lap times, durations, distances, simulator names
// (with a guess for records that were stored without one) and the store's time texts.

import { simulatorDisplayName } from "./simulators";
import type { DrivingSession, Simulator } from "./types";

export { simulatorDisplayName } from "./simulators";

/** Minutes, a colon and seconds with three decimals: 92.345 shows as 1:32.345. */
export function formatLapTime(seconds: number): string {
  if (!Number.isFinite(seconds)) return "--:--.---";
  // Rounded first, so that 59.9996 s carries into the minute instead of showing 0:60.000.
  const millis = Math.round(Math.abs(seconds) * 1000);
  const minutes = Math.floor(millis / 60_000);
  const rest = ((millis - minutes * 60_000) / 1000).toFixed(3).padStart(6, "0");
  return `${seconds < 0 && millis > 0 ? "-" : ""}${minutes}:${rest}`;
}

/** Whole minutes as "2h 5m", or "45m" below an hour. */
export function formatMinutes(minutes: number): string {
  const whole = Math.round(minutes);
  const hours = Math.floor(whole / 60);
  const rest = whole - hours * 60;
  return hours >= 1 ? `${hours}h ${rest}m` : `${whole}m`;
}

/** Whole kilometres from 100 on, one decimal below: "123 km", "12.3 km". */
export function formatDistance(km: number): string {
  return km >= 100 ? `${Math.round(km)} km` : `${km.toFixed(1)} km`;
}

// Older records stored without a simulator often name it in the track or car.
const SESSION_RULES: ReadonlyArray<[readonly string[], Simulator]> = [
  [["(ac)", "assetto corsa"], "assettoCorsa"],
  [["(acc)", "competizione"], "acc"],
  [["(lmu)", "le mans ultimate"], "leMansUltimate"],
  [["(rf2)", "rfactor 2", "rfactor2"], "rFactor2"],
  [["(ams2)", "automobilista 2"], "automobilista2"],
  [["iracing"], "iRacing"],
];

type NamedSession = Pick<DrivingSession, "simulator" | "trackName" | "carName">;

export function guessSessionSimulator(session: NamedSession): Simulator {
  if (session.simulator !== "unknown") return session.simulator;
  const text = `${session.trackName} ${session.carName ?? ""}`.toLowerCase();
  return SESSION_RULES.find(([words]) => words.some((w) => text.includes(w)))?.[1] ?? "unknown";
}

export function sessionSimulatorName(session: NamedSession): string {
  return simulatorDisplayName(guessSessionSimulator(session)) ?? "Unknown";
}

// SQLite's own time texts ("2024-05-01 10:00:00") carry no zone: every time the store holds is
// UTC, so a text without a zone is too (the browser would read it as local time).
const ZONELESS_TIME = /^(\d{4}-\d\d-\d\d)[ T](\d\d:\d\d(?::\d\d(?:\.\d+)?)?)$/;

/**
 * The instant of a store time text, in milliseconds since the epoch, or null when the text
 * names none. Texts with "Z" or an offset are read as they say, texts without a zone as UTC.
 */
export function parseStoreTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const zoneless = ZONELESS_TIME.exec(text.trim());
  const ms = zoneless ? Date.parse(`${zoneless[1]}T${zoneless[2]}Z`) : Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}
