// The session store's records as they cross to and from the native side (camelCase keys). Each
// is the store's own (ui/generated/store.ts, generated from the native declarations): records
// the page writes may leave an absent field out, records it reads carry null for a value the
// store does not have. The statistics are built by the store as they are sent, and typed here.

import type * as Store from "../../generated/store";
import type { Reading } from "../lib/nativeRecord";
import type { Simulator } from "./simulators";

export type { DriverTag } from "./driverTags";
export type { Simulator } from "./simulators";

export type SessionType = Store.SessionType;
export type IncidentSeverity = Store.IncidentSeverity;

/** Every key of a store record, each as the store declares it. */
type Whole<T> = Reading<T, keyof T>;

/** Times are ISO 8601 UTC texts; `metadata` is a JSON text. Track length in metres. */
export type DrivingSession = Whole<Store.DrivingSession>;

/** Times in seconds; `fuelUsed` in litres used during the lap. */
export type LapRecord = Whole<Store.LapRecord>;

export type Driver = Whole<Store.Driver>;

export type SessionDriver = Whole<Store.SessionDriver>;

/** A session driver's finishing place, by the session driver's id. */
export type SessionDriverFinish = Whole<Store.SessionDriverFinish>;

export type Incident = Whole<Store.Incident>;

/** Every condition optional; `after` and `before` bound the start time; `openOnly`: only the sessions that were never ended. */
export type SessionFilter = Whole<Store.SessionFilter>;

/**
 * `sortBy` names a column: "last_seen", "races_together", "incident_count" or "name". The store
 * requires `sortDesc`; the client sends false when it is left out.
 */
export type DriverFilter = Reading<Store.DriverFilter, Exclude<keyof Store.DriverFilter, "sortDesc">> & Partial<Pick<Store.DriverFilter, "sortDesc">>;

/** A session list row: the session with its lap count and best valid lap (seconds). */
export type SessionSummary = Whole<Store.SessionSummary>;

export interface SimulatorUsage {
  simulator: Simulator;
  sessions: number;
  minutes: number;
  laps: number;
}

export interface SessionStats {
  periodDays: number;
  totalSessions: number;
  totalMinutes: number;
  totalLaps: number;
  validLaps: number;
  totalDistanceKm: number;
  bestLapTime: number | null;
  bestLapTrack: string | null;
  bestLapCar: string | null;
  avgLapTime: number | null;
  consistencyPct: number | null;
  mostDrivenSim: Simulator | null;
  mostDrivenTrack: string | null;
  mostDrivenCar: string | null;
  lastSessionDate: string | null;
  bySimulator: SimulatorUsage[];
}
