// Session tracking: once a second the bridge is read, and what the player is driving becomes a
// session in the store with its completed laps and the drivers met. The tracker also connects
// the bridge to a running simulator by itself, keeps the live status the sidebar shows and
// raises an alert when a driver the user has tagged is in the session.
//
// Every page client of the program (the window, a browser tab on the loopback address) runs a
// tracker, but one records at a time: the one that holds the program's tracking lease, which it
// renews on every tick. The others watch: they read the bridge and show the live status, and
// write nothing. A tracker that comes to hold the lease (the page started, was reloaded, or the
// holder went) continues a session left open that is still being driven, rather than ending it
// and starting another.
//
// The tracker knows no timer and no React: the hook ticks it and renders what it publishes, and
// tests drive it with scripted bridge and store replies.

import * as bridgeClient from "./bridge";
import { bridgeFailureText, guessSimulatorFromName, isPermissionError, pickSimStatus, toStoreSessionType, toStoreSimulator } from "./bridge";
import * as storeClient from "../store/client";
import { createDriver, createDrivingSession, createLapRecord, newId, nowIso, withoutAbsent } from "../store/records";
import { parseStoreTime } from "../store/format";
import type { Driver, LapRecord, SessionDriver, SessionSummary, Simulator } from "../store/types";
import {
  completedLapNumber,
  chooseSectors,
  initialSectorTracker,
  updateSectorTracker,
  type SectorTracker,
} from "./sectors";
import {
  completesLap,
  fuelUsedDuring,
  initialFuelTracker,
  lapKeyOf,
  lapSnapshotOf,
  readTelemetry,
  updateFuelTracker,
  withLapBeingDriven,
  type FuelTracker,
  type LapSnapshot,
} from "./laps";
import {
  IDLE_SIM_STATUS,
  NO_SESSION_STATUS,
  type ConnectionStatus,
  type DriverInfo,
  type LiveSimStatus,
  type SessionInfo,
  type SimExtras,
  type SimTelemetry,
  type StandingEntry,
  type Standings,
  type TaggedDriverAlert,
} from "./types";

export const TICK_INTERVAL_MS = 1000;
export const AUTO_CONNECT_SPACING_MS = 5000;
export const STANDINGS_SPACING_MS = 5000;
export const FAILED_TICKS_BEFORE_GIVING_UP = 3;
export const ALERTS_KEPT = 5;
/**
 * How long ago a session left open may have been last seen and still be the drive going on: two
 * laps of the longest circuit and a restart of the program.
 */
export const OPEN_SESSION_RECENT_MS = 30 * 60 * 1000;

const TAG = "[SimSessionTracking]";

export const DEFAULT_TELEMETRY: SimTelemetry = Object.freeze({
  lap: 0,
  lapTime: 0,
  lastLapTime: null,
  bestLapTime: null,
  fuelLiters: 0,
  onPitRoad: false,
  inPits: false,
});

export const DEFAULT_PLAYER: DriverInfo = Object.freeze({
  id: "player",
  name: "Player",
  carIdx: 0,
  team: null,
  car: {
    id: null,
    name: "Unknown Car",
    class: null,
    classColor: null,
    number: null,
    numberColor: null,
    teamColor: null,
    isPaceCar: false,
  },
  license: null,
  isPlayer: true,
  isSpectator: false,
  isAi: false,
});

// The operations tracking uses, so tests can hand in scripted ones.
type Operations<M, K extends keyof M> = { -readonly [P in K]: M[P] };

export type BridgeOps = Operations<
  typeof bridgeClient,
  "autoConnect" | "getAvailableSims" | "getSession" | "getTelemetry" | "getPlayer" | "getStandings" | "getExtras"
>;

export type StoreOps = Operations<
  typeof storeClient,
  | "initStore"
  | "startSession"
  | "endSession"
  | "addLap"
  | "findDriverByName"
  | "upsertDriver"
  | "addSessionDrivers"
  | "getSessionDrivers"
  | "listSessions"
  | "getLaps"
  | "claimTracking"
  | "releaseTracking"
>;

export interface TrackerEnv {
  bridge: BridgeOps;
  store: StoreOps;
  /** Milliseconds since the epoch, as the store's times are: a session left open is aged by it. */
  now(): number;
  /** Shows a desktop notification when the user already allowed them; never asks. */
  notify(title: string, body: string): void;
  warn(...args: unknown[]): void;
}

export const defaultTrackerEnv = (): TrackerEnv => ({
  bridge: bridgeClient,
  store: storeClient,
  now: () => Date.now(),
  notify: (title, body) => {
    try {
      if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(title, { body });
    } catch {
      // A notification that cannot be shown is only a missed hint.
    }
  },
  warn: (...args) => console.warn(...args),
});

export interface TrackerOutputs {
  isInSim: boolean;
  currentSimulator: Simulator | null;
  /** The store id of the session being recorded, or null. */
  activeSessionId: string | null;
  liveStatus: LiveSimStatus;
  taggedEncounterAlerts: TaggedDriverAlert[];
}

