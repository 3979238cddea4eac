// The figures of the performance page computed from the store's statistics and session rows.

import { parseStoreTime } from "../store/format";
import type { SessionSummary, SimulatorUsage } from "../store/types";

export interface BreakdownRow extends SimulatorUsage {
  /** The simulator's minutes as a percentage of the period's total. */
  share: number;
}

export const BREAKDOWN_ROWS = 5;
/** A bar never shrinks below this width (per cent), so a short stint stays visible. */
export const MIN_BAR_PCT = 4;

/**
 * The five simulators with the most minutes, most first (equal minutes keep the store's order),
 * each with its share of `totalMinutes` (a total below one minute counts as one).
 */
export function simulatorBreakdown(bySimulator: readonly SimulatorUsage[], totalMinutes: number): BreakdownRow[] {
  const total = Math.max(totalMinutes, 1);
  return [...bySimulator]
    .sort((a, b) => b.minutes - a.minutes)
    .slice(0, BREAKDOWN_ROWS)
    .map((usage) => ({ ...usage, share: (usage.minutes / total) * 100 }));
}

/** The filled width of a breakdown bar, in per cent of its track. */
export const barWidthPct = (share: number) => Math.min(100, Math.max(share, MIN_BAR_PCT));

/** An ended session's minutes (never below 0); a running one counts 0. */
export function recentSessionMinutes(session: Pick<SessionSummary, "startedAt" | "endedAt">): number {
  const end = parseStoreTime(session.endedAt);
  const start = parseStoreTime(session.startedAt);
  if (end === null || start === null) return 0;
  return Math.max(0, (end - start) / 60_000);
}
