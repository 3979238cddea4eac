// When a lap has been completed, how much fuel it used, and the record it is stored as.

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

/** The lap counter and last lap time of one tick. */
export interface LapSnapshot {
  lap: number;
  lastLapTime: number | null;
}

export const lapSnapshotOf = (t: SimTelemetry): LapSnapshot => ({ lap: t.lap, lastLapTime: t.lastLapTime ?? null });

/** Names one completed lap as the telemetry shows it; none before the first lap time. */
export const lapKeyOf = (t: SimTelemetry): string | null => (t.lastLapTime == null ? null : `${t.lap}:${t.lastLapTime}`);

const lapTime = (value: number | null | undefined) => (value != null && Number.isFinite(value) && value > 0 ? value : null);

/**
 * The telemetry as tracking reads it. Simulators publish a last or best lap time of 0 or -1
 * before there is one (iRacing's out lap, say): that is no lap time, and must neither be
 * written as a lap nor count as driving.
 */
export function readTelemetry(t: SimTelemetry): SimTelemetry {
  return { ...t, lastLapTime: lapTime(t.lastLapTime), bestLapTime: lapTime(t.bestLapTime) };
}

/**
 * Whether this tick shows a lap that was not written yet. A lap is known by its time: a lap
 * counter that moves on while the last lap time stays the previous lap's (simulators update the
 * time a moment after the line) closes nothing yet; the lap is written once its time arrives.
 */
export function completesLap(t: SimTelemetry, previous: LapSnapshot | null, lastRecordedKey: string | null): boolean {
  const key = lapKeyOf(t);
  if (key === null || previous === null || key === lastRecordedKey) return false;
  return t.lastLapTime !== previous.lastLapTime;
}

/**
 * Fuel at the start of the lap being driven and the fuel the previous lap used. A lap whose
 * start the tracker did not see (the session began during it, a read failed at the line, the
 * counter jumped) has no known use.
 */
export interface FuelTracker {
  lapStart: { lap: number; fuel: number | null } | null;
  finished: { lap: number; used: number | null } | null;
}

export const initialFuelTracker = (): FuelTracker => ({ lapStart: null, finished: null });

/** The tracker after a tick whose telemetry was read; `fuel` is null (or missing) when the level is unknown. */
export function updateFuelTracker(tracker: FuelTracker, lap: number, fuel: number | null | undefined): FuelTracker {
  const known = fuel != null && Number.isFinite(fuel) ? fuel : null;
  if (tracker.lapStart === null) return { lapStart: { lap, fuel: null }, finished: null };
  if (lap === tracker.lapStart.lap) return tracker;
  const start = tracker.lapStart;
  const used = lap === start.lap + 1 && start.fuel !== null && known !== null ? start.fuel - known : null;
  return { lapStart: { lap, fuel: known }, finished: { lap: start.lap, used } };
}

/** Litres used during the lap the counter showed as `lap`, when known and not negative (a refuel). */
export function fuelUsedDuring(tracker: FuelTracker, lap: number): number | undefined {
  const f = tracker.finished;
  return f !== null && f.lap === lap && f.used !== null && f.used >= 0 ? f.used : undefined;
}

/** The store's record of the lap the telemetry shows completed, with its sectors and, when known, its fuel. */
export function lapRecord(sessionId: string, t: SimTelemetry, sectors: Sectors, fuel: FuelTracker): LapRecord {
  const lap = createLapRecord(sessionId, completedLapNumber(t.lap), t.lastLapTime, { ...sectors, isValid: true });
  return withoutAbsent({
    ...lap,
    pitted: t.inPits || t.onPitRoad,
    fuelUsed: fuelUsedDuring(fuel, t.lap - 1),
    // The same moment as the lap's completion: a second reading of the clock could differ by a millisecond.
    metadata: JSON.stringify({ source: "sim-bridge", recordedAt: lap.completedAt }),
  });
}
