// What a lap used, as the log keeps it from one reading to the next; the record a lap is stored
// as; when a counter going back is a new drive.
import { describe, expect, it } from "vitest";
import { fuelUsedDuring, initialLapLog, lapRecord, lapWatchFrom, restartsDrive, updateLapLog, type LapLog } from "./laps";
import type { SimTelemetry } from "./types";

type Reading = { lap: number; fuelLiters: number | null; onPitRoad?: boolean };

function logOf(readings: Reading[]): LapLog {
  return readings.reduce<LapLog>((log, r) => updateLapLog(log, { onPitRoad: false, inPits: false, ...r }), initialLapLog());
}

describe("the lap log", () => {
  it.each<[string, Reading[], number, number | undefined]>([
    [
      "a lap whose start was seen",
      [
        { lap: 3, fuelLiters: 40 },
        { lap: 4, fuelLiters: 37.5 },
        { lap: 5, fuelLiters: 35.25 },
      ],
      4,
      2.25,
    ],
    [
      "the lap the log began in",
      [
        { lap: 3, fuelLiters: 40 },
        { lap: 4, fuelLiters: 37.5 },
      ],
      3,
      undefined,
    ],
    // The counter jumped from 4 to 6: what lap 4 used is not what lap 4 and 5 used together.
    [
      "a lap the counter jumped past",
      [
        { lap: 3, fuelLiters: 40 },
        { lap: 4, fuelLiters: 37.5 },
        { lap: 6, fuelLiters: 32.5 },
      ],
      4,
      undefined,
    ],
    [
      "a lap refuelled",
      [
        { lap: 3, fuelLiters: 40 },
        { lap: 4, fuelLiters: 37.5 },
        { lap: 5, fuelLiters: 90 },
      ],
      4,
      undefined,
    ],
    [
      "a lap that ended with the level unknown",
      [
        { lap: 3, fuelLiters: 40 },
        { lap: 4, fuelLiters: 37.5 },
        { lap: 5, fuelLiters: null },
      ],
      4,
      undefined,
    ],
  ])("knows the fuel used of %s", (_, readings, lap, used) => {
    expect(fuelUsedDuring(logOf(readings), lap)).toBe(used);
  });

  it("keeps a pit stop inside a lap, and a line crossed on pit road for both laps", () => {
    const log = logOf([
      { lap: 1, fuelLiters: 40 },
      { lap: 1, fuelLiters: 40, onPitRoad: true },
      { lap: 1, fuelLiters: 60 },
      { lap: 2, fuelLiters: 58 },
    ]);
    expect(log.finished).toMatchObject({ lap: 1, pitted: true });
    expect(log.current).toMatchObject({ lap: 2, pitted: false });
    const inLap = updateLapLog(log, { lap: 3, fuelLiters: 56, onPitRoad: true, inPits: false });
    expect([inLap.finished?.pitted, inLap.current?.pitted]).toEqual([true, true]);
  });
});

const reading = (lap: number, lastLapTime: number | null, change: Partial<SimTelemetry> = {}): SimTelemetry => ({
  lap,
  lapTime: 10,
  lastLapTime,
  bestLapTime: null,
  fuelLiters: 30,
  onPitRoad: false,
  inPits: false,
  ...change,
});

describe("the lap record", () => {
  // The log's finished lap describes the lap written only when it is that lap: a time that came
  // with the counter unchanged, or after a jump, belongs to a lap whose ticks were not followed.
  it.each<[string, LapLog["finished"], number, boolean, number | undefined]>([
    ["the lap the log finished last", { lap: 4, used: 2.5, pitted: true }, 5, true, 2.5],
    ["a lap after the one the log finished", { lap: 3, used: 2, pitted: true }, 5, false, undefined],
  ])("of %s", (_, finished, counter, pitted, fuelUsed) => {
    const log: LapLog = { current: { lap: counter, fuel: 30, pitted: false }, finished };
    const lap = lapRecord("s1", reading(counter, 91.5), {}, log);
    expect([lap.lapNumber, lap.pitted, lap.fuelUsed]).toEqual([counter - 1, pitted, fuelUsed]);
  });
});

describe("a counter going back", () => {
  // Laps 1 and 2 are stored; the game showed lap 4 being driven.
  const stored = new Set([1, 2]);
  it.each<[string, SimTelemetry, boolean]>([
    ["to the lap after the last one stored, times gone: that lap would be stored twice", reading(3, null), true],
    ["to the start, times gone", reading(1, null), true],
    ["with a lap time beside it (a replay)", reading(1, 95), false],
    ["not at all", reading(4, null), false],
  ])("%s", (_, t, restarts) => {
    expect(restartsDrive(lapWatchFrom(reading(4, 93)), t, stored)).toBe(restarts);
  });

  it("to past every lap stored, or with none stored, loses nothing and starts nothing", () => {
    expect(restartsDrive(lapWatchFrom(reading(5, 93)), reading(4, null), stored)).toBe(false);
    expect(restartsDrive(lapWatchFrom(reading(2, null)), reading(1, null), new Set())).toBe(false);
  });
});
