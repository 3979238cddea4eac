// The simulator bridge's records as the page reads them, and what session tracking publishes.
// Each record is the bridge's own (ui/generated/bridge.ts, generated from the native
// declarations) narrowed to the keys the page reads. Optional fields arrive as null (or, as far
// as the page is concerned, not at all), so their presence is always tested with `!= null`.

import type * as Bridge from "../../generated/bridge";
import type { Reading } from "../lib/nativeRecord";
import type { DriverTag, SessionType, Simulator } from "../store/types";

/** The bridge's own simulator ids. */
export type BridgeSimulator = Bridge.SimulatorKind;

export type BridgeSessionType = Bridge.SimSessionType;

/** `adapter` is the adapter's display name, or the detected process name. */
export type ConnectionStatus = Reading<Bridge.ConnectionStatus, "simulator" | "detected" | "connected" | "error" | "adapter">;

/** Track length in metres. */
export type TrackInfo = Reading<Bridge.TrackInfo, "id" | "name" | "displayName" | "config" | "length">;

export type SessionInfo = Reading<Bridge.SessionInfo, "sessionId" | "sessionType" | "track" | "lapsCompleted" | "isActive", { track: TrackInfo }>;

/** Times in seconds; `lap` is the lap now being driven. */
export type SimTelemetry = Reading<Bridge.SimTelemetry, "lap" | "lapTime" | "lastLapTime" | "bestLapTime" | "fuelLiters" | "onPitRoad" | "inPits">;

/** `number` is copied unchanged into the store's metadata. */
export type DriverCar = Reading<Bridge.DriverCarInfo, "id" | "name" | "class" | "classColor" | "number" | "numberColor" | "teamColor" | "isPaceCar">;

export type DriverLicense = Reading<Bridge.DriverLicense, "safetyRating" | "skillRating">;

/** `id` may be empty. */
export type DriverInfo = Reading<
  Bridge.DriverInfo,
  "id" | "name" | "carIdx" | "team" | "car" | "license" | "isPlayer" | "isSpectator" | "isAi",
  { car: DriverCar; license: DriverLicense | null }
>;

export type StandingEntry = Reading<Bridge.StandingEntry, "carIdx" | "driverId" | "position" | "hasFinished" | "bestLapTime">;

export type Standings = Reading<Bridge.Standings, "drivers" | "standings" | "playerIdx", { drivers: DriverInfo[]; standings: StandingEntry[] }>;

/**
 * Tagged by `sim`: Assetto Corsa's sector the car is in (counted from 1) and its last sector and
 * split times, rFactor 2's sector times, and whether the game plays a replay.
 */
export type SimExtras =
  | (Reading<Bridge.AssettoCorsaExtras, "sim" | "currentSector" | "lastSectorTime" | "splitTime"> & Replaying<Bridge.AssettoCorsaExtras>)
  | (Reading<Bridge.RFactor2Extras, "sim" | "sector1Time" | "sector2Time" | "sector3Time"> & Replaying<Bridge.RFactor2Extras>)
  | (Reading<Bridge.IRacingExtras, "sim"> & Replaying<Bridge.IRacingExtras>)
  | Reading<Bridge.AccExtras | Bridge.GenericExtras, "sim">;

/** The replay flag of the extras that have one; a reading without it plays none. */
type Replaying<T extends { isReplay: boolean }> = Partial<Reading<T, "isReplay">>;
export type LiveSimState = "idle" | "searching" | "connected" | "error";

/** What the sidebar shows of the simulator; times in seconds. */
export interface LiveSimStatus {
  state: LiveSimState;
  simulator: Simulator | null;
  trackName: string | null;
  carName: string | null;
  sessionType: SessionType | null;
  currentLap: number | null;
  lastLapTime: number | null;
  bestLapTime: number | null;
  playerPosition: number | null;
  participantCount: number;
  lastError: string | null;
}

/** The fields that describe a session, as they read without one. */
export const NO_SESSION_STATUS = Object.freeze({
  trackName: null,
  carName: null,
  sessionType: null,
  currentLap: null,
  lastLapTime: null,
  bestLapTime: null,
  playerPosition: null,
  participantCount: 0,
} satisfies Partial<LiveSimStatus>);

export const IDLE_SIM_STATUS: LiveSimStatus = Object.freeze({
  state: "idle",
  simulator: null,
  ...NO_SESSION_STATUS,
  lastError: null,
});

/** Whether what is driven reaches the store. */
export interface RecordingStatus {
  /** Why the store takes no writes now (its own text); null while it takes them. What is driven meanwhile is kept. */
  failing: string | null;
  /** The store took what was kept through a failure, a moment ago. */
  resumed: boolean;
}

export const RECORDING_WORKS: RecordingStatus = Object.freeze({ failing: null, resumed: false });

/** A driver the user has tagged, met in the current session. */
export interface TaggedDriverAlert {
  id: string;
  driverId: string;
  driverName: string;
  tag: DriverTag;
  simulator: Simulator;
  /** Position in the standings; none when the standings give none. */
  position?: number | null;
}

export interface SimSessionTracking {
  isInSim: boolean;
  currentSimulator: Simulator | null;
  /** The store id of the session being recorded, or null: the one session the pages must leave alone. */
  activeSessionId: string | null;
  liveStatus: LiveSimStatus;
  recording: RecordingStatus;
  /** Newest first, at most five. */
  taggedEncounterAlerts: TaggedDriverAlert[];
  dismissTaggedEncounterAlert(id: string): void;
  /**
   * Stops recording and ends the active session in the store (the factory reset's release);
   * resolves once the store was told. Recording resumes with `resumeTracking` or the next page load.
   */
  endActiveSession(): Promise<void>;
  /** Records again after `endActiveSession`, while tracking is enabled: a factory reset that stopped partway. */
  resumeTracking(): void;
}
