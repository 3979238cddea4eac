// The nine reputation tags of drivers met, with their labels, icons and colours. Every colour
// class is written out in full so that the style sheet generator finds it.

import type * as Store from "../../generated/store";
import { Ban, CircleHelp, OctagonAlert, ShieldCheck, Skull, TriangleAlert, Trophy, Users, type LucideIcon } from "lucide-react";

export const DRIVER_TAG_NAMES = [
  "unknown",
  "clean",
  "fair",
  "aggressive",
  "dangerous",
  "dirty",
  "pro",
  "friend",
  "blocked",
] as const satisfies readonly Store.DriverTag[];

/** The store's own tags: every one has its icon and entry below. */
export type DriverTag = Store.DriverTag;

export type TagColour = "gray" | "green" | "blue" | "yellow" | "orange" | "red" | "purple" | "slate";

/** The classes of one colour in each role it plays. */
export interface TagClasses {
  /** A faint tile background: the 500 shade at 10 %. */
  tile: string;
  /** Icon and text: the 400 shade. */
  text: string;
  /** A selection outline: the 500 shade at 50 %. */
  outline: string;
  /** A badge: the 500 shade at 20 % behind text in the 400 shade. */
  badge: string;
  /** A small dot in the tag's colour. */
  dot: string;
}

export const TAG_COLOURS: Readonly<Record<TagColour, TagClasses>> = Object.freeze({
  gray: { tile: "bg-gray-500/10", text: "text-gray-400", outline: "border-gray-500/50", badge: "bg-gray-500/20 text-gray-400", dot: "bg-gray-400" },
  green: { tile: "bg-green-500/10", text: "text-green-400", outline: "border-green-500/50", badge: "bg-green-500/20 text-green-400", dot: "bg-green-400" },
  blue: { tile: "bg-blue-500/10", text: "text-blue-400", outline: "border-blue-500/50", badge: "bg-blue-500/20 text-blue-400", dot: "bg-blue-400" },
  yellow: {
    tile: "bg-yellow-500/10",
    text: "text-yellow-400",
    outline: "border-yellow-500/50",
    badge: "bg-yellow-500/20 text-yellow-400",
    dot: "bg-yellow-400",
  },
  orange: {
    tile: "bg-orange-500/10",
    text: "text-orange-400",
    outline: "border-orange-500/50",
    badge: "bg-orange-500/20 text-orange-400",
    dot: "bg-orange-400",
  },
  red: { tile: "bg-red-500/10", text: "text-red-400", outline: "border-red-500/50", badge: "bg-red-500/20 text-red-400", dot: "bg-red-400" },
  purple: {
    tile: "bg-purple-500/10",
    text: "text-purple-400",
    outline: "border-purple-500/50",
    badge: "bg-purple-500/20 text-purple-400",
    dot: "bg-purple-400",
  },
  slate: { tile: "bg-slate-500/10", text: "text-slate-400", outline: "border-slate-500/50", badge: "bg-slate-500/20 text-slate-400", dot: "bg-slate-400" },
});

export interface DriverTagEntry {
  tag: DriverTag;
  label: string;
  colour: TagColour;
  classes: TagClasses;
  icon: LucideIcon;
  description: string;
}

export const DRIVER_TAG_ICONS: Readonly<Record<DriverTag, LucideIcon>> = Object.freeze({
  unknown: CircleHelp,
  clean: ShieldCheck,
  fair: ShieldCheck,
  aggressive: TriangleAlert,
  dangerous: OctagonAlert,
  dirty: Skull,
  pro: Trophy,
  friend: Users,
  blocked: Ban,
});

const entry = (tag: DriverTag, label: string, colour: TagColour, description: string): DriverTagEntry => ({
  tag,
  label,
  colour,
  classes: TAG_COLOURS[colour],
  icon: DRIVER_TAG_ICONS[tag],
  description,
});

export const DRIVER_TAGS: Readonly<Record<DriverTag, DriverTagEntry>> = Object.freeze({
  unknown: entry("unknown", "Unknown", "gray", "No rating yet"),
  clean: entry("clean", "Clean", "green", "Clean and respectful racer"),
  fair: entry("fair", "Fair", "blue", "Generally clean driver"),
  aggressive: entry("aggressive", "Aggressive", "yellow", "Aggressive but within rules"),
  dangerous: entry("dangerous", "Dangerous", "orange", "Causes incidents - be careful"),
  dirty: entry("dirty", "Dirty", "red", "Known for dirty driving"),
  pro: entry("pro", "Pro", "purple", "Fast driver, good to learn from"),
  friend: entry("friend", "Friend", "blue", "Friend or teammate"),
  blocked: entry("blocked", "Blocked", "slate", "Blocked driver"),
});

export function isDriverTag(name: unknown): name is DriverTag {
  return typeof name === "string" && Object.hasOwn(DRIVER_TAGS, name);
}

/** The entry of a tag; a name outside the nine reads as "unknown". */
export const driverTagEntry = (tag: string): DriverTagEntry => (isDriverTag(tag) ? DRIVER_TAGS[tag] : DRIVER_TAGS.unknown);
