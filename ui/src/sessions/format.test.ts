// Dates show in the local zone. The cases are Berlin's, the suite's zone: each is chosen so that a
// time read or shown in UTC, or with a fixed offset across the change to summer time, shows
// another date or hour.

import { describe, expect, it } from "vitest";
import { formatClockTime, formatDate, formatDateTime, formatDuration, formatRelativeDate, formatShortDate, sessionDurationMs } from "./format";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
// Intl puts a narrow no-break space before AM and PM.
const plain = (text: string) => text.replace(/\u202f/g, " ");

describe("formatDuration", () => {
  it.each([
    [0, "0m"],
    [59_999, "0m"],
    [MIN, "1m"],
    [59 * MIN + 59_000, "59m"],
    [HOUR, "1h 0m"],
    [HOUR + 5 * MIN, "1h 5m"],
    [26 * HOUR + 59 * MIN + 59_999, "26h 59m"],
    [-5 * MIN, "0m"],
    [Number.NaN, "0m"],
  ])("%d ms is %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("a session's duration", () => {
  const now = Date.parse("2026-12-16T12:00:00Z");
  it.each([
    ["ended", { startedAt: "2026-12-16T10:00:00.000Z", endedAt: "2026-12-16T11:05:30.000Z" }, HOUR + 5 * MIN + 30_000],
    ["ended, the store's own form", { startedAt: "2026-12-16T10:00:00.000Z", endedAt: "2026-12-16T11:00:00+00:00" }, HOUR],
    ["ended, SQLite's zone-less UTC text", { startedAt: "2026-12-16 10:00:00", endedAt: "2026-12-16 10:30:00" }, 30 * MIN],
    ["running: up to now", { startedAt: "2026-12-16T11:15:00.000Z", endedAt: null }, 45 * MIN],
    ["running, without the key", { startedAt: "2026-12-16T11:15:00.000Z" }, 45 * MIN],
    ["an end before the start", { startedAt: "2026-12-16T11:00:00.000Z", endedAt: "2026-12-16T10:00:00.000Z" }, 0],
    ["a start that names no time", { startedAt: "yesterday", endedAt: "2026-12-16T10:00:00.000Z" }, 0],
  ])("%s", (_, session, ms) => {
    expect(sessionDurationMs(session, now)).toBe(ms);
  });
});

describe("dates in Berlin's zone, en-US", () => {
  it.each([
    // Just before midnight in UTC, just after it in Berlin (UTC+1 in winter).
    ["ISO with Z", "2025-03-07T23:05:00.000Z", "Mar 8, 2025", "Mar 8", "12:05 AM"],
    ["RFC 3339 with an offset", "2025-03-07T23:05:00+00:00", "Mar 8, 2025", "Mar 8", "12:05 AM"],
    ["SQLite's zone-less text, which is UTC", "2025-03-07 23:05:00", "Mar 8, 2025", "Mar 8", "12:05 AM"],
    // Summer time: UTC+2.
    ["in summer time", "2025-07-07T22:30:00.000Z", "Jul 8, 2025", "Jul 8", "12:30 AM"],
    // The clocks went from 02:00 to 03:00 at 01:00 UTC: with winter's offset this would read 02:30.
    ["just after the change to summer time", "2025-03-30T01:30:00.000Z", "Mar 30, 2025", "Mar 30", "03:30 AM"],
  ])("%s", (_, text, date, shortDate, clock) => {
    expect(formatDate(text)).toBe(date);
    expect(formatShortDate(text)).toBe(shortDate);
    expect(plain(formatClockTime(text))).toBe(clock);
    expect(plain(formatDateTime(text))).toBe(`${date}, ${clock}`);
  });

  it.each([null, undefined, "", "not a time"])("%j shows as -- (never Invalid Date)", (text) => {
    for (const format of [formatDate, formatShortDate, formatClockTime, formatDateTime]) expect(format(text)).toBe("--");
  });
});

describe("formatRelativeDate", () => {
  const now = Date.parse("2026-12-16T20:00:00Z");
  it.each([
    [0, "Today"],
    [1, "Yesterday"],
    [6, "6 days ago"],
    [7, "1 weeks ago"],
    [29, "4 weeks ago"],
    [30, "1 months ago"],
    [364, "12 months ago"],
    [365, "1 years ago"],
    [800, "2 years ago"],
    [-2, "Today"],
  ])("%d days back is %s", (days, text) => {
    expect(formatRelativeDate(now - days * DAY, now)).toBe(text);
  });

  // Days are dates on Berlin's calendar, not periods of 24 hours.
  const berlin = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).getTime();
  it.each([
    ["just after midnight", berlin(2026, 12, 16, 21), berlin(2026, 12, 16, 0, 30), "Today"],
    ["late last night, less than a day ago", berlin(2026, 12, 16, 21), berlin(2026, 12, 15, 23, 30), "Yesterday"],
    ["two evenings ago, later in the day than now", berlin(2026, 12, 16, 21), berlin(2026, 12, 14, 21, 30), "2 days ago"],
    ["a week ago across the change to summer time (167 hours)", berlin(2026, 3, 30, 12), berlin(2026, 3, 23, 12), "1 weeks ago"],
  ])("in Berlin, %s", (_, at, instant, text) => {
    expect(formatRelativeDate(instant, at)).toBe(text);
  });

  it("reads SQLite's zone-less text as UTC", () => {
    // 00:30 today in Berlin; read as Berlin's own time it would be last night.
    expect(formatRelativeDate("2026-12-15 23:30:00", now)).toBe("Today");
    expect(formatRelativeDate(null, now)).toBe("--");
  });
});