export const IDLE_OUTPUTS: TrackerOutputs = Object.freeze({
  isInSim: false,
  currentSimulator: null,
  activeSessionId: null,
  liveStatus: IDLE_SIM_STATUS,
  taggedEncounterAlerts: [],
});

interface ActiveSession {
  key: string;
  id: string;
  simulator: Simulator;
  /** The player as last read in this session; a failed read stands in with it. */
  player: DriverInfo;
}

// Thrown by a write that finds the lease run out: another page records now.
const LEASE_LOST = Symbol("the tracking lease ran out");

/**
 * What a tick has read so far that its failure path needs again: the simulator list, since each
 * read of it scans every running process.
 */
interface TickSeen {
  statuses?: ConnectionStatus[];
}

/** What one tick read of the bridge. */
interface Reading {
  picked: ConnectionStatus | null;
  bridgeSimulator: Simulator | null;
  session: SessionInfo;
  telemetry: SimTelemetry;
  telemetryRead: boolean;
  player: DriverInfo;
  playerRead: boolean;
  extras: SimExtras | null;
}

const trimmed = (text: string | null | undefined) => text?.trim() ?? "";

/** The key a session was started under, as its metadata keeps it; none for older sessions. */
function storedSessionKey(session: SessionSummary): string | null {
  try {
    const key: unknown = JSON.parse(session.metadata ?? "null")?.sessionKey;
    return typeof key === "string" ? key : null;
  } catch {
    return null;
  }
}

/** Simulator, bridge session, track, car and session type: a change of any one is a new session. */
export function sessionKey(simulator: Simulator, session: SessionInfo, player: DriverInfo): string {
  const track = session.track;
  return [
    simulator,
    session.sessionId ?? "",
    track.id || track.displayName || track.name,
    player.car?.id || player.car?.name,
    session.sessionType,
  ].join("::");
}

const driverCacheKey = (simulator: Simulator, name: string) => `${simulator}::${name.trim().toLowerCase()}`;

function driverMetadata(d: DriverInfo): string {
  return JSON.stringify({
    bridgeDriverId: d.id ?? null,
    team: d.team ?? null,
    carId: d.car?.id ?? null,
    carNumber: d.car?.number ?? null,
  });
}

export class SessionTracker {
  private outputs: TrackerOutputs = IDLE_OUTPUTS;

  // A run lasts from start() to stop(); replies that arrive after their run ended change nothing.
  private run = 0;
  private running = false;
  private tickingRun: number | null = null;

  private active: ActiveSession | null = null;
  private lapSnapshot: LapSnapshot | null = null;
  private lastRecordedLapKey: string | null = null;
  private connectedSimulator: Simulator | null = null;
  private lastAutoConnect: number | null = null;
  private autoConnectInFlight = false;
  private failedTicks = 0;
  private lastStandingsTime: number | null = null;
  private cachedStandings: Standings | null = null;
  private linkedDrivers = new Set<string>();
  private alertedDrivers = new Set<string>();
  private readonly driverCache = new Map<string, Driver>();
  private sectors: SectorTracker = initialSectorTracker();
  private fuel: FuelTracker = initialFuelTracker();
  // The lease: this page's own name for it, whether it holds it, and until when (by `now`).
  private readonly holder = newId();
  private recording = false;
  private leaseUntil = 0;
  // Sessions left open when this tracker came to hold the lease, until a tick decides: the one
  // still being driven is continued, the others end.
  private pendingOpen: SessionSummary[] | null = null;
  // The session a watching tracker shows, so its standings are read again when it changes.
  private watchedKey: string | null = null;

  constructor(
    private readonly env: TrackerEnv,
    private readonly publish: (outputs: TrackerOutputs) => void,
  ) {}

  get current(): TrackerOutputs {
    return this.outputs;
  }

  /**
   * Starts a run: the store is opened (not awaited). Sessions left open are looked at once the
   * tracker holds the lease.
   */
  start() {
    if (this.running) return;
    this.running = true;
    const run = ++this.run;
    this.env.store.initStore().then(
      () => undefined,
      (error: unknown) => {
        this.env.warn(`${TAG} Failed to initialize session store:`, error);
        if (this.alive(run)) this.mergeStatus({ state: "error", lastError: bridgeFailureText(error) });
      },
    );
  }

  /** Ends the run: the active session ends, the lease is given up and the status is idle. */
  async stop() {
    if (!this.running) return;
    this.running = false;
    this.run++;
    this.connectedSimulator = null;
    this.pendingOpen = null;
    this.update({ isInSim: false, currentSimulator: null, liveStatus: IDLE_SIM_STATUS });
    // Reset before the store is told, so a run started meanwhile begins clean. Kept while
    // disabled: the driver cache, the failed-tick count, the last auto-connect time and the
    // sector tracker.
    const ending = this.endActiveSession();
    this.resetSessionState();
    await ending;
    this.releaseLease();
  }

