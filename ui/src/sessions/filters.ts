// The session list's choices (simulator, period, view) and the store filter they make. The
// periods are bounds on the local clock, sent as UTC instants: the store compares them with the
// start times it holds, which are UTC texts of the same form.

import type { LucideIcon } from "lucide-react";
import { Car, Flag, Gamepad2, Gauge, Mountain, Trophy, Truck, Wrench } from "lucide-react";
import type { SessionFilter, Simulator } from "../store/types";

export type PeriodRule = "today" | "thisWeek" | "thisMonth" | "last7Days" | "last30Days";

/** Each rule gives the `after` bound of the instant `now` (default: the current time). */
export const PERIOD_FILTERS: Readonly<Record<PeriodRule, (now?: Date) => string>> = Object.freeze({
  today: (now = new Date()) => localMidnight(now, 0).toISOString(),
  // getDay() is 0 on Sunday, so a Sunday starts its own week.
  thisWeek: (now = new Date()) => localMidnight(now, -now.getDay()).toISOString(),
  thisMonth: (now = new Date()) => new Date(now.getFullYear(), now.getMonth(), 1).toISOString(),
  last7Days: (now = new Date()) => daysBefore(now, 7).toISOString(),
  last30Days: (now = new Date()) => daysBefore(now, 30).toISOString(),
});

/** Local midnight `days` days from the date of `now` (calendar days, whatever the clock changes). */
function localMidnight(now: Date, days: number): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
}

/** `days` calendar days before `now`, with the local time of day kept. */
function daysBefore(now: Date, days: number): Date {
  const then = new Date(now);
  then.setDate(then.getDate() - days);
  return then;
}

export type Period = "all" | "today" | "week" | "month";

export const PERIOD_OPTIONS: ReadonlyArray<{ value: Period; label: string; rule: PeriodRule | null }> = [
  { value: "all", label: "All Time", rule: null },
  { value: "today", label: "Today", rule: "today" },
  { value: "week", label: "This Week", rule: "thisWeek" },
  { value: "month", label: "This Month", rule: "thisMonth" },
];

export type SessionView = "active" | "archived";

export const VIEW_OPTIONS: ReadonlyArray<{ value: SessionView; label: string }> = [
  { value: "active", label: "Active" },
  { value: "archived", label: "Archived" },
];

// The store's other simulators have no choice of their own: they are listed under "All Sims".
export const SIMULATOR_FILTER_OPTIONS: ReadonlyArray<{ label: string; value: Simulator | null }> = [
  { label: "All Sims", value: null },
  { label: "iRacing", value: "iRacing" },
  { label: "ACC", value: "acc" },
  { label: "Assetto Corsa", value: "assettoCorsa" },
  { label: "Le Mans Ultimate", value: "leMansUltimate" },
  { label: "rFactor 2", value: "rFactor2" },
  { label: "AMS2", value: "automobilista2" },
  { label: "BeamNG.drive", value: "beamNG" },
];

const SIMULATOR_ICONS: Readonly<Record<Simulator, LucideIcon>> = Object.freeze({
  iRacing: Gauge,
  acc: Flag,
  assettoCorsa: Car,
  leMansUltimate: Trophy,
  rFactor2: Wrench,
  automobilista2: Flag,
  beamNG: Car,
  dirtRally2: Mountain,
  raceRoom: Gamepad2,
  ets2: Truck,
  ats: Truck,
  unknown: Gamepad2,
});

/** The icon of a simulator as `guessSessionSimulator` names it; any other name shows a game pad. */
export const simulatorIcon = (simulator: string): LucideIcon =>
  Object.hasOwn(SIMULATOR_ICONS, simulator) ? SIMULATOR_ICONS[simulator as Simulator] : Gamepad2;

export interface SessionChoices {
  simulator: Simulator | null;
  period: Period;
  view: SessionView;
}

/**
 * The list filter of the page's choices at `now`. Built on every drawing, so "Today" and the
 * others move on by themselves once the local date changes; `archivedOnly` is always sent.
 */
export function sessionListFilter({ simulator, period, view }: SessionChoices, now: Date = new Date()): SessionFilter {
  const filter: SessionFilter = {};
  if (simulator !== null) filter.simulator = simulator;
  const rule = PERIOD_OPTIONS.find((o) => o.value === period)?.rule ?? null;
  if (rule !== null) filter.after = PERIOD_FILTERS[rule](now);
  filter.archivedOnly = view === "archived";
  return filter;
}
