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
// This file is the tick: what a reading of the bridge means for the session being recorded. Its
// parts are in tracking/: the run and its calls, the lease, the sessions left open, the reading
// of the bridge, auto-connect, the drivers met, the writes kept until the store takes them and
// what is published.
//
// The tracker knows no timer and no React: the hook ticks it and renders what it publishes, and
// tests drive it with scripted bridge and store replies.

import { bridgeFailureText, isPermissionError, pickSimStatus, toStoreSessionType, toStoreSimulator } from "./bridge";
import type { LapRecord, SessionSummary, Simulator } from "../store/types";
import { chooseSectors, completedLapNumber, initialSectorTracker, updateSectorTracker, type SectorTracker } from "./sectors";
import {
  continuedLapWatch,
  initialLapLog,
  initialLapWatch,
  lapRecord,
  lapWatchFrom,
  nextLapWatch,
  restartsDrive,
  updateLapLog,
  withLapBeingDriven,
  type LapLog,
  type LapWatch,
} from "./laps";
import {
  IDLE_SIM_STATUS,
  NO_SESSION_STATUS,
  type ConnectionStatus,
  type DriverInfo,
  type SessionInfo,
  type SimExtras,
  type SimTelemetry,
  type Standings,
} from "./types";
import { AUTO_CONNECT_SPACING_MS, AutoConnect } from "./tracking/autoConnect";
import { DriversMet } from "./tracking/drivers";
import { readAhead } from "./tracking/ahead";
import { TAG, type BridgeOps, type StoreOps, type TrackerEnv } from "./tracking/env";
import { LEASE_LOST, TrackingLease } from "./tracking/lease";
import { OpenSessions } from "./tracking/openSessions";
import { Outputs, type TrackerOutputs } from "./tracking/outputs";
import {
  availableSims,
  canRecord,
  heldReading,
  isPartial,
  playerEntry,
  readDrive,
  resolveSimulator,
  StandingsCache,
  withNormalisedTrack,
  type BridgeReading,
} from "./tracking/reading";
import { ignoreRunEnd, otherwise, TrackingRun } from "./tracking/run";
import { sessionKey, sessionRecord } from "./tracking/session";
import { StoreWrites } from "./tracking/writes";

export { defaultTrackerEnv, type TrackerEnv } from "./tracking/env";
export { IDLE_OUTPUTS, type TrackerOutputs } from "./tracking/outputs";

export const TICK_INTERVAL_MS = 1000;
/**
 * Between two ticks while the window is hidden and no simulator is connected: nobody sees the
 * simulator list then, auto-connect keeps its spacing (every second tick asks) and the lease,
 * which lives five seconds, is renewed before it runs out. Each tick's calls cost the program and
 * WebKit about 2 % of a core at one a second, which a window hidden in the tray spends for hours.
 */
export const HIDDEN_IDLE_TICK_INTERVAL_MS = AUTO_CONNECT_SPACING_MS / 2;
export const FAILED_TICKS_BEFORE_GIVING_UP = 3;
/** For how many ticks the page says that recording works again, once the store took what was kept. */
export const RESUMED_NOTICE_TICKS = 10;

interface ActiveSession {
  key: string;
  id: string;
  simulator: Simulator;
  /** The player as last read in this session; a failed read stands in with it. */
  player: DriverInfo;
}

/**
 * What a tick has read so far that its failure path needs again: the simulator list, since each
 * read of it scans every running process.
 */
interface TickSeen {
  statuses?: ConnectionStatus[];
}

export class SessionTracker {
  private readonly outputs: Outputs;
  private readonly lease: TrackingLease;
  private readonly openSessions: OpenSessions;
  private readonly autoConnect: AutoConnect;
  private readonly drivers: DriversMet;
  private readonly writes: StoreWrites;
  // Ticks since the store took the writes kept through a failure.
  private resumedTicks = 0;

  // The run from start() to stop(), none while stopped; replies that arrive after their run
  // ended change nothing. `ticking` is the run whose tick is under way.
  private run: TrackingRun | null = null;
  private ticking: TrackingRun | null = null;

  private active: ActiveSession | null = null;
  // The active session's laps: the counter and times followed, the lap numbers it holds (never
  // one twice), and what the laps used.
  private laps: LapWatch = initialLapWatch();
  private recorded = new Set<number>();
  private lapLog: LapLog = initialLapLog();
  private connectedSimulator: Simulator | null = null;
  private failedTicks = 0;
  private readonly standings = new StandingsCache();
  private sectors: SectorTracker = initialSectorTracker();
  // The session a watching tracker shows, so its standings are read again when it changes.
  private watchedKey: string | null = null;