  /** Gives the lease up at once (the page is going away), so another page records without waiting. */
  releaseLease() {
    if (!this.recording) return;
    this.recording = false;
    this.leaseUntil = 0;
    this.env.store.releaseTracking(this.holder).catch(() => undefined);
  }

  dismissAlert(id: string) {
    const alerts = this.outputs.taggedEncounterAlerts;
    if (alerts.some((a) => a.id === id)) this.update({ taggedEncounterAlerts: alerts.filter((a) => a.id !== id) });
  }

  /**
   * One tick. A tick that finds the previous one of its run still running is skipped, so the
   * reads and writes of two ticks never interleave.
   */
  async tick() {
    if (!this.running || this.tickingRun === this.run) return;
    const run = this.run;
    this.tickingRun = run;
    const seen: TickSeen = {};
    try {
      await this.leaseStep(run);
      if (this.alive(run)) await this.tickSteps(run, seen);
    } catch (error) {
      // A run that ended meanwhile is none of this tick's business any more: stop() gives the
      // lease up itself, and a run started since keeps what it has.
      if (!this.alive(run)) return;
      if (error === LEASE_LOST) this.stopRecording();
      else await this.failedTick(run, error, seen);
    } finally {
      if (this.tickingRun === run) this.tickingRun = null;
    }
  }

  // ---- the lease

  /** Claims or renews the lease; true when this page holds it now. */
  private async claim(): Promise<boolean> {
    const asked = this.env.now();
    const lease = await this.env.store.claimTracking(this.holder).catch(() => null);
    if (lease?.granted !== true) return false;
    this.leaseUntil = asked + (Number(lease.ttlMs) || 0);
    return true;
  }

  /** Claims or renews the lease; a tracker that comes to hold it looks for sessions left open. */
  private async leaseStep(run: number) {
    const granted = await this.claim();
    if (!this.alive(run)) return;
    if (granted) {
      if (!this.recording) {
        this.recording = true;
        await this.findOpenSessions(run);
      }
    } else if (this.recording) {
      this.stopRecording();
    }
  }

  /** Whether this tracker may write now: it holds the lease, and it has not run out meanwhile. */
  private holdsLease() {
    return this.recording && this.env.now() < this.leaseUntil;
  }

  /**
   * Before a write: the lease must still be this page's. A tick that ran longer than the lease
   * lives (a bridge read that waited) renews it first; when another page has it by now, the
   * write is not made.
   */
  private async ensureLease(run: number) {
    if (this.holdsLease() || ((await this.renewLease()) && this.alive(run))) return;
    throw LEASE_LOST;
  }

  /** A recording page whose lease window has passed (a slow tick) claims it again; true when granted. */
  private async renewLease() {
    return this.recording && (await this.claim());
  }

  /** Another page records now: the session goes on there, so it is dropped here, not ended. */
  private stopRecording() {
    this.recording = false;
    this.pendingOpen = null;
    if (this.active) {
      this.active = null;
      this.update({ activeSessionId: null });
    }
    this.resetSessionState();
    this.sectors = initialSectorTracker();
  }

  /** The sessions left open by an earlier run or another page, found with one query. */
  private async findOpenSessions(run: number) {
    try {
      const open = await this.env.store.listSessions({ openOnly: true, includeArchived: true, before: nowIso() });
      if (!this.alive(run)) return;
      const left = (Array.isArray(open) ? open : []).filter((s) => s.endedAt == null && this.active?.id !== s.id);
      this.pendingOpen = left.length > 0 ? left : null;
    } catch (error) {
      this.env.warn(`${TAG} Failed to end session:`, error);
      // Not recording until the sessions left open are known: the next tick that is granted the
      // lease asks again, and this one only watches. Recording now would start a second session
      // for a stint still being driven, and leave the others open.
      if (this.alive(run)) this.recording = false;
    }
  }

  /**
   * Sessions left open end at the last moment they are known to have lasted: their last lap,
   * else their start. `known` holds laps this tick read already. Each leaves the pending list
   * once it is ended, so the ones not reached when this stops early (the lease was not
   * renewed, the run ended) are ended by a later tick; one whose laps cannot be read is given
   * up with the warning, so it does not hold the others back.
   */
  private async endOpenSessions(run: number, known: ReadonlyMap<string, LapRecord[]> = new Map()) {
    while (this.pendingOpen && this.alive(run)) {
      const session = this.pendingOpen[0];
      let laps: LapRecord[];
      try {
        laps = known.get(session.id) ?? (await this.env.store.getLaps(session.id));
      } catch (error) {
        this.env.warn(`${TAG} Failed to end session:`, error);
        if (this.alive(run)) this.dropPending(session);
        return;
      }
      if (!this.alive(run)) return;
      if (!(await this.endSessionInStore(session.id, lastSeen(session, laps)))) return;
      if (!this.alive(run)) return;
      this.dropPending(session);
    }
  }

