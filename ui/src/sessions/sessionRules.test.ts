import { describe, expect, it } from "vitest";
import type { LapRecord } from "../store/types";
import { averageValidLap, hasSectors } from "./SessionDetail";
import { isLiveSession, sessionActions } from "./sessionRules";

const ENDED = "2026-12-16T11:00:00.000Z";
const ARCHIVED = "2026-12-16T12:00:00+00:00";

describe("what may be done with a session", () => {
  it.each([
    ["ended", { id: "s", endedAt: ENDED, archivedAt: null }, "tracked", false, ["archive"]],
    ["ended and archived", { id: "s", endedAt: ENDED, archivedAt: ARCHIVED }, null, false, ["restore", "delete"]],
    ["being recorded", { id: "s", endedAt: null, archivedAt: null }, "s", true, []],
    ["being recorded, the end left out", { id: "s" }, "s", true, []],
    // Left open by an earlier run: nothing records it, so it is not live and not stuck.
    ["open but not the tracked one", { id: "s", endedAt: null, archivedAt: null }, "other", false, ["archive"]],
    ["open with nothing tracked", { id: "s", endedAt: null, archivedAt: null }, null, false, ["archive"]],
    ["open, archived, not tracked", { id: "s", endedAt: null, archivedAt: ARCHIVED }, undefined, false, ["restore", "delete"]],
    ["the tracked id, but ended", { id: "s", endedAt: ENDED, archivedAt: null }, "s", false, ["archive"]],
  ] as const)("%s", (_, session, tracked, live, actions) => {
    expect(isLiveSession(session, tracked)).toBe(live);
    expect(sessionActions(session, tracked)).toEqual(actions);
  });
});

const lap = (over: Partial<LapRecord>): LapRecord => ({ id: "l", sessionId: "s", lapNumber: 1, isValid: true, pitted: false, ...over });

describe("the detail's lap figures", () => {
  it.each<[string, LapRecord[], number | null]>([
    ["the mean of the valid laps", [lap({ lapTime: 90 }), lap({ lapTime: 92 }), lap({ lapTime: 200, isValid: false })], 91],
    ["a valid lap without a time counts 0", [lap({ lapTime: 90 }), lap({ lapTime: null })], 45],
    ["no valid lap", [lap({ lapTime: 90, isValid: false })], null],
    ["no lap", [], null],
    ["a mean of 0", [lap({ lapTime: 0 })], null],
  ])("average: %s", (_, laps, mean) => {
    expect(averageValidLap(laps)).toBe(mean);
  });

  it.each<[string, LapRecord[], boolean]>([
    ["none given", [lap({}), lap({ sector1: null })], false],
    ["one sector of one lap", [lap({}), lap({ sector2: 31.2 })], true],
    ["a sector of 0 is still given", [lap({ sector3: 0 })], true],
  ])("sectors: %s", (_, laps, shown) => {
    expect(hasSectors(laps)).toBe(shown);
  });
});