  constructor(
    private readonly env: TrackerEnv,
    publish: (outputs: TrackerOutputs) => void,
  ) {
    this.outputs = new Outputs(publish);
    this.lease = new TrackingLease(() => env.monotonic());
    this.openSessions = new OpenSessions(env);
    this.autoConnect = new AutoConnect(() => env.monotonic(), this.outputs);
    this.writes = new StoreWrites(env, () => this.outputs.setRecording({ failing: this.writes.failing, resumed: this.writes.resumed }));
    this.drivers = new DriversMet(env, this.outputs, this.lease, this.writes, this.mayWrite);
  }

  /** Whether a kept write may go to the store now: only the page that holds the lease writes. */
  private readonly mayWrite = () => this.lease.stillHeld(this.env.store);

  get current(): TrackerOutputs {
    return this.outputs.current;
  }

  /** How long after a tick the next one is due; `hidden`: the window is not on screen. */
  nextTickIn(hidden: boolean): number {
    return hidden && !this.connectedSimulator && !this.active ? HIDDEN_IDLE_TICK_INTERVAL_MS : TICK_INTERVAL_MS;
  }

  /**
   * Starts a run: the store is opened (not awaited). Sessions left open are looked at once the
   * tracker holds the lease.
   */
  start() {
    if (this.run) return;
    const run = (this.run = new TrackingRun(this.env));
    this.env.store.initStore().then(
      () => undefined,
      (error: unknown) => {
        this.env.warn(`${TAG} Failed to initialize session store:`, error);
        if (!run.ended) this.outputs.mergeStatus({ state: "error", lastError: bridgeFailureText(error) });
      },
    );
  }

  /** Ends the run: the active session ends, the lease is given up and the status is idle. */
  async stop() {
    const run = this.run;
    if (!run) return;
    this.run = null;
    run.end();
    this.connectedSimulator = null;
    this.openSessions.clear();
    this.outputs.update({ isInSim: false, currentSimulator: null, liveStatus: IDLE_SIM_STATUS });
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
    this.lease.release(this.env.store);
  }

  dismissAlert(id: string) {
    this.drivers.dismiss(id);
  }

  /**
   * One tick. A tick that finds the previous one of its run still running is skipped, so the
   * reads and writes of two ticks never interleave.
   */
  async tick() {
    const run = this.run;
    if (!run || this.ticking === run) return;
    this.ticking = run;
    const seen: TickSeen = {};
    try {
      const asked = this.env.monotonic();
      const ahead = await readAhead(run, { holder: this.lease.holder, connect: this.autoConnect.due(this.connectedSimulator, asked) });
      await this.leaseStep(run, ahead.store, asked);
      await this.tickSteps(run, seen, ahead.bridge);
    } catch (error) {
      // A run that ended meanwhile is none of this tick's business any more: stop() gives the
      // lease up itself, and a run started since keeps what it has.
      if (run.ended) return;
      if (error === LEASE_LOST) this.stopRecording();
      else await this.failedTick(run, error, seen).catch(ignoreRunEnd);
    } finally {
      if (this.ticking === run) this.ticking = null;
      this.countResumedTicks();
    }
  }

  /** The page says for a few ticks that recording works again, then no more. */
  private countResumedTicks() {
    if (!this.writes.resumed) this.resumedTicks = 0;
    else if (++this.resumedTicks >= RESUMED_NOTICE_TICKS) this.writes.acknowledgeResumed();
  }

  // ---- the lease

  /**
   * Claims or renews the lease, and sends the writes kept for the store; a tracker that comes to
   * hold the lease looks for sessions left open.
   */
  private async leaseStep(run: TrackingRun, store: StoreOps, asked: number) {
    const granted = await this.lease.claim(store, asked);
    if (granted) {
      if (this.lease.recording) {
        await this.writes.retry(this.mayWrite);
        return;
      }
      this.lease.recording = true;
      // The writes kept go first, those an earlier page kept among them: a session whose end is
      // kept is no session left open.
      this.writes.takeOverStored();
      await this.writes.retry(this.mayWrite);
      // Not recording until the sessions left open are known: the next tick that is granted the
      // lease asks again, and this one only watches. Recording now would start a second session
      // for a stint still being driven, and leave the others open.
      if (!(await this.openSessions.find(run, this.active?.id, (id) => this.writes.ending(id)))) this.lease.recording = false;
    } else if (this.lease.recording) {
      this.stopRecording();
    }
  }