  private dropPending(session: SessionSummary) {
    const rest = (this.pendingOpen ?? []).filter((s) => s !== session);
    this.pendingOpen = rest.length > 0 ? rest : null;
  }

  /**
   * Whether a session left open under the key being driven now is that drive going on: it has
   * no lap beyond the one the drive completed last (a new game session counts from 1 again),
   * and it was seen lately. Otherwise the same simulator, track, car and session type are only
   * being driven again, later.
   */
  private stillDriven(open: SessionSummary, laps: LapRecord[], telemetry: SimTelemetry): boolean {
    if (laps.some((l) => l.lapNumber > completedLapNumber(telemetry.lap))) return false;
    const seen = parseStoreTime(lastSeen(open, laps));
    // Seen later than now by more than that, the clock was set back since: no sign either.
    return seen !== null && Math.abs(this.env.now() - seen) <= OPEN_SESSION_RECENT_MS;
  }

  // ---- the tick

  private async tickSteps(run: number, seen: TickSeen) {
    await this.autoConnectStep(run);
    if (!this.alive(run)) return;
    const reading = await this.read(run, seen);
    if (!reading || !this.alive(run)) return;
    this.failedTicks = 0;

    const { picked, bridgeSimulator, player, extras } = reading;
    const simulator = this.resolveSimulator(reading);
    if (simulator) this.update({ currentSimulator: simulator });
    const telemetry = withLapBeingDriven(reading.telemetry, simulator);
    const session = simulator ? withNormalisedTrack(reading.session, simulator) : reading.session;
    this.sectors = updateSectorTracker(this.sectors, telemetry, extras);

    const trackName = session.track.displayName || session.track.name;
    if (!simulator || !this.canRecord(session, reading, trackName)) {
      await this.leave();
      if (!this.alive(run)) return;
      // A session left open waits while the game is there but not driving (menus, loading);
      // without a simulator connected, it is not being driven any more.
      if (this.pendingOpen && !this.connectedSimulator) await this.endOpenSessions(run);
      if (!this.alive(run)) return;
      if (bridgeSimulator && picked?.detected)
        this.mergeStatus({
          state: picked.connected ? "connected" : "searching",
          simulator: bridgeSimulator,
          lastError: picked.error ?? null,
        });
      this.lapSnapshot = lapSnapshotOf(telemetry);
      return;
    }

    this.update({ isInSim: true, currentSimulator: simulator });
    const key = sessionKey(simulator, session, player);
    if (!this.recording) {
      await this.watchSession(run, key, simulator, trackName, session, telemetry, player);
      return;
    }
    if (this.pendingOpen) {
      // A reading that may not be the whole session yet (the bridge's first moments after a
      // connect give an empty session, a failed read the default player or the default lap
      // counter) decides nothing: a session left open is taken for another only by a session
      // the bridge fully names.
      if (
        !reading.playerRead ||
        !reading.telemetryRead ||
        !(trimmed(reading.session.track?.displayName) || trimmed(reading.session.track?.name))
      ) {
        await this.watchSession(run, key, simulator, trackName, session, telemetry, player);
        return;
      }
      const known = new Map<string, LapRecord[]>();
      const same = this.pendingOpen.find((s) => storedSessionKey(s) === key && s.simulator === simulator);
      if (same) {
        const stored = await this.env.store.getLaps(same.id);
        if (!this.alive(run)) return;
        if (this.stillDriven(same, stored, telemetry)) {
          this.dropPending(same);
          await this.continueSession(run, same, stored, key, simulator, trackName, session, { ...reading, telemetry });
          return;
        }
        known.set(same.id, stored);
      }
      await this.endOpenSessions(run, known);
      if (!this.alive(run)) return;
    }
    if (this.active?.key !== key) {
      await this.startSession(run, key, simulator, trackName, session, { ...reading, telemetry });
      return;
    }

    const active = this.active;
    if (reading.playerRead) active.player = player;
    if (reading.telemetryRead) this.fuel = updateFuelTracker(this.fuel, telemetry.lap, telemetry.fuelLiters);
    let standings: Standings | null;
    try {
      standings = await this.fetchStandings(run, active, false);
    } catch {
      standings = this.cachedStandings;
    }
    if (!this.alive(run) || this.active !== active) return;
    await this.recordCompletedLap(run, active, telemetry, extras);
    if (!this.alive(run) || this.active !== active) return;
    this.showSession(simulator, trackName, session, telemetry, player, standings ?? this.cachedStandings);
    this.lapSnapshot = lapSnapshotOf(telemetry);
  }

