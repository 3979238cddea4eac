// The drivers page's tables: the order of the tag buttons, the incident severities, the tag and
// sort choices of the list, the quick-filter chips, and the list filter they make.

import { TAG_COLOURS, type DriverTag, type TagClasses } from "../store/driverTags";
import type { Driver, DriverFilter, IncidentSeverity } from "../store/types";

export const DRIVER_TAG_ORDER: readonly DriverTag[] = ["clean", "fair", "aggressive", "dangerous", "dirty", "pro", "friend", "blocked", "unknown"];

export const INCIDENT_SEVERITIES: Readonly<Record<IncidentSeverity, { label: string; classes: TagClasses }>> = Object.freeze({
  minor: { label: "Minor", classes: TAG_COLOURS.blue },
  moderate: { label: "Moderate", classes: TAG_COLOURS.yellow },
  major: { label: "Major", classes: TAG_COLOURS.orange },
  critical: { label: "Critical", classes: TAG_COLOURS.red },
});

export type TagChoice = "all" | DriverTag;

// `fair` and `blocked` have no choice of their own: those drivers are listed under "All Drivers".
export const DRIVER_TAG_FILTER_OPTIONS: ReadonlyArray<{ value: TagChoice; label: string }> = [
  { value: "all", label: "All Drivers" },
  { value: "dangerous", label: "Dangerous" },
  { value: "dirty", label: "Dirty" },
  { value: "aggressive", label: "Aggressive" },
  { value: "clean", label: "Clean" },
  { value: "pro", label: "Pro" },
  { value: "friend", label: "Friends" },
  { value: "unknown", label: "Unknown" },
];

export type DriverSort = "last_seen" | "races_together" | "incident_count" | "name";

export const DRIVER_SORT_OPTIONS: ReadonlyArray<{ value: DriverSort; label: string }> = [
  { value: "last_seen", label: "Last Seen" },
  { value: "races_together", label: "Races Together" },
  { value: "incident_count", label: "Incidents" },
  { value: "name", label: "Name" },
];

export const QUICK_FILTER_TAGS = ["dangerous", "dirty", "clean", "friend"] as const satisfies readonly DriverTag[];
export type QuickFilterTag = (typeof QUICK_FILTER_TAGS)[number];

export interface DriverChoices {
  tag: TagChoice;
  search: string;
  sortBy: DriverSort;
  sortDesc: boolean;
}

/** The list filter of the page's choices; every keystroke in the search makes a new one. */
export function driverListFilter({ tag, search, sortBy, sortDesc }: DriverChoices): DriverFilter {
  const filter: DriverFilter = {};
  if (tag !== "all") filter.tag = tag;
  if (search !== "") filter.nameSearch = search;
  filter.sortBy = sortBy;
  filter.sortDesc = sortDesc;
  return filter;
}

/** The drivers per chip tag among those loaded so far (so after the filter in force). */
export function tagCounts(drivers: readonly Pick<Driver, "tag">[]): Record<QuickFilterTag, number> {
  const counts: Record<QuickFilterTag, number> = { dangerous: 0, dirty: 0, clean: 0, friend: 0 };
  for (const { tag } of drivers) if (Object.hasOwn(counts, tag)) counts[tag as QuickFilterTag] += 1;
  return counts;
}