  /** Another page records now: the session goes on there, so it is dropped here, not ended. */
  private stopRecording() {
    this.lease.recording = false;
    this.openSessions.clear();
    if (this.active) {
      this.active = null;
      this.outputs.update({ activeSessionId: null });
    }
    this.resetSessionState();
    this.sectors = initialSectorTracker();
  }

  // ---- the tick

  private async tickSteps(run: TrackingRun, seen: TickSeen, bridge: BridgeOps) {
    this.connectedSimulator = await this.autoConnect.step(bridge, this.connectedSimulator);
    const reading = await this.read(bridge, seen);
    this.failedTicks = 0;

    const { picked, bridgeSimulator, player, extras } = reading;
    const simulator = resolveSimulator(reading, this.connectedSimulator);
    if (simulator) this.outputs.update({ currentSimulator: simulator });
    const telemetry = withLapBeingDriven(reading.telemetry, simulator);
    const session = simulator ? withNormalisedTrack(reading.session, simulator) : reading.session;
    // A replay's laps and sectors, or a page that stands still, are no drive: the sectors are not
    // followed through them either.
    const held = heldReading(reading);
    if (held) {
      // Whichever read said so, the simulator is known from it; a failed read of the simulator
      // list in the middle of a replay takes nothing for a drive.
      if (simulator) this.holdSession(simulator, held === "stale" ? (picked?.error ?? null) : null);
      return;
    }
    this.sectors = updateSectorTracker(this.sectors, telemetry, extras);

    const trackName = session.track.displayName || session.track.name;
    if (!simulator || !canRecord(reading.session, reading, trackName)) {
      await this.leave(run);
      // A session left open waits while the game is there but not driving (menus, loading);
      // without a simulator connected, it is not being driven any more.
      if (this.openSessions.waiting && !this.connectedSimulator) await this.endOpenSessions(run);
      if (bridgeSimulator && picked?.detected)
        this.outputs.mergeStatus({
          state: picked.connected ? "connected" : "searching",
          simulator: bridgeSimulator,
          lastError: picked.error ?? null,
        });
      return;
    }

    this.outputs.update({ isInSim: true, currentSimulator: simulator });
    const key = sessionKey(simulator, session, player);
    // A reading that may not be the whole session yet decides nothing about a session left open:
    // it is taken for another only by a session the bridge fully names.
    if (!this.lease.recording || (this.openSessions.waiting && isPartial(reading))) {
      await this.watchSession(run, key, simulator, trackName, session, telemetry, player);
      return;
    }
    if (this.openSessions.waiting) {
      const known = new Map<string, LapRecord[]>();
      const same = this.openSessions.sameAs(key, simulator);
      if (same) {
        const stored = await run.store.getLaps(same.id);
        if (this.openSessions.stillDriven(same, stored, telemetry)) {
          this.openSessions.drop(same);
          await this.continueSession(run, same, stored, key, simulator, trackName, session, { ...reading, telemetry });
          return;
        }
        known.set(same.id, stored);
      }
      await this.endOpenSessions(run, known);
    }
    // A restart in the game is a new drive: its laps count from 1 again.
    if (this.active?.key !== key || (reading.telemetryRead && restartsDrive(this.laps, telemetry, this.recorded))) {
      await this.startSession(run, key, simulator, trackName, session, { ...reading, telemetry });
      return;
    }

    const active = this.active;
    if (reading.playerRead) active.player = player;
    if (reading.telemetryRead) this.lapLog = updateLapLog(this.lapLog, telemetry);
    const standings = await this.fetchStandings(run, active, false).catch(otherwise(() => this.standings.cached));
    if (reading.telemetryRead) await this.followLaps(run, active, telemetry, extras);
    this.showSession(simulator, trackName, session, telemetry, player, standings ?? this.standings.cached);
  }

  /**
   * The game is there but nobody drives: it plays a replay, or its page stands still. Nothing is
   * written and the active session goes on; the status shows the simulator without a session
   * (and, for a page that stands still, why).
   */
  private holdSession(simulator: Simulator, why: string | null) {
    this.outputs.update({ currentSimulator: simulator });
    this.outputs.mergeStatus({ state: "connected", simulator, ...NO_SESSION_STATUS, lastError: why });
  }

