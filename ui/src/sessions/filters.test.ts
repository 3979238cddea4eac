// The periods are local-clock bounds sent as UTC instants. The cases are Berlin's (the suite's
// zone): east of UTC with summer time, where a bound taken from the UTC date, or a day counted as
// 24 hours, is wrong.

import { describe, expect, it } from "vitest";
import { driverListFilter, tagCounts } from "./driverTables";
import { PERIOD_FILTERS, sessionListFilter, simulatorIcon, type PeriodRule } from "./filters";
import { Car, Gamepad2, Truck } from "lucide-react";

/** A local wall-clock time in Berlin. */
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);

it("runs in Berlin's zone", () => {
  expect(local(2026, 12, 16).getTimezoneOffset()).toBe(-60);
  expect(local(2026, 7, 1).getTimezoneOffset()).toBe(-120);
});

describe("PERIOD_FILTERS", () => {
  it.each<[string, PeriodRule, Date, string]>([
    ["today, mid-morning", "today", local(2026, 12, 16, 10, 30), "2026-12-15T23:00:00.000Z"],
    ["today, just after local midnight (still yesterday in UTC)", "today", local(2026, 12, 16, 0, 15), "2026-12-15T23:00:00.000Z"],
    ["today, in summer time", "today", local(2026, 7, 1, 9), "2026-06-30T22:00:00.000Z"],
    ["this week on a Sunday: that day", "thisWeek", local(2026, 12, 13, 18), "2026-12-12T23:00:00.000Z"],
    ["this week on a Saturday: six days earlier", "thisWeek", local(2026, 12, 12, 18), "2026-12-05T23:00:00.000Z"],
    ["this week on a Wednesday", "thisWeek", local(2026, 12, 16, 8), "2026-12-12T23:00:00.000Z"],
    ["this week over the change to summer time", "thisWeek", local(2026, 4, 1, 12), "2026-03-28T23:00:00.000Z"],
    ["this month", "thisMonth", local(2026, 12, 16, 10), "2026-11-30T23:00:00.000Z"],
    ["this month on its first day", "thisMonth", local(2026, 7, 1, 0, 5), "2026-06-30T22:00:00.000Z"],
    ["last 7 days keeps the time of day over the clock change", "last7Days", local(2026, 3, 31, 12), "2026-03-24T11:00:00.000Z"],
    ["last 30 days across a month end", "last30Days", local(2026, 12, 16, 10, 30), "2026-11-16T09:30:00.000Z"],
  ])("%s", (_, rule, now, after) => {
    expect(PERIOD_FILTERS[rule](now)).toBe(after);
  });
});

describe("the session list filter", () => {
  const now = local(2026, 12, 16, 10, 30);
  it.each([
    ["everything active", { simulator: null, period: "all", view: "active" }, { archivedOnly: false }],
    ["archived, all time", { simulator: null, period: "all", view: "archived" }, { archivedOnly: true }],
    [
      "one simulator today",
      { simulator: "acc", period: "today", view: "active" },
      { simulator: "acc", after: "2026-12-15T23:00:00.000Z", archivedOnly: false },
    ],
    ["this week, archived", { simulator: null, period: "week", view: "archived" }, { after: "2026-12-12T23:00:00.000Z", archivedOnly: true }],
    ["this month", { simulator: "iRacing", period: "month", view: "active" }, { simulator: "iRacing", after: "2026-11-30T23:00:00.000Z", archivedOnly: false }],
  ] as const)("%s", (_, choices, filter) => {
    const built = sessionListFilter(choices, now);
    expect(built).toEqual(filter);
    expect(built).not.toHaveProperty("includeArchived");
  });

  it("is the same text at every drawing of one day, and moves on with the local date", () => {
    const choices = { simulator: null, period: "today", view: "active" } as const;
    const key = (at: Date) => JSON.stringify(sessionListFilter(choices, at));
    expect(key(local(2026, 12, 16, 0, 1))).toBe(key(local(2026, 12, 16, 23, 59)));
    expect(key(local(2026, 12, 17, 0, 1))).not.toBe(key(local(2026, 12, 16, 23, 59)));
  });
});

describe("simulator icons", () => {
  it.each([
    ["assettoCorsa", Car],
    ["ets2", Truck],
    ["unknown", Gamepad2],
    ["notASimulator", Gamepad2],
    ["toString", Gamepad2],
  ])("%s", (simulator, icon) => {
    expect(simulatorIcon(simulator)).toBe(icon);
  });
});

describe("the driver list filter", () => {
  it.each([
    ["all drivers, no search", { tag: "all", search: "", sortBy: "last_seen", sortDesc: true }, { sortBy: "last_seen", sortDesc: true }],
    [
      "a tag and a search",
      { tag: "dirty", search: "an", sortBy: "name", sortDesc: false },
      { tag: "dirty", nameSearch: "an", sortBy: "name", sortDesc: false },
    ],
  ] as const)("%s", (_, choices, filter) => {
    expect(driverListFilter(choices)).toEqual(filter);
  });

  it("counts the chips over the loaded drivers only, ignoring tags without a chip", () => {
    const drivers = (["dangerous", "dangerous", "fair", "blocked", "friend"] as const).map((tag) => ({ tag }));
    expect(tagCounts(drivers)).toEqual({ dangerous: 2, dirty: 0, clean: 0, friend: 1 });
    expect(tagCounts([])).toEqual({ dangerous: 0, dirty: 0, clean: 0, friend: 0 });
  });
});
