// What a lap used, as the log keeps it from one reading to the next.
import { describe, expect, it } from "vitest";
import { fuelUsedDuring, initialLapLog, updateLapLog, type LapLog } from "./laps";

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
