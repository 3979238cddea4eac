import { describe, expect, it } from "vitest";
import { chooseSectors, initialSectorTracker, updateSectorTracker, type SectorTracker } from "./sectors";
import type { SimExtras, SimTelemetry } from "./types";

const telemetry = (lap: number, lastLapTime: number | null = null): SimTelemetry => ({
  lap,
  lapTime: 0,
  lastLapTime,
  bestLapTime: null,
  fuelLiters: 0,
  onPitRoad: false,
  inPits: false,
});
const ac = (currentSector: number | null, lastSectorTime?: number | null, splitTime?: number | null): SimExtras => ({
  sim: "assettoCorsa",
  currentSector,
  lastSectorTime,
  splitTime,
});

// Runs the tracker through ticks of [lap, lastLapTime, extras].
function drive(ticks: Array<[number, number | null, SimExtras]>): SectorTracker {
  return ticks.reduce((t, [lap, last, extras]) => updateSectorTracker(t, telemetry(lap, last), extras), initialSectorTracker());
}

describe("Assetto Corsa sector tracker", () => {
  it.each<[string, Array<[number, number | null, SimExtras]>, object]>([
    [
      "sectors from the last sector time, the third at the line",
      [
        [3, 90, ac(1)],
        [3, 90, ac(2, 30.1)],
        [3, 90, ac(3, 31.2)],
        [4, 91.5, ac(1, 30.2)],
      ],
      { lapNumber: 3, sector1: 30.1, sector2: 31.2, sector3: 30.2 },
    ],
    [
      "from the split when no sector time is published; the third from the lap time",
      [
        [3, 90, ac(1)],
        [3, 90, ac(2, null, 30)],
        [3, 90, ac(3, null, 61.5)],
        [4, 92, ac(1)],
      ],
      { lapNumber: 3, sector1: 30, sector2: 31.5, sector3: 30.5 },
    ],
    [
      "the third from the lap time less both sectors when there is no split either",
      [
        [3, 90, ac(1)],
        [3, 90, ac(2, 30)],
        [3, 90, ac(3, 31)],
        [4, 92, ac(1, 0, 0)],
      ],
      { lapNumber: 3, sector1: 30, sector2: 31, sector3: 31 },
    ],
    [
      "a lap joined midway has no first sector, so no third from the lap time; lap 0 closes as lap 1",
      [
        [0, null, ac(2)],
        [0, null, ac(3, 40)],
        [1, 95, ac(1)],
      ],
      { lapNumber: 1, sector1: undefined, sector2: 40, sector3: undefined },
    ],
    [
      "a sector that is not a finite number above 0 is ignored",
      [
        [3, 90, ac(1)],
        [3, 90, ac(Number.NaN, 30)],
        [3, 90, ac(-1, 30)],
        [3, 90, ac(2.7, 29)],
        [4, 90, ac(1, 31)],
      ],
      { lapNumber: 3, sector1: 29, sector2: undefined, sector3: 31 },
    ],
  ])("%s", (_, ticks, completed) => {
    expect(drive(ticks).completedLap).toEqual(completed);
  });

  it("other simulators leave it alone", () => {
    const start = initialSectorTracker();
    expect(updateSectorTracker(start, telemetry(3), { sim: "rFactor2", sector1Time: 30 })).toBe(start);
    expect(updateSectorTracker(start, telemetry(3), null)).toBe(start);
  });
});

describe("chooseSectors", () => {
  const tracked = drive([
    [3, 90, ac(1)],
    [3, 90, ac(2, 30)],
    [3, 90, ac(3, 31)],
    [4, 92, ac(1, 31)],
  ]);

  it("takes Assetto Corsa's tracked lap once, only for its own lap number", () => {
    const first = chooseSectors(tracked, 3, ac(1));
    expect(first.sectors).toEqual({ sector1: 30, sector2: 31, sector3: 31 });
    expect(chooseSectors(first.tracker, 3, ac(1)).sectors).toEqual({});
    expect(chooseSectors(tracked, 4, ac(1)).sectors).toEqual({});
  });

  it("takes the other simulators' own sector times, absent ones left out", () => {
    expect(chooseSectors(tracked, 3, { sim: "rFactor2", sector1Time: 30.5, sector2Time: null, sector3Time: 29 }).sectors).toEqual({
      sector1: 30.5,
      sector3: 29,
    });
    expect(chooseSectors(tracked, 3, null).sectors).toEqual({});
  });
});
