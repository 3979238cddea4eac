// The session store: one operation per command the page uses, with the command's argument keys.
// A failure is passed on unchanged (the store fails with plain texts such as "Store not
// initialized").

import { described, invoke, type CallRequest } from "../lib/ipc";
import type {
  Driver,
  DriverFilter,
  DrivingSession,
  Incident,
  LapRecord,
  SessionDriver,
  SessionDriverFinish,
  SessionFilter,
  SessionStats,
  SessionSummary,
  Simulator,
  DriverTag,
} from "./types";

const storeCall = (command: string, args?: Record<string, unknown>): CallRequest => ({ cmd: `plugin:session-store|${command}`, args });
const store = <T>(command: string, args?: Record<string, unknown>) => invoke<T>(storeCall(command).cmd, args);

export const initStore = () => store<boolean>("session_store_init");

export const startSession = (session: DrivingSession) => store<string>("session_start", { session });

/**
 * Ends a session now, or at `endedAt` (an ISO text) for one that was left open: a session
 * whose end was never recorded ends at the time it was last seen, not when it is found.
 */
export const endSession = (sessionId: string, endedAt?: string) => store<void>("session_end", endedAt === undefined ? { sessionId } : { sessionId, endedAt });

export const listSessions = (filter: SessionFilter = {}) => store<SessionSummary[]>("session_list", { filter });

/** The answer to a claim of the tracking lease: whether this page records, and for how long. */
export interface TrackingLease {
  granted: boolean;
  ttlMs: number;
}

/**
 * Claims (or renews) the lease that lets one page client of the program record sessions; the
 * others are told no while the holder keeps renewing it.
 */
export const claimTracking = described<[string], TrackingLease>((holder) => storeCall("session_tracking_claim", { holder }));
export const releaseTracking = (holder: string) => store<void>("session_tracking_release", { holder });
export const addLap = (lap: LapRecord) => store<string>("session_add_lap", { lap });
export const getLaps = (sessionId: string) => store<LapRecord[]>("session_get_laps", { sessionId });
export const getStats = (days = 30) => store<SessionStats>("session_get_stats", { days });
export const archiveSession = (sessionId: string) => store<void>("session_archive", { sessionId });
export const unarchiveSession = (sessionId: string) => store<void>("session_unarchive", { sessionId });
export const deleteSession = (sessionId: string) => store<void>("session_delete", { sessionId });
export const deleteSessions = (sessionIds: string[]) => store<number>("session_delete_many", { sessionIds });
export const clearAllSessions = () => store<void>("session_clear_all");
export const clearOldSessions = (keepDays: number) => store<number>("session_clear_old", { keepDays });
/** The whole store as pretty-printed JSON text. */
export const exportSessions = () => store<string>("session_export");

export const upsertDriver = (driver: Driver) => store<string>("driver_upsert", { driver });
export const getDriver = (driverId: string) => store<Driver | null>("driver_get", { driverId });
export const findDriverByName = (name: string, simulator: Simulator) => store<Driver | null>("driver_find_by_name", { name, simulator });
// The store refuses a driver filter without `sortDesc`, so an empty filter lists ascending.
export const listDrivers = (filter: DriverFilter = {}) => store<Driver[]>("driver_list", { filter: { ...filter, sortDesc: filter.sortDesc ?? false } });
/** Without `notes` the store keeps the stored notes; an empty text empties them. */
export const updateDriverTag = (driverId: string, tag: DriverTag, notes?: string) =>
  store<void>("driver_update_tag", notes === undefined ? { driverId, tag } : { driverId, tag, notes });
export const deleteDriver = (driverId: string) => store<void>("driver_delete", { driverId });

export const addSessionDrivers = (sessionDrivers: SessionDriver[]) => store<void>("session_add_drivers", { sessionDrivers });
export const getSessionDrivers = (sessionId: string) => store<SessionDriver[]>("session_get_drivers", { sessionId });
/** Sets the finishing places of session drivers already stored; an unknown id changes none of them. */
export const setFinishPositions = (finishes: SessionDriverFinish[]) => store<void>("session_set_finish_positions", { finishes });

export const addIncident = (incident: Incident) => store<string>("incident_add", { incident });
export const listIncidentsByDriver = (driverId: string) => store<Incident[]>("incident_list_by_driver", { driverId });
