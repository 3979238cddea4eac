import { describe, expect, it } from "vitest";
import { formatDistance, formatLapTime, formatMinutes, guessSessionSimulator, parseStoreTime, sessionSimulatorName } from "./format";
import type { Simulator } from "./types";

describe("formatLapTime", () => {
  it.each([
    [92.345, "1:32.345"],
    [5.2, "0:05.200"],
    [0, "0:00.000"],
    // Rounded before it is split, so the carry reaches the minutes.
    [59.9996, "1:00.000"],
    [59.9994, "0:59.999"],
    [119.9999, "2:00.000"],
    [3600.5, "60:00.500"],
    [-1.5, "-0:01.500"],
    [Number.NaN, "--:--.---"],
  ])("%j s shows as %j", (seconds, text) => {
    expect(formatLapTime(seconds)).toBe(text);
  });
});

describe("formatMinutes", () => {
  it.each([
    [125, "2h 5m"],
    [45, "45m"],
    [59.6, "1h 0m"],
    [119.5, "2h 0m"],
    [0, "0m"],
    [0.4, "0m"],
  ])("%j minutes show as %j", (minutes, text) => {
    expect(formatMinutes(minutes)).toBe(text);
  });
});

describe("formatDistance", () => {
  it.each([
    [123.4, "123 km"],
    [12.34, "12.3 km"],
    [99.96, "100.0 km"],
    [100, "100 km"],
    [0, "0.0 km"],
  ])("%j km shows as %j", (km, text) => {
    expect(formatDistance(km)).toBe(text);
  });
});

describe("guessSessionSimulator", () => {
  const session = (simulator: Simulator, trackName: string, carName?: string | null) => ({ simulator, trackName, carName });

  it.each([
    [session("iRacing", "Assetto Corsa Spa"), "iRacing"],
    [session("unknown", "Imola (AC)"), "assettoCorsa"],
    [session("unknown", "Monza", "Ferrari 488 Assetto Corsa Competizione"), "assettoCorsa"],
    [session("unknown", "Monza (ACC)"), "acc"],
    [session("unknown", "Monza", "McLaren 720S GT3 Competizione"), "acc"],
    [session("unknown", "Le Mans Ultimate - Sarthe"), "leMansUltimate"],
    [session("unknown", "Portimao", "BMW M4 (rF2)"), "rFactor2"],
    [session("unknown", "Interlagos (AMS2)", null), "automobilista2"],
    [session("unknown", "iRacing Track"), "iRacing"],
    [session("unknown", "Nordschleife", "Porsche 911"), "unknown"],
  ])("%j gives %j", (record, simulator) => {
    expect(guessSessionSimulator(record)).toBe(simulator);
  });

  it("names what it guesses, Unknown when nothing matches", () => {
    expect(sessionSimulatorName(session("unknown", "Imola (AC)"))).toBe("Assetto Corsa");
    expect(sessionSimulatorName(session("unknown", "Nordschleife", "Porsche 911"))).toBe("Unknown");
    expect(sessionSimulatorName(session("beamNG", "Utah"))).toBe("BeamNG.drive");
  });
});

describe("parseStoreTime", () => {
  const utc = Date.UTC(2024, 4, 1, 10, 0, 0);
  it.each([
    // SQLite's own form has no zone: it is UTC, never the browser's local time.
    ["2024-05-01 10:00:00", utc],
    ["2024-05-01 10:00:00.250", utc + 250],
    ["2024-05-01T10:00:00", utc],
    ["2024-05-01T10:00:00.000Z", utc],
    ["2024-05-01T10:00:00+00:00", utc],
    ["2024-05-01T12:00:00.123456+02:00", utc + 123],
    ["not a time", null],
    ["", null],
    [null, null],
  ])("%j is %j", (text, ms) => {
    expect(parseStoreTime(text)).toBe(ms);
  });
});
