// When a lap has been completed, what it used and whether it was pitted, and the record it is
// stored as.

import { createLapRecord, withoutAbsent } from "../store/records";
import type { LapRecord, Simulator } from "../store/types";
import { completedLapNumber, type Sectors } from "./sectors";
import type { SimTelemetry } from "./types";

/**
 * The telemetry with its lap counter naming the lap being driven, which is how tracking counts
 * laps. Assetto Corsa's counter is the number of laps completed (0 all through the first lap),
 * the other simulators' the lap being driven: read as it is, a three-lap drive would be stored as
 * laps 1, 1 and 2.
 */
export function withLapBeingDriven(t: SimTelemetry, simulator: Simulator | null): SimTelemetry {
  return simulator === "assettoCorsa" ? { ...t, lap: t.lap + 1 } : t;
}

const lapTime = (value: number | null | undefined) => (value != null && Number.isFinite(value) && value > 0 ? value : null);

/**
 * The telemetry as tracking reads it. Simulators publish a last or best lap time of 0 or -1
 * before there is one (iRacing's out lap, say): that is no lap time, and must neither be
 * written as a lap nor count as driving.
 */
export function readTelemetry(t: SimTelemetry): SimTelemetry {
  return { ...t, lastLapTime: lapTime(t.lastLapTime), bestLapTime: lapTime(t.bestLapTime) };
}

// ---- completing a lap

/**
 * How long a lap whose counter moved on waits for its time. The games publish the time of a lap
 * a moment after its counter (iRacing about a second later), so a time that still reads as the
 * lap before's is taken for that lap's only once this has passed: a steady stint gives equal
 * times (Assetto Corsa counts whole milliseconds), and an equal time never changes the value.
 */
export const LAP_TIME_WAIT_MS = 3000;

/** The lap counter and last lap time of one reading. */
export interface LapSnapshot {
  lap: number;
  lastLapTime: number | null;
}

/** What tracking follows of the lap counter and the lap time through the readings of a session. */
export interface LapWatch {
  /** The last reading; none before the first. */
  seen: LapSnapshot | null;
  /**
   * A lap whose counter moved on before its time arrived: the counter it moved to, the time shown
   * then, and when (by the monotonic clock, so that a step of the wall clock neither cuts the wait
   * short nor stretches it).
   */
  waiting: { lap: number; before: number | null; since: number } | null;
}

export const initialLapWatch = (): LapWatch => ({ seen: null, waiting: null });

const snapshotOf = (t: SimTelemetry): LapSnapshot => ({ lap: t.lap, lastLapTime: t.lastLapTime ?? null });

/** Watching from this reading on: a lap it shows completed already is never written. */
export const lapWatchFrom = (t: SimTelemetry): LapWatch => ({ seen: snapshotOf(t), waiting: null });

/**
 * Watching a session continued from an earlier run, whose laps are `stored`: the lap this reading
 * shows completed may not have been written by that run, and its time may not have arrived yet
 * (it still reads as the stored lap before it).
 */
export function continuedLapWatch(t: SimTelemetry, stored: readonly LapRecord[], now: number): LapWatch {
  const before = stored.find((l) => l.lapNumber === completedLapNumber(t.lap) - 1)?.lapTime ?? null;
  return { seen: { lap: t.lap, lastLapTime: before }, waiting: { lap: t.lap, before, since: now } };
}

/**
 * The watch after one reading of the telemetry, and whether the reading closes a lap (the lap the
 * counter names as completed, with the reading's time). A counter that moves on closes its lap
 * once the lap's time arrives, equal to the time before or not; a new time with the counter
 * unchanged closes the lap the counter names; a counter that went back closes nothing.
 */
