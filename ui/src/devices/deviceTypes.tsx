// The eight device types with their labels, descriptions and icons, and the shifter button sets.
// Labels and descriptions read in English in every language.

import { Gamepad2, Settings } from "lucide-react";
import type { ReactElement } from "react";
import type { ButtonMappingEntry } from "../lib/settings";
import type { DeviceType } from "../lib/storage";
import { ButtonBoxIcon, DashboardIcon, HandbrakeIcon, HShifterIcon, PedalsIcon, ShifterIcon, SteeringWheelIcon, type IconProps } from "./icons";

export type { DeviceType } from "../lib/storage";

export interface DeviceTypeEntry {
  type: DeviceType;
  label: string;
  description: string;
  icon: string;
}

const entry = (type: DeviceType, label: string, description: string, icon: string): DeviceTypeEntry => ({
  type,
  label,
  description,
  icon,
});

// Insertion order is the order in which lists show the types.
export const DEVICE_TYPES: Readonly<Record<DeviceType, DeviceTypeEntry>> = Object.freeze({
  handbrake: entry("handbrake", "Handbrake", "Single-axis analog handbrake for drifting", "hand"),
  shifter: entry("shifter", "Shifter", "Sequential or H-pattern shifter", "move-vertical"),
  "h-shifter": entry("h-shifter", "H-Pattern Shifter", "Traditional H-pattern manual shifter", "git-merge"),
  "steering-wheel": entry("steering-wheel", "Steering Wheel", "Primary steering wheel base", "circle-dashed"),
  dashboard: entry("dashboard", "Dashboard / Screen", "Telemetry display or wheel dash", "monitor-play"),
  pedals: entry("pedals", "Pedals", "Throttle, brake, or clutch pedal", "footprints"),
  "button-box": entry("button-box", "Button Box", "Custom button box or control panel", "grid-3x3"),
  custom: entry("custom", "Custom Device", "Configure manually", "settings"),
});

export const DEVICE_TYPE_LIST: readonly DeviceTypeEntry[] = Object.values(DEVICE_TYPES);

/** The entry of a device's type; an absent or unknown type reads as "custom". */
export function deviceTypeEntry(type: string | undefined | null): DeviceTypeEntry {
  return type && Object.hasOwn(DEVICE_TYPES, type) ? DEVICE_TYPES[type as DeviceType] : DEVICE_TYPES.custom;
}

type IconComponent = (props: IconProps) => ReactElement;

const ICON_COMPONENTS: Record<string, IconComponent> = {
  hand: HandbrakeIcon,
  "move-vertical": ShifterIcon,
  "git-merge": HShifterIcon,
  "circle-dashed": SteeringWheelIcon,
  "monitor-play": DashboardIcon,
  footprints: PedalsIcon,
  "grid-3x3": ButtonBoxIcon,
  settings: (props) => <Settings {...props} />,
  gamepad: (props) => <Gamepad2 {...props} />,
};

function iconTable(size: number): Readonly<Record<string, ReactElement>> {
  return Object.freeze(Object.fromEntries(Object.entries(ICON_COMPONENTS).map(([name, Icon]) => [name, <Icon key={name} size={size} />])));
}

/** 20 px for the device card and the add-device dialog; 24 px for the device page's header. */
export const DEVICE_TYPE_ICONS = iconTable(20);
export const DEVICE_TYPE_ICONS_LARGE = iconTable(24);

/** The icon of an entry; a name outside the table draws the game pad. */
export function deviceTypeIcon(icon: string, large = false): ReactElement {
  const table = large ? DEVICE_TYPE_ICONS_LARGE : DEVICE_TYPE_ICONS;
  return Object.hasOwn(table, icon) ? table[icon] : table.gamepad;
}

// Byte 0 is the report id of many shifters (always 1, so bits 0 of a set read as held for ever):
// an entry presses nothing until its input is typed or detected, as a new button mapping.
const vjoyButton = (id: string, label: string, inputBit: number, outputId: number): ButtonMappingEntry => ({
  id,
  label,
  inputByte: 0,
  inputBit,
  outputType: "vjoy-button",
  outputId,
  inverted: false,
  enabled: true,
  inputChosen: false,
});

export const sequentialShifterButtons = (): ButtonMappingEntry[] => [
  vjoyButton("btn-shift-up", "Shift Up", 0, 1),
  vjoyButton("btn-shift-down", "Shift Down", 1, 2),
];

export const hPatternShifterButtons = (): ButtonMappingEntry[] => [
  vjoyButton("btn-gear-1", "Gear 1", 0, 1),
  vjoyButton("btn-gear-2", "Gear 2", 1, 2),
  vjoyButton("btn-gear-3", "Gear 3", 2, 3),
  vjoyButton("btn-gear-4", "Gear 4", 3, 4),
  vjoyButton("btn-gear-5", "Gear 5", 4, 5),
  vjoyButton("btn-gear-6", "Gear 6", 5, 6),
  vjoyButton("btn-gear-r", "Reverse", 6, 7),
];