  private async read(run: number, seen: TickSeen): Promise<Reading | null> {
    const { bridge } = this.env;
    const statuses = (seen.statuses = await this.availableSims());
    if (!this.alive(run)) return null;
    const picked = pickSimStatus(statuses);
    const bridgeSimulator = picked ? toStoreSimulator(picked.simulator) : null;
    this.connectedSimulator = picked?.connected ? bridgeSimulator : null;
    if (bridgeSimulator) this.update({ currentSimulator: bridgeSimulator });

    const session = await bridge.getSession();
    let telemetryRead = true;
    const telemetry = readTelemetry(
      await bridge.getTelemetry().catch(() => {
        telemetryRead = false;
        return DEFAULT_TELEMETRY;
      }),
    );
    let playerRead = true;
    const player = await bridge.getPlayer().catch(() => {
      playerRead = false;
      // Within a session the player last read stands in, so one failed read does not end it.
      return this.active?.player ?? DEFAULT_PLAYER;
    });
    const extras = await bridge.getExtras().catch(() => null);
    return { picked, bridgeSimulator, session, telemetry, telemetryRead, player, playerRead, extras };
  }

  /** The bridge's simulator list; a failed read counts as an empty list. */
  private async availableSims(): Promise<ConnectionStatus[]> {
    const statuses = await this.env.bridge.getAvailableSims().catch(() => [] as ConnectionStatus[]);
    return Array.isArray(statuses) ? statuses : [];
  }

  private resolveSimulator({ picked, extras, session, player }: Reading): Simulator | null {
    const candidates: Array<Simulator | null> = [
      picked?.connected ? toStoreSimulator(picked.simulator) : null,
      guessSimulatorFromName(picked?.adapter),
      extras?.sim != null && extras.sim !== "generic" ? toStoreSimulator(extras.sim) : null,
      guessSimulatorFromName(session.track?.displayName),
      guessSimulatorFromName(session.track?.name),
      guessSimulatorFromName(player.car?.name),
    ];
    return candidates.find((c) => c != null && c !== "unknown") ?? this.connectedSimulator;
  }

  private canRecord(session: SessionInfo, { telemetry, player }: Reading, trackName: string): boolean {
    if (!trimmed(session.track.displayName) && !trimmed(session.track.name)) return false;
    if (!trackName) return false;
    if (session.isActive) return true;
    const car = trimmed(player.car?.name);
    if (car && car.toLowerCase() !== "unknown car") return true;
    return (telemetry.lapTime ?? 0) > 1 || telemetry.lap > 0 || telemetry.lastLapTime != null || telemetry.bestLapTime != null;
  }

  // ---- auto-connect

  private async autoConnectStep(run: number) {
    const now = this.env.now();
    if (this.connectedSimulator || this.autoConnectInFlight) return;
    if (this.lastAutoConnect !== null && now - this.lastAutoConnect < AUTO_CONNECT_SPACING_MS) return;
    this.lastAutoConnect = now;
    this.autoConnectInFlight = true;
    this.mergeStatus({ state: "searching", lastError: null });
    try {
      const reply = await this.env.bridge.autoConnect();
      if (!this.alive(run)) return;
      const simulator = toStoreSimulator(reply.simulator);
      if (reply.connected) {
        this.connectedSimulator = simulator;
        this.update({ currentSimulator: simulator });
        this.mergeStatus({ state: "connected", simulator, lastError: null });
      } else if (reply.detected) {
        this.connectedSimulator = null;
        this.update({ currentSimulator: simulator });
        this.mergeStatus({ state: "searching", simulator, lastError: reply.error ?? null });
      } else {
        this.connectedSimulator = null;
        this.mergeStatus({ state: "searching", simulator: null, lastError: null });
      }
    } catch (error) {
      if (!this.alive(run)) return;
      const text = bridgeFailureText(error);
      if (isPermissionError(text)) this.mergeStatus({ state: "error", lastError: text });
    } finally {
      this.autoConnectInFlight = false;
    }
  }

  // ---- sessions

  private async startSession(
    run: number,
    key: string,
    simulator: Simulator,
    trackName: string,
    session: SessionInfo,
    reading: Reading,
  ) {
    await this.endActiveSession();
    if (!this.alive(run)) return;
    const { telemetry, player } = reading;
    const track = session.track;
    const record = {
      ...createDrivingSession(simulator, trackName, toStoreSessionType(session.sessionType), {
        carName: player.car?.name,
        carClass: player.car?.class,
        trackConfig: track.config,
        trackLength: track.length != null && track.length > 0 ? track.length : undefined,
      }),
      metadata: JSON.stringify({
        bridgeSessionId: session.sessionId ?? null,
        bridgeLapsCompleted: session.lapsCompleted ?? null,
        trackId: track.id ?? null,
        carId: player.car?.id ?? null,
        playerName: player.name ?? null,
        // Tracking that starts while this session is still being driven continues it.
        sessionKey: key,
      }),
    };
    await this.ensureLease(run);
    const id = await this.env.store.startSession(record);
    if (!this.alive(run)) {
      // Stopped while the store wrote it: nobody tracks it any more.
      await this.endSessionInStore(id, undefined, true);
      return;
    }
    const active: ActiveSession = { key, id, simulator, player };
    if (!(await this.activate(run, active, trackName, session, reading))) return;
    // A lap completed before the session began is never written.
    this.lapSnapshot = lapSnapshotOf(telemetry);
    this.lastRecordedLapKey = lapKeyOf(telemetry);
  }

