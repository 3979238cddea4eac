// How the session and driver pages show times: durations, en-US dates in the local time zone and
// relative days. Every time text goes through the store's one reader, so SQLite's zone-less texts
// count as UTC and a text that names no instant shows as "--", never as "Invalid Date".

import { parseStoreTime } from "../store/format";
import type { DrivingSession } from "../store/types";

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
const DAY_MS = 86_400_000;

/** "1h 5m", or minutes alone below an hour ("59m", "0m"). A negative duration counts as none. */
export function formatDuration(ms: number): string {
  const d = Number.isFinite(ms) && ms > 0 ? ms : 0;
  const hours = Math.floor(d / HOUR_MS);
  const minutes = Math.floor((d % HOUR_MS) / MINUTE_MS);
  return hours > 0 ? `${hours}h ${minutes}m` : `${minutes}m`;
}

/**
 * Milliseconds from the session's start to its end, or to `now` while it has none. A start that
 * cannot be read gives 0, as does an end before the start.
 */
export function sessionDurationMs(session: Pick<DrivingSession, "startedAt" | "endedAt">, now: number): number {
  const start = parseStoreTime(session.startedAt);
  if (start === null) return 0;
  const end = parseStoreTime(session.endedAt) ?? now;
  return Math.max(0, end - start);
}

const UNREADABLE = "--";

// Each form makes its formatter once, at its first use: toLocaleString builds a new one at every
// call, which a long history list paid four times per card.
function formatter(options: Intl.DateTimeFormatOptions) {
  let made: Intl.DateTimeFormat | null = null;
  return (text: string | null | undefined): string => {
    const ms = parseStoreTime(text);
    if (ms === null) return UNREADABLE;
    made ??= new Intl.DateTimeFormat("en-US", options);
    return made.format(ms);
  };
}

/** "Mar 7, 2025" in local time. */
export const formatDate = formatter({ month: "short", day: "numeric", year: "numeric" });

/** "Mar 7" in local time: a session card's start date. */
export const formatShortDate = formatter({ month: "short", day: "numeric" });

/** "09:05 PM" in local time: a session card's start time. */
export const formatClockTime = formatter({ hour: "2-digit", minute: "2-digit" });

/** "Mar 7, 2025, 09:05 PM" in local time: a session's start in its detail. */
export const formatDateTime = formatter({ month: "short", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" });

/** The local date of an instant, as a count of days: two dates' difference is the days between them. */
function localDay(ms: number): number {
  const at = new Date(ms);
  return Date.UTC(at.getFullYear(), at.getMonth(), at.getDate()) / DAY_MS;
}

/**
 * Days between the local dates of `instant` and `now` as "Today", "Yesterday", "3 days ago", "2
 * weeks ago", "4 months ago" or "1 years ago" (the unit word is always plural). Dates, not periods
 * of 24 hours: last night at 23:30 was yesterday, and a week is seven dates whatever the clock
 * changes. A time later than now (a clock that ran ahead) reads as today.
 */
export function formatRelativeDate(instant: string | number | null | undefined, now: number = Date.now()): string {
  const ms = typeof instant === "number" ? instant : parseStoreTime(instant);
  if (ms === null || !Number.isFinite(ms)) return UNREADABLE;
  const d = Math.max(0, localDay(now) - localDay(ms));
  if (d === 0) return "Today";
  if (d === 1) return "Yesterday";
  if (d < 7) return `${d} days ago`;
  if (d < 30) return `${Math.floor(d / 7)} weeks ago`;
  if (d < 365) return `${Math.floor(d / 30)} months ago`;
  return `${Math.floor(d / 365)} years ago`;
}
