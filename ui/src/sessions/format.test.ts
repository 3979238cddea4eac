// Dates show in the local zone; a zone far from UTC makes a time read in the wrong zone visible.
process.env.TZ = "America/Los_Angeles";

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

describe("dates in the local zone, en-US", () => {
  // 2025-03-08 05:05 UTC is the evening of March 7 in Los Angeles (UTC-8).
  it.each([
    ["ISO with Z", "2025-03-08T05:05:00.000Z"],
    ["RFC 3339 with an offset", "2025-03-08T05:05:00+00:00"],
    ["SQLite's zone-less text, which is UTC", "2025-03-08 05:05:00"],
  ])("%s", (_, text) => {
    expect(formatDate(text)).toBe("Mar 7, 2025");
    expect(formatShortDate(text)).toBe("Mar 7");
    expect(plain(formatClockTime(text))).toBe("09:05 PM");
    expect(plain(formatDateTime(text))).toBe("Mar 7, 2025, 09:05 PM");
  });

  it.each([null, undefined, "", "not a time"])("%j shows as -- (never Invalid Date)", (text) => {
    for (const format of [formatDate, formatShortDate, formatClockTime, formatDateTime]) expect(format(text)).toBe("--");
  });
});

describe("formatRelativeDate", () => {
  const now = Date.parse("2026-12-16T20:00:00Z");
  it.each([
    [0, "Today"],
    [0.99, "Today"],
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

  it("reads SQLite's zone-less text as UTC", () => {
    // As local time this would be eight hours later, so less than a day ago.
    expect(formatRelativeDate("2026-12-15 19:00:00", now)).toBe("Yesterday");
    expect(formatRelativeDate(null, now)).toBe("--");
  });
});
