// The simulator bridge: one operation per command the window may call, the text of a failed
// call, and the conversions from the bridge's names to the session store's. Nothing here keeps
// state, retries or logs; session tracking decides what a failure means.

import { CommandError, described } from "../lib/ipc";
import type { SessionType, Simulator } from "../store/types";
import type { ConnectionStatus, SessionInfo, SimExtras, SimTelemetry, DriverInfo, Standings } from "./types";

const bridge = <T>(command: string) => described<[], T>(() => ({ cmd: `plugin:sim-bridge|${command}` }));

export const autoConnect = bridge<ConnectionStatus>("auto_connect");
export const getAvailableSims = bridge<ConnectionStatus[]>("get_available_sims");
export const getSession = bridge<SessionInfo>("get_session");
export const getTelemetry = bridge<SimTelemetry>("get_telemetry");
export const getPlayer = bridge<DriverInfo>("get_player");
export const getStandings = bridge<Standings>("get_standings");
export const getExtras = bridge<SimExtras>("get_extras");

export const UNKNOWN_BRIDGE_ERROR = "Unknown simulator bridge error";

/**
 * What a failed call says: a refusal's text unchanged, an exception's message, and a fixed text
 * for anything else, so that the bridge's error record never shows as JSON.
 */
export function bridgeFailureText(error: unknown): string {
  const value = error instanceof CommandError ? error.value : error;
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return UNKNOWN_BRIDGE_ERROR;
}

const PERMISSION_WORDS = ["permission", "forbidden", "not allowed", "denied", "capability"];

/** Only such failures reach the user; all others mean that no simulator is there. */
export function isPermissionError(text: string): boolean {
  const lower = text.toLowerCase();
  return PERMISSION_WORDS.some((word) => lower.includes(word));
}

// The simulators both vocabularies know, under the same name.
const SHARED_SIMULATORS: ReadonlySet<string> = new Set([
  "iRacing",
  "leMansUltimate",
  "assettoCorsa",
  "acc",
  "rFactor2",
  "automobilista2",
  "dirtRally2",
  "raceRoom",
  "beamNG",
]);

export function toStoreSimulator(bridgeSimulator: string | null | undefined): Simulator {
  return bridgeSimulator != null && SHARED_SIMULATORS.has(bridgeSimulator) ? (bridgeSimulator as Simulator) : "unknown";
}

const SESSION_TYPES: Readonly<Record<string, SessionType>> = Object.freeze({
  practice: "practice",
  lonePractice: "practice",
  warmup: "practice",
  qualify: "qualify",
  race: "race",
  timeTrial: "timeTrial",
  hotLap: "timeTrial",
  offlineTesting: "test",
});

export function toStoreSessionType(bridgeType: string | null | undefined): SessionType {
  return bridgeType != null && Object.hasOwn(SESSION_TYPES, bridgeType) ? SESSION_TYPES[bridgeType] : "unknown";
}

// Tried in order; the first that matches the trimmed, lower-cased text wins.
const NAME_RULES: ReadonlyArray<[(text: string) => boolean, Simulator]> = [
  [(t) => t.includes("iracing"), "iRacing"],
  [(t) => t.includes("lemansultimate") || t.includes("le mans ultimate") || t === "lmu", "leMansUltimate"],
  [(t) => t.includes("assetto") && t.includes("competizione"), "acc"],
  [(t) => t.includes("assetto"), "assettoCorsa"],
  [(t) => t.includes("rfactor") || t.includes("rf2"), "rFactor2"],
  [(t) => t.includes("ams2") || t.includes("automobilista"), "automobilista2"],
  [(t) => t.includes("dirt"), "dirtRally2"],
  [(t) => t.includes("raceroom"), "raceRoom"],
];

/** A simulator guessed from an adapter, track or car name; never "unknown". */
export function guessSimulatorFromName(text: string | null | undefined): Simulator | null {
  if (text == null) return null;
  const lower = text.trim().toLowerCase();
  if (!lower) return null;
  return NAME_RULES.find(([matches]) => matches(lower))?.[1] ?? null;
}

/** The connected simulator, else the first detected one. */
export function pickSimStatus(statuses: readonly ConnectionStatus[]): ConnectionStatus | null {
  return statuses.find((s) => s.connected) ?? statuses.find((s) => s.detected) ?? null;
}