  /** Reads the bridge; the simulator list counts at once, also for a tick that fails after it. */
  private async read(bridge: BridgeOps, seen: TickSeen): Promise<BridgeReading> {
    const statuses = (seen.statuses = await availableSims(bridge));
    const picked = pickSimStatus(statuses);
    const bridgeSimulator = picked ? toStoreSimulator(picked.simulator) : null;
    this.connectedSimulator = picked?.connected ? bridgeSimulator : null;
    if (bridgeSimulator) this.outputs.update({ currentSimulator: bridgeSimulator });
    return { picked, bridgeSimulator, ...(await readDrive(bridge, this.active?.player)) };
  }

  // ---- sessions

  private async startSession(run: TrackingRun, key: string, simulator: Simulator, trackName: string, session: SessionInfo, reading: BridgeReading) {
    await run.through(this.endActiveSession());
    const { telemetry, player } = reading;
    const record = sessionRecord(key, simulator, trackName, session, player);
    await this.lease.ensure(run.store);
    if (run.ended) return;
    // Kept for the store whether the run ends meanwhile or not: nobody tracks the session then,
    // and it is ended at once.
    await this.writes.add({ kind: "start", session: record }, this.mayWrite);
    const id = record.id;
    if (run.ended) {
      await this.endSessionInStore(id, undefined, true);
      return;
    }
    await this.activate(run, { key, id, simulator, player }, trackName, session, reading);
    // A lap completed before the session began is never written.
    this.laps = reading.telemetryRead ? lapWatchFrom(telemetry) : initialLapWatch();
  }

  /**
   * The session becomes the active one: its fuel is followed from this tick, `linked` adds the
   * drivers it has already, and its first standings (read at once) record its drivers and fill
   * the live status.
   */
  private async activate(
    run: TrackingRun,
    active: ActiveSession,
    trackName: string,
    session: SessionInfo,
    { telemetry, telemetryRead, player }: BridgeReading,
    linked?: () => Promise<void>,
  ) {
    this.active = active;
    this.outputs.update({ activeSessionId: active.id });
    this.lapLog = telemetryRead ? updateLapLog(initialLapLog(), telemetry) : initialLapLog();
    if (linked) await linked();
    const standings = await this.fetchStandings(run, active, true).catch(otherwise(() => null));
    this.showSession(active.simulator, trackName, session, telemetry, player, standings);
  }

  /**
   * Takes over a session left open that is still being driven (the page was reloaded, the
   * program restarted, or the page that recorded it went): no new session starts, its drivers
   * are not linked twice, and its last completed lap is stored when the store lacks it (once its
   * time is there).
   */
  private async continueSession(
    run: TrackingRun,
    open: SessionSummary,
    stored: LapRecord[],
    key: string,
    simulator: Simulator,
    trackName: string,
    session: SessionInfo,
    reading: BridgeReading,
  ) {
    await run.through(this.endActiveSession());
    await this.endOpenSessions(run);
    await this.lease.ensure(run.store);
    const { telemetry, player, extras } = reading;
    const active: ActiveSession = { key, id: open.id, simulator, player };
    await this.activate(run, active, trackName, session, reading, () => this.drivers.knowLinks(run, open.id));

    // The lap completed just before the reload or the crash: the earlier run may not have
    // written it. The laps this page keeps for the store are recorded too.
    this.recorded = new Set([...stored.map((l) => l.lapNumber), ...this.writes.lapNumbers(open.id)]);
    if (!reading.telemetryRead) return;
    this.laps = continuedLapWatch(telemetry, stored, this.env.monotonic());
    await this.followLaps(run, active, telemetry, extras);
  }

  /**
   * A page that does not hold the lease (or one that waits to know which session is being
   * driven) shows what the bridge reads, and writes nothing.
   */
  private async watchSession(
    run: TrackingRun,
    key: string,
    simulator: Simulator,
    trackName: string,
    session: SessionInfo,
    telemetry: SimTelemetry,
    player: DriverInfo,
  ) {
    if (this.watchedKey !== key) {
      this.watchedKey = key;
      this.standings.forget();
    }
    let standings = this.standings.cached;
    const now = this.env.monotonic();
    if (this.standings.due(now)) {
      // The cached standings stand in for a failed read.
      standings = await run.bridge.getStandings().then(
        (read) => this.standings.keep(read, now),
        otherwise(() => standings),
      );
    }
    this.showSession(simulator, trackName, session, telemetry, player, standings);
  }