  /**
   * The session becomes the active one: its fuel is followed from this tick, `linked` adds the
   * drivers it has already, and its first standings (read at once) record its drivers and fill
   * the live status. False when it is no longer the active one by then.
   */
  private async activate(
    run: number,
    active: ActiveSession,
    trackName: string,
    session: SessionInfo,
    { telemetry, telemetryRead, player }: Reading,
    linked?: () => Promise<void>,
  ): Promise<boolean> {
    this.active = active;
    this.update({ activeSessionId: active.id });
    this.fuel = telemetryRead ? updateFuelTracker(initialFuelTracker(), telemetry.lap, telemetry.fuelLiters) : initialFuelTracker();
    if (linked) await linked();
    if (!this.alive(run) || this.active !== active) return false;
    let standings: Standings | null;
    try {
      standings = await this.fetchStandings(run, active, true);
    } catch {
      standings = null;
    }
    if (!this.alive(run) || this.active !== active) return false;
    this.showSession(active.simulator, trackName, session, telemetry, player, standings);
    return true;
  }

  /**
   * Takes over a session left open that is still being driven (the page was reloaded, the
   * program restarted, or the page that recorded it went): no new session starts, its drivers
   * are not linked twice, and its last completed lap is stored when the store lacks it.
   */
  private async continueSession(
    run: number,
    open: SessionSummary,
    stored: LapRecord[],
    key: string,
    simulator: Simulator,
    trackName: string,
    session: SessionInfo,
    reading: Reading,
  ) {
    await this.endActiveSession();
    await this.endOpenSessions(run);
    if (!this.alive(run)) return;
    await this.ensureLease(run);
    const { telemetry, player, extras } = reading;
    const active: ActiveSession = { key, id: open.id, simulator, player };
    const linked = async () => {
      try {
        for (const row of await this.env.store.getSessionDrivers(open.id)) this.linkedDrivers.add(`${open.id}::${row.driverId}`);
      } catch {
        // Not known: a driver may then be linked a second time, which loses nothing.
      }
    };
    if (!(await this.activate(run, active, trackName, session, reading, linked))) return;

    // The lap completed just before the reload or the crash: the earlier run may not have
    // written it.
    if (telemetry.lastLapTime != null) {
      const number = completedLapNumber(telemetry.lap);
      if (!stored.some((l) => l.lapNumber === number && l.lapTime === telemetry.lastLapTime))
        await this.writeLap(run, active, telemetry, extras);
      if (!this.alive(run) || this.active !== active) return;
    }
    this.lapSnapshot = lapSnapshotOf(telemetry);
    this.lastRecordedLapKey = lapKeyOf(telemetry);
  }

  /**
   * A page that does not hold the lease (or one that waits to know which session is being
   * driven) shows what the bridge reads, and writes nothing.
   */
  private async watchSession(
    run: number,
    key: string,
    simulator: Simulator,
    trackName: string,
    session: SessionInfo,
    telemetry: SimTelemetry,
    player: DriverInfo,
  ) {
    if (this.watchedKey !== key) {
      this.watchedKey = key;
      this.lastStandingsTime = null;
      this.cachedStandings = null;
    }
    let standings = this.cachedStandings;
    const now = this.env.now();
    if (this.lastStandingsTime === null || now - this.lastStandingsTime >= STANDINGS_SPACING_MS) {
      try {
        standings = await this.env.bridge.getStandings();
        if (!this.alive(run)) return;
        this.lastStandingsTime = now;
        this.cachedStandings = standings;
      } catch {
        // The cached standings stand in.
      }
    }
    if (!this.alive(run)) return;
    this.showSession(simulator, trackName, session, telemetry, player, standings);
    this.lapSnapshot = lapSnapshotOf(telemetry);
  }

  private showSession(
    simulator: Simulator,
    trackName: string,
    session: SessionInfo,
    telemetry: SimTelemetry,
    player: DriverInfo,
    standings: Standings | null,
  ) {
    const entry = playerEntry(standings);
    this.mergeStatus({
      state: "connected",
      simulator,
      trackName,
      carName: player.car?.name ?? null,
      sessionType: toStoreSessionType(session.sessionType),
      currentLap: telemetry.lap,
      lastLapTime: telemetry.lastLapTime ?? null,
      bestLapTime: entry?.bestLapTime ?? telemetry.bestLapTime ?? null,
      playerPosition: entry?.position ?? null,
      participantCount: standings?.standings?.length ?? 0,
      lastError: null,
    });
  }

  /** The active session ends: its per-session state is dropped and the store is told. */
  private async endActiveSession() {
    const active = this.active;
    if (!active) return;
    this.active = null;
    this.update({ activeSessionId: null });
    this.resetSessionState();
    this.sectors = initialSectorTracker();
    await this.endSessionInStore(active.id);
  }

