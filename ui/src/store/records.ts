// New store records. Each gets a random UUID and the current time as an ISO 8601 UTC text with
// milliseconds and "Z"; an optional value that is not given is left out of the record, never
// written as null.

import type { Driver, DrivingSession, Incident, IncidentSeverity, LapRecord, SessionType, Simulator } from "./types";

export const newId = () => crypto.randomUUID();
export const nowIso = () => new Date().toISOString();

/** `record` without the keys whose value is undefined or null. */
export function withoutAbsent<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value != null)) as T;
}

export interface SessionDetails {
  carName?: string | null;
  carClass?: string | null;
  trackConfig?: string | null;
  /** Metres. */
  trackLength?: number | null;
}

export function createDrivingSession(simulator: Simulator, trackName: string, sessionType: SessionType, details: SessionDetails = {}): DrivingSession {
  return withoutAbsent({
    id: newId(),
    simulator,
    trackName,
    sessionType,
    startedAt: nowIso(),
    source: "vantorel",
    carName: details.carName,
    carClass: details.carClass,
    trackConfig: details.trackConfig,
    trackLength: details.trackLength,
  });
}

export interface LapDetails {
  sector1?: number | null;
  sector2?: number | null;
  sector3?: number | null;
  isValid?: boolean;
  position?: number | null;
}

export function createLapRecord(sessionId: string, lapNumber: number, lapTime: number | null | undefined, details: LapDetails = {}): LapRecord {
  return withoutAbsent({
    id: newId(),
    sessionId,
    lapNumber,
    lapTime,
    sector1: details.sector1,
    sector2: details.sector2,
    sector3: details.sector3,
    isValid: details.isValid ?? true,
    position: details.position,
    pitted: false,
    completedAt: nowIso(),
  });
}

export function createDriver(name: string, simulator: Simulator, platformId?: string | null): Driver {
  const now = nowIso();
  return withoutAbsent({
    id: newId(),
    name,
    simulator,
    platformId,
    tag: "unknown",
    racesTogether: 0,
    incidentCount: 0,
    firstSeen: now,
    lastSeen: now,
  });
}

export interface IncidentDetails {
  lapNumber?: number | null;
  location?: string | null;
  description?: string | null;
}

export function createIncident(sessionId: string, driverId: string, severity: IncidentSeverity, theirFault: boolean, details: IncidentDetails = {}): Incident {
  return withoutAbsent({
    id: newId(),
    sessionId,
    driverId,
    severity,
    theirFault,
    lapNumber: details.lapNumber,
    location: details.location,
    description: details.description,
    recordedAt: nowIso(),
  });
}