  private showSession(simulator: Simulator, trackName: string, session: SessionInfo, telemetry: SimTelemetry, player: DriverInfo, standings: Standings | null) {
    const entry = playerEntry(standings);
    this.outputs.mergeStatus({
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

  /**
   * The active session ends: its per-session state is dropped and the store is told. Once let go
   * of here, the session is ended in the store even when the run ends meanwhile: a tick awaits
   * this `through` its run.
   */
  private async endActiveSession() {
    const active = this.active;
    if (!active) return;
    this.active = null;
    this.outputs.update({ activeSessionId: null });
    this.resetSessionState();
    this.sectors = initialSectorTracker();
    await this.endSessionInStore(active.id);
  }

  private resetSessionState() {
    this.laps = initialLapWatch();
    this.recorded = new Set();
    this.lapLog = initialLapLog();
    this.standings.forget();
    this.drivers.forgetSession();
  }

  /** Ends a session in the store (or keeps its end for it); false when it is another page's to end. */
  private async endSessionInStore(id: string, endedAt?: string, startedJustNow = false): Promise<boolean> {
    // Without the lease the session is another page's to end, unless this page has just written
    // it.
    if (!startedJustNow && !(await this.lease.stillHeld(this.env.store))) return false;
    await this.writes.add({ kind: "end", sessionId: id, endedAt }, this.mayWrite, startedJustNow);
    return true;
  }

  /** The sessions left open end, as far as the lease allows. */
  private async endOpenSessions(run: TrackingRun, known?: ReadonlyMap<string, LapRecord[]>) {
    await this.openSessions.endAll(run, (id, endedAt) => run.through(this.endSessionInStore(id, endedAt)), known);
  }

  /** A tick that records nothing. */
  private async leave(run: TrackingRun) {
    this.outputs.update({ isInSim: false });
    this.outputs.mergeStatus({ state: this.connectedSimulator ? "connected" : "searching", ...NO_SESSION_STATUS });
    await run.through(this.endActiveSession());
  }

  // ---- laps and standings

  /**
   * Follows the lap counter and time of a reading, and writes the lap it closes unless the session
   * holds that lap number already. A lap the store does not take now is kept for it (writes.ts).
   */
  private async followLaps(run: TrackingRun, active: ActiveSession, telemetry: SimTelemetry, extras: SimExtras | null) {
    const step = nextLapWatch(this.laps, telemetry, this.env.monotonic());
    const number = completedLapNumber(telemetry.lap);
    if (step.closes && !this.recorded.has(number)) {
      const chosen = chooseSectors(this.sectors, number, extras);
      const lap = lapRecord(active.id, telemetry, chosen.sectors, this.lapLog);
      await this.lease.ensure(run.store);
      await run.through(this.writes.add({ kind: "lap", lap }, this.mayWrite));
      this.sectors = chosen.tracker;
      this.recorded.add(number);
    }
    this.laps = step.watch;
  }

  /** The standings, read when `forced` or a few seconds after the last read; their drivers are recorded. */
  private async fetchStandings(run: TrackingRun, active: ActiveSession, forced: boolean): Promise<Standings | null> {
    const now = this.env.monotonic();
    if (!forced && !this.standings.due(now)) return this.standings.cached;
    const standings = this.standings.keep(await run.bridge.getStandings(), now);
    await this.drivers.record(run, active, standings);
    return standings;
  }

  // ---- failures

  private async failedTick(run: TrackingRun, error: unknown, seen: TickSeen) {
    this.failedTicks++;
    if (this.failedTicks < FAILED_TICKS_BEFORE_GIVING_UP) return;
    const text = bridgeFailureText(error);
    // A tick that failed after it read the simulator list goes on with that list: it is a
    // moment old, and another read would scan every process again.
    const statuses = seen.statuses ?? (await availableSims(run.bridge));
    const picked = pickSimStatus(statuses);
    const simulator = picked ? toStoreSimulator(picked.simulator) : null;
    this.connectedSimulator = picked?.connected ? simulator : null;
    this.outputs.update({ currentSimulator: simulator });
    await this.leave(run);
    if (this.openSessions.waiting) await this.endOpenSessions(run);
    const permission = isPermissionError(text);
    // Field by field: a tick that fails as the last one did publishes nothing, so the page does
    // not render again every second while no simulator runs.
    this.outputs.mergeStatus({
      ...IDLE_SIM_STATUS,
      state: permission ? "error" : "searching",
      simulator,
      lastError: permission ? text : (picked?.error ?? null),
    });
  }
}