  private resetSessionState() {
    this.lapSnapshot = null;
    this.lastRecordedLapKey = null;
    this.lastStandingsTime = null;
    this.cachedStandings = null;
    this.fuel = initialFuelTracker();
    this.linkedDrivers = new Set();
    this.alertedDrivers = new Set();
  }

  /**
   * Ends a session in the store; false when it is another page's to end. A failure to end it is
   * only warned of.
   */
  private async endSessionInStore(id: string, endedAt?: string, startedJustNow = false): Promise<boolean> {
    // Without the lease the session is another page's to end, unless this page has just written
    // it. A window that has passed on a slow tick is renewed first: the lease may still be this
    // page's.
    if (!startedJustNow && !this.holdsLease() && !(await this.renewLease())) return false;
    try {
      await this.env.store.endSession(id, endedAt);
    } catch (error) {
      this.env.warn(`${TAG} Failed to end session:`, error);
    }
    return true;
  }

  /** A tick that records nothing. */
  private async leave() {
    this.update({ isInSim: false });
    this.mergeStatus({ state: this.connectedSimulator ? "connected" : "searching", ...NO_SESSION_STATUS });
    await this.endActiveSession();
  }

  // ---- laps

  private async recordCompletedLap(run: number, active: ActiveSession, telemetry: SimTelemetry, extras: SimExtras | null) {
    if (!completesLap(telemetry, this.lapSnapshot, this.lastRecordedLapKey)) return;
    await this.writeLap(run, active, telemetry, extras);
  }

  /** Writes the lap the telemetry shows completed; only once it is stored is it the last recorded. */
  private async writeLap(run: number, active: ActiveSession, telemetry: SimTelemetry, extras: SimExtras | null) {
    const lapNumber = completedLapNumber(telemetry.lap);
    const chosen = chooseSectors(this.sectors, lapNumber, extras);
    const lap = withoutAbsent({
      ...createLapRecord(active.id, lapNumber, telemetry.lastLapTime, { ...chosen.sectors, isValid: true }),
      pitted: telemetry.inPits || telemetry.onPitRoad,
      fuelUsed: fuelUsedDuring(this.fuel, telemetry.lap - 1),
      metadata: JSON.stringify({ source: "sim-bridge", recordedAt: nowIso() }),
    });
    // A failure fails the tick; the lap snapshot then stays, so the lap is tried again.
    await this.ensureLease(run);
    await this.env.store.addLap(lap);
    if (!this.alive(run) || this.active !== active) return;
    this.sectors = chosen.tracker;
    this.lastRecordedLapKey = lapKeyOf(telemetry);
  }

  // ---- standings and drivers

  private async fetchStandings(run: number, active: ActiveSession, forced: boolean): Promise<Standings | null> {
    const now = this.env.now();
    if (!forced && this.lastStandingsTime !== null && now - this.lastStandingsTime < STANDINGS_SPACING_MS)
      return this.cachedStandings;
    const standings = await this.env.bridge.getStandings();
    if (!this.alive(run) || this.active !== active) return standings;
    this.lastStandingsTime = now;
    this.cachedStandings = standings;
    await this.recordSessionDrivers(run, active, standings);
    return standings;
  }

  /**
   * Every driver of the standings is found or created in the store once per run and linked to
   * the session once; the new links of one fetch go to the store in one call.
   */
  private async recordSessionDrivers(run: number, active: ActiveSession, standings: Standings) {
    const drivers = Array.isArray(standings.drivers) ? standings.drivers : [];
    const rows: SessionDriver[] = [];
    for (const entry of Array.isArray(standings.standings) ? standings.standings : []) {
      const driver = drivers.find((d) => (d.id && d.id === entry.driverId) || d.carIdx === entry.carIdx);
      if (!driver || driver.isSpectator || driver.isAi || !trimmed(driver.name)) continue;
      let stored: Driver;
      try {
        stored = await this.findOrCreateDriver(run, driver, active.simulator);
      } catch {
        continue; // not linked, so the next fetch tries this driver again
      }
      if (!this.alive(run) || this.active !== active) return;
      const linkKey = `${active.id}::${stored.id}`;
      if (this.linkedDrivers.has(linkKey)) continue;
      this.linkedDrivers.add(linkKey);
      rows.push(sessionDriverRow(active.id, stored, driver, entry));
      this.alertTaggedDriver(stored, active.simulator, entry.position || null);
    }
    // A failure keeps the links: the store may have written the rows before the failing one.
    if (rows.length === 0) return;
    await this.ensureLease(run);
    await this.env.store.addSessionDrivers(rows);
  }

