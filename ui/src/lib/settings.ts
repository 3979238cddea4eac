// A device's mapping as the page keeps it (camelCase), its default, and the ranges its numbers
// must stay in wherever they come from outside: web storage or a form field.

import type { ButtonOutputType, ResponseCurve, VJoyAxis } from "./types";

export interface AxisMappingEntry {
  id: string;
  label: string;
  inputByte: number;
  input16bit: boolean;
  outputAxis: VJoyAxis;
  deadzone: number;
  maxTravel: number;
  curve: ResponseCurve;
  invert: boolean;
  smoothing: number;
  lockLimit: number | null;
  enabled: boolean;
}

export interface ButtonMappingEntry {
  id: string;
  label: string;
  inputByte: number;
  inputBit: number;
  outputType: ButtonOutputType;
  outputId: number;
  inverted: boolean;
  enabled: boolean;
  /**
   * False on a mapping just added, until its byte and bit are typed or detected: it drives
   * nothing meanwhile (its byte 0 bit 0 is a placeholder, and on a device whose report id is
   * odd that bit is always set). Absent on every other mapping, stored ones included.
   */
  inputChosen?: false;
}

export interface DeviceSettings {
  deadzone: number;
  maxTravel: number;
  curve: ResponseCurve;
  invertAxis: boolean;
  outputAxis: VJoyAxis;
  axes?: AxisMappingEntry[];
  buttons?: ButtonMappingEntry[];
}

/** The mapping of a device without a profile. Copy it before changing it. */
export const defaultSettings: Readonly<DeviceSettings> = Object.freeze({
  deadzone: 0,
  maxTravel: 100,
  curve: "linear",
  invertAxis: false,
  outputAxis: "axis1",
  axes: [],
  buttons: [],
} as DeviceSettings);

export function copyDefaultSettings(): DeviceSettings {
  return { ...defaultSettings, axes: [], buttons: [] };
}

/**
 * An edit of a device's mapping: the complete new record built from the record as it stands
 * when the edit is applied, or that record itself when the edit finds nothing to change.
 */
export type SettingsEdit = (current: DeviceSettings) => DeviceSettings;

/** The native side reads reports into a 64-byte buffer, so a byte index past 63 reads nothing. */
export const MAX_REPORT_BYTES = 64;

export const RANGES = {
  percent: [0, 100],
  smoothing: [0, 1],
  byteIndex: [0, MAX_REPORT_BYTES - 1],
  bit: [0, 7],
  outputId: [0, 255],
  // A vJoy device has at most 128 buttons, numbered from 1.
  vjoyButton: [1, 128],
} as const satisfies Record<string, readonly [number, number]>;

/**
 * Puts a number into [min, max]; with `integer` it is rounded first, since the native side
 * refuses a fraction in its 8-bit fields. A text holding a number counts as that number;
 * anything else that is not a finite number becomes `min`.
 */
export function clampNumber(value: unknown, [min, max]: readonly [number, number], integer = false): number {
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n)) return min;
  const v = integer ? Math.round(n) : n;
  return Math.min(max, Math.max(min, v));
}

type Rule = readonly [range: readonly [number, number], integer: boolean];

const SETTINGS_RULES: Record<string, Rule> = {
  deadzone: [RANGES.percent, true],
  maxTravel: [RANGES.percent, true],
};
const AXIS_RULES: Record<string, Rule> = {
  inputByte: [RANGES.byteIndex, true],
  deadzone: [RANGES.percent, true],
  maxTravel: [RANGES.percent, true],
  smoothing: [RANGES.smoothing, false],
  lockLimit: [RANGES.percent, true],
};
const BUTTON_RULES: Record<string, Rule> = {
  inputByte: [RANGES.byteIndex, true],
  inputBit: [RANGES.bit, true],
  outputId: [RANGES.outputId, true],
};

// Only numbers are touched: a missing field stays missing and a lock limit of null stays null.
function clampFields<T extends object>(record: T, rules: Record<string, Rule>): T {
  if (!record || typeof record !== "object") return record;
  const out = { ...record } as Record<string, unknown>;
  for (const [key, [range, integer]] of Object.entries(rules)) {
    if (typeof out[key] === "number") out[key] = clampNumber(out[key], range, integer);
  }
  return out as T;
}

export const clampAxisEntry = (entry: AxisMappingEntry) => clampFields(entry, AXIS_RULES);
export const clampButtonEntry = (entry: ButtonMappingEntry) => clampFields(entry, BUTTON_RULES);

export function clampDeviceSettings(settings: DeviceSettings): DeviceSettings {
  if (!settings || typeof settings !== "object") return settings;
  const out = clampFields(settings, SETTINGS_RULES);
  if (Array.isArray(settings.axes)) out.axes = settings.axes.map(clampAxisEntry);
  if (Array.isArray(settings.buttons)) out.buttons = settings.buttons.map(clampButtonEntry);
  return out;
}
