// The session store's records as they cross to and from the native side (camelCase keys).
// Records the page writes leave an absent field out; records it reads carry null for a value
// the store does not have.

import type { DriverTag } from "./driverTags";
import type { Simulator } from "./simulators";

export type { DriverTag } from "./driverTags";
export type { Simulator } from "./simulators";

export type SessionType = "practice" | "qualify" | "race" | "timeTrial" | "freeRoam" | "test" | "unknown";
export type IncidentSeverity = "minor" | "moderate" | "major" | "critical";

/** Times are ISO 8601 UTC texts; `metadata` is a JSON text. Track length in metres. */
export interface DrivingSession {
  id: string;
  simulator: Simulator;
  trackName: string;
  trackConfig?: string | null;
  trackLength?: number | null;
  carName?: string | null;
  carClass?: string | null;
  sessionType: SessionType;
  startedAt: string;
  endedAt?: string | null;
  archivedAt?: string | null;
  source: string;
  metadata?: string | null;
}

/** Times in seconds. */
export interface LapRecord {
  id: string;
  sessionId: string;
  lapNumber: number;
  lapTime?: number | null;
  sector1?: number | null;
  sector2?: number | null;
  sector3?: number | null;
  isValid: boolean;
  position?: number | null;
  classPosition?: number | null;
  /** Litres used during the lap. */
  fuelUsed?: number | null;
  tireCompound?: string | null;
  pitted: boolean;
  completedAt?: string | null;
  metadata?: string | null;
}

export interface Driver {
  id: string;
  name: string;
  platformId?: string | null;
  simulator: Simulator;
  tag: DriverTag;
  notes?: string | null;
  racesTogether: number;
  incidentCount: number;
  firstSeen: string;
  lastSeen: string;
  metadata?: string | null;
}

export interface SessionDriver {
  id: string;
  sessionId: string;
  driverId: string;
  driverName: string;
  startPosition?: number | null;
  finishPosition?: number | null;
  carName?: string | null;
  rating?: number | null;
  safetyRating?: number | null;
}

export interface Incident {
  id: string;
  sessionId: string;
  driverId: string;
  lapNumber?: number | null;
  location?: string | null;
  severity: IncidentSeverity;
  theirFault: boolean;
  description?: string | null;
  recordedAt: string;
}

/** Every condition optional; `after` and `before` bound the start time. */
export interface SessionFilter {
  simulator?: Simulator;
  trackName?: string;
  carName?: string;
  sessionType?: SessionType;
  source?: string;
  after?: string;
  before?: string;
  includeArchived?: boolean;
  archivedOnly?: boolean;
  limit?: number;
  offset?: number;
  /** Only the sessions that were never ended. */
  openOnly?: boolean;
}

/** `sortBy` names a column: "last_seen", "races_together", "incident_count" or "name". */
export interface DriverFilter {
  tag?: DriverTag;
  simulator?: Simulator;
  nameSearch?: string;
  hasIncidents?: boolean;
  minRaces?: number;
  sortBy?: string;
  /** The store requires it; the client sends false when it is left out. */
  sortDesc?: boolean;
  limit?: number;
  offset?: number;
}

/** A session list row: the session with its lap count and best valid lap (seconds). */
export interface SessionSummary extends DrivingSession {
  lapCount: number;
  bestLap: number | null;
}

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