export function nextLapWatch(watch: LapWatch, t: SimTelemetry, now: number): { watch: LapWatch; closes: boolean } {
  const { seen } = watch;
  const time = t.lastLapTime ?? null;
  if (seen === null || t.lap < seen.lap) return { watch: lapWatchFrom(t), closes: false };
  const waiting = t.lap > seen.lap ? { lap: t.lap, before: seen.lastLapTime, since: now } : watch.waiting;
  const next = { seen: snapshotOf(t), waiting };
  if (time === null) return { watch: next, closes: false };
  if (waiting?.lap === t.lap) {
    const arrived = time !== waiting.before || now - waiting.since >= LAP_TIME_WAIT_MS;
    return arrived ? { watch: { ...next, waiting: null }, closes: true } : { watch: next, closes: false };
  }
  return { watch: next, closes: time !== seen.lastLapTime };
}

/**
 * Whether the reading starts the drive again (a restart in the game): the counter went back
 * below laps the session holds already, and the lap times are gone. A counter that goes back
 * while nothing is stored (at a race start iRacing's counts the line once too often, and corrects
 * it a second later) loses nothing and starts nothing; one that goes back with a lap time beside
 * it shows laps driven before (a replay), not a new drive.
 */
export function restartsDrive(watch: LapWatch, t: SimTelemetry, recorded: ReadonlySet<number>): boolean {
  if (watch.seen === null || t.lap >= watch.seen.lap || t.lastLapTime != null) return false;
  const from = completedLapNumber(t.lap);
  return [...recorded].some((n) => n >= from);
}

// ---- what a lap used

/**
 * What happened during the lap being driven and the lap completed last: the fuel used and whether
 * the car was on pit road at any time. A lap whose start the tracker did not see (the session
 * began during it, a read failed at the line, the counter jumped) has no known fuel use.
 */
export interface LapLog {
  current: { lap: number; fuel: number | null; pitted: boolean } | null;
  finished: { lap: number; used: number | null; pitted: boolean } | null;
}

export const initialLapLog = (): LapLog => ({ current: null, finished: null });

const onPitRoad = (t: Pick<SimTelemetry, "onPitRoad" | "inPits">) => Boolean(t.onPitRoad || t.inPits);

/**
 * The log after a reading of the telemetry; an unknown fuel level is null (or missing). A car on
 * pit road as its counter moves on crossed the line there: both laps were pitted.
 */
export function updateLapLog(log: LapLog, t: Pick<SimTelemetry, "lap" | "fuelLiters" | "onPitRoad" | "inPits">): LapLog {
  const known = t.fuelLiters != null && Number.isFinite(t.fuelLiters) ? t.fuelLiters : null;
  const pitted = onPitRoad(t);
  const current = log.current;
  if (current === null) return { current: { lap: t.lap, fuel: null, pitted }, finished: null };
  if (t.lap === current.lap) return pitted && !current.pitted ? { ...log, current: { ...current, pitted } } : log;
  const used = t.lap === current.lap + 1 && current.fuel !== null && known !== null ? current.fuel - known : null;
  return { current: { lap: t.lap, fuel: known, pitted }, finished: { lap: current.lap, used, pitted: current.pitted || pitted } };
}

/** Litres used during the lap the counter showed as `lap`, when known and not negative (a refuel). */
export function fuelUsedDuring(log: LapLog, lap: number): number | undefined {
  const f = log.finished;
  return f !== null && f.lap === lap && f.used !== null && f.used >= 0 ? f.used : undefined;
}

/** The store's record of the lap the telemetry shows completed, with its sectors and, when known, its fuel. */
export function lapRecord(sessionId: string, t: SimTelemetry, sectors: Sectors, log: LapLog): LapRecord {
  const lap = createLapRecord(sessionId, completedLapNumber(t.lap), t.lastLapTime, { ...sectors, isValid: true });
  const finished = log.finished?.lap === t.lap - 1 ? log.finished : null;
  return withoutAbsent({
    ...lap,
    // A lap whose ticks were not followed (its time came with the counter unchanged) has only this one.
    pitted: finished ? finished.pitted : onPitRoad(t),
    fuelUsed: fuelUsedDuring(log, t.lap - 1),
    // The same moment as the lap's completion: a second reading of the clock could differ by a millisecond.
    metadata: JSON.stringify({ source: "sim-bridge", recordedAt: lap.completedAt }),
  });
}
