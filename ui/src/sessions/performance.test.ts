import { describe, expect, it } from "vitest";
import type { SimulatorUsage } from "../store/types";
import { barWidthPct, recentSessionMinutes, simulatorBreakdown } from "./performance";

const usage = (simulator: SimulatorUsage["simulator"], minutes: number, laps = 0): SimulatorUsage => ({ simulator, sessions: 1, minutes, laps });

describe("the simulator breakdown", () => {
  it.each<[string, SimulatorUsage[], number, Array<[string, number]>]>([
    [
      "sorted by minutes, most first, with shares of the total",
      [usage("acc", 30), usage("iRacing", 90)],
      120,
      [
        ["iRacing", 75],
        ["acc", 25],
      ],
    ],
    [
      "equal minutes keep the store's order",
      [usage("rFactor2", 10), usage("acc", 10), usage("iRacing", 10)],
      30,
      [
        ["rFactor2", 100 / 3],
        ["acc", 100 / 3],
        ["iRacing", 100 / 3],
      ],
    ],
    [
      "only the five with the most minutes",
      [usage("acc", 1), usage("iRacing", 6), usage("rFactor2", 5), usage("beamNG", 4), usage("raceRoom", 3), usage("ets2", 2)],
      21,
      [
        ["iRacing", (6 / 21) * 100],
        ["rFactor2", (5 / 21) * 100],
        ["beamNG", (4 / 21) * 100],
        ["raceRoom", (3 / 21) * 100],
        ["ets2", (2 / 21) * 100],
      ],
    ],
    ["a total below one minute counts as one", [usage("acc", 0.5)], 0.5, [["acc", 50]]],
    ["nothing driven", [], 0, []],
  ])("%s", (_, bySimulator, total, rows) => {
    const breakdown = simulatorBreakdown(bySimulator, total);
    expect(breakdown.map((r) => r.simulator)).toEqual(rows.map(([s]) => s));
    breakdown.forEach((row, i) => expect(row.share).toBeCloseTo(rows[i][1], 10));
  });

  it("leaves the store's list as it was", () => {
    const bySimulator = [usage("acc", 1), usage("iRacing", 2)];
    simulatorBreakdown(bySimulator, 3);
    expect(bySimulator.map((u) => u.simulator)).toEqual(["acc", "iRacing"]);
  });

  it("shares of every simulator add up to 100 % when the total is at least a minute", () => {
    const bySimulator = [usage("acc", 61.5), usage("iRacing", 12.25), usage("rFactor2", 0.25)];
    const sum = simulatorBreakdown(bySimulator, 74).reduce((s, r) => s + r.share, 0);
    expect(sum).toBeCloseTo(100, 10);
  });

  it.each([
    [0, 4],
    [1.5, 4],
    [4, 4],
    [37.5, 37.5],
    [100, 100],
    [140, 100],
  ])("a share of %d %% draws a bar %d %% wide", (share, width) => {
    expect(barWidthPct(share)).toBe(width);
  });
});

describe("a recent session's minutes", () => {
  it.each([
    ["ended", { startedAt: "2026-12-16T10:00:00.000Z", endedAt: "2026-12-16T10:45:30.000Z" }, 45.5],
    ["running", { startedAt: "2026-12-16T10:00:00.000Z", endedAt: null }, 0],
    ["an end before its start", { startedAt: "2026-12-16T10:00:00.000Z", endedAt: "2026-12-16T09:00:00.000Z" }, 0],
    ["the store's zone-less text", { startedAt: "2026-12-16T10:00:00.000Z", endedAt: "2026-12-16 10:30:00" }, 30],
  ])("%s", (_, session, minutes) => {
    expect(recentSessionMinutes(session)).toBe(minutes);
  });
});