  private async findOrCreateDriver(run: number, driver: DriverInfo, simulator: Simulator): Promise<Driver> {
    const key = driverCacheKey(simulator, driver.name);
    const cached = this.driverCache.get(key);
    if (cached) return cached;
    const { store } = this.env;
    await this.ensureLease(run);
    const found = await store.findDriverByName(driver.name, simulator);
    let record: Driver;
    if (found) {
      record = found;
      if (driver.id && driver.id !== found.platformId) {
        record = { ...found, platformId: driver.id, metadata: driverMetadata(driver) };
        await store.upsertDriver(record);
      }
    } else {
      record = { ...createDriver(driver.name, simulator, driver.id || undefined), metadata: driverMetadata(driver) };
      await store.upsertDriver(record);
    }
    this.driverCache.set(key, record);
    return record;
  }

  private alertTaggedDriver(driver: Driver, simulator: Simulator, position: number | null) {
    if (driver.tag === "unknown" || this.alertedDrivers.has(driver.id)) return;
    this.alertedDrivers.add(driver.id);
    const alert: TaggedDriverAlert = {
      id: newId(),
      driverId: driver.id,
      driverName: driver.name,
      tag: driver.tag,
      simulator,
      position,
    };
    this.update({ taggedEncounterAlerts: [alert, ...this.outputs.taggedEncounterAlerts].slice(0, ALERTS_KEPT) });
    this.env.notify(
      `Tagged driver spotted: ${driver.name}`,
      `${driver.tag.toUpperCase()} driver is in this ${simulator} session.`,
    );
  }

  // ---- failures

  private async failedTick(run: number, error: unknown, seen: TickSeen) {
    this.failedTicks++;
    if (this.failedTicks < FAILED_TICKS_BEFORE_GIVING_UP) return;
    const text = bridgeFailureText(error);
    // A tick that failed after it read the simulator list goes on with that list: it is a
    // moment old, and another read would scan every process again.
    const statuses = seen.statuses ?? (await this.availableSims());
    if (!this.alive(run)) return;
    const picked = pickSimStatus(statuses);
    const simulator = picked ? toStoreSimulator(picked.simulator) : null;
    this.connectedSimulator = picked?.connected ? simulator : null;
    this.update({ currentSimulator: simulator });
    await this.leave();
    if (!this.alive(run)) return;
    if (this.pendingOpen) await this.endOpenSessions(run);
    if (!this.alive(run)) return;
    const permission = isPermissionError(text);
    this.update({
      liveStatus: {
        ...IDLE_SIM_STATUS,
        state: permission ? "error" : "searching",
        simulator,
        lastError: permission ? text : (picked?.error ?? null),
      },
    });
  }

  // ---- outputs

  private alive(run: number) {
    return this.running && run === this.run;
  }

  private update(change: Partial<TrackerOutputs>) {
    const next = { ...this.outputs, ...change };
    const keys = Object.keys(change) as Array<keyof TrackerOutputs>;
    if (keys.every((k) => next[k] === this.outputs[k])) return;
    this.outputs = next;
    this.publish(next);
  }

  private mergeStatus(change: Partial<LiveSimStatus>) {
    const status = this.outputs.liveStatus;
    const keys = Object.keys(change) as Array<keyof LiveSimStatus>;
    if (keys.every((k) => change[k] === status[k])) return;
    this.update({ liveStatus: { ...status, ...change } });
  }
}

/** The session with its track names made usable: never empty once the simulator is known. */
function withNormalisedTrack(session: SessionInfo, simulator: Simulator): SessionInfo {
  const track = session.track ?? { name: "", displayName: "", length: 0 };
  const name = trimmed(track.name) || trimmed(track.displayName) || `${simulator} Track`;
  return { ...session, track: { ...track, name, displayName: trimmed(track.displayName) || name } };
}

function playerEntry(standings: Standings | null): StandingEntry | null {
  if (standings?.playerIdx == null || !Array.isArray(standings.standings)) return null;
  return standings.standings.find((e) => e.carIdx === standings.playerIdx) ?? null;
}

function sessionDriverRow(sessionId: string, stored: Driver, driver: DriverInfo, entry: StandingEntry): SessionDriver {
  return withoutAbsent({
    id: newId(),
    sessionId,
    driverId: stored.id,
    driverName: stored.name,
    startPosition: entry.position > 0 ? entry.position : undefined,
    finishPosition: entry.hasFinished ? entry.position : undefined,
    carName: trimmed(driver.car?.name) ? driver.car.name : undefined,
    rating: driver.license?.skillRating,
    safetyRating: driver.license?.safetyRating,
  });
}

/** The latest of a session's start and its laps' completion times, as the text it was stored in. */
function lastSeen({ startedAt }: SessionSummary, laps: LapRecord[]): string {
  let latest = startedAt;
  let latestMs = parseStoreTime(startedAt) ?? -Infinity;
  for (const { completedAt: text } of laps) {
    const ms = parseStoreTime(text);
    if (text && ms !== null && ms > latestMs) {
      latest = text;
      latestMs = ms;
    }
  }
  return latest;
}
