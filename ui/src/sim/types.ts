// The simulator bridge's records as the page reads them, and what session tracking publishes.
// Only the fields the page reads are declared. Optional fields arrive as null (or not at all),
// so their presence is always tested with `!= null`.

import type { DriverTag, SessionType, Simulator } from "../store/types";

/** The bridge's own simulator ids; anything else it may send reads as unknown. */
export type BridgeSimulator =
  | "iRacing"
  | "leMansUltimate"
  | "assettoCorsa"
  | "acc"
  | "rFactor2"
  | "automobilista2"
  | "dirtRally2"
  | "raceRoom"
  | "beamNG"
  | "unknown";

export type BridgeSessionType =
  | "unknown"
  | "practice"
  | "qualify"
  | "race"
  | "warmup"
  | "timeTrial"
  | "hotLap"
  | "lonePractice"
  | "offlineTesting";

export interface ConnectionStatus {
  simulator: BridgeSimulator | string;
  detected: boolean;
  connected: boolean;
  error?: string | null;
  /** The adapter's display name, or the detected process name. */
  adapter: string;
}

export interface TrackInfo {
  id?: string | null;
  name: string;
  displayName: string;
  config?: string | null;
  /** Metres. */
  length: number | null;
}

export interface SessionInfo {
  sessionId?: string | null;
  sessionType: BridgeSessionType | string;
  track: TrackInfo;
  lapsCompleted: number;
  isActive: boolean;
}

/** Times in seconds; `lap` is the lap now being driven. */
export interface SimTelemetry {
  lap: number;
  lapTime: number;
  lastLapTime?: number | null;
  bestLapTime?: number | null;
  fuelLiters: number | null;
  onPitRoad: boolean;
  inPits: boolean;
}

export interface DriverCar {
  id?: string | null;
  name: string;
  class?: string | null;
  classColor?: string | null;
  /** Copied unchanged into the store's metadata. */
  number?: unknown;
  numberColor?: string | null;
  teamColor?: string | null;
  isPaceCar: boolean;
}

export interface DriverLicense {
  safetyRating?: number | null;
  skillRating?: number | null;
}

export interface DriverInfo {
  /** May be empty or missing. */
  id?: string | null;
  name: string;
  carIdx: number;
  team?: string | null;
  car: DriverCar;
  license?: DriverLicense | null;
  isPlayer: boolean;
  isSpectator: boolean;
  isAi: boolean;
}

export interface StandingEntry {
  carIdx: number;
  driverId: string;
  position: number;
  hasFinished: boolean;
  bestLapTime?: number | null;
}

export interface Standings {
  drivers: DriverInfo[];
  standings: StandingEntry[];
  playerIdx?: number | null;
}

/** Tagged by `sim`; the sector fields depend on the tag. */
export interface SimExtras {
  sim: "iRacing" | "assettoCorsa" | "acc" | "rFactor2" | "generic" | string;
  /** Assetto Corsa: the sector the car is in, counted from 1. */
  currentSector?: number | null;
  lastSectorTime?: number | null;
  splitTime?: number | null;
  sector1Time?: number | null;
  sector2Time?: number | null;
  sector3Time?: number | null;
}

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
