// The axis mapping record's options, the quick presets, the factory of a new mapping, and the
// pure rules behind the axis editor: the preview's transfer function, the raw value of the input
// byte, the header line, and the two sliders that store something other than their position.

import type { AxisMappingEntry } from "../lib/settings";
import type { ResponseCurve, VJoyAxis } from "../lib/types";

export interface Option<T extends string> {
  value: T;
  label: string;
}

export const AXIS_OPTIONS: readonly Option<VJoyAxis>[] = [
  { value: "axis1", label: "Axis 1 (X)" },
  { value: "axis2", label: "Axis 2 (Y)" },
  { value: "axis3", label: "Axis 3 (Z)" },
  { value: "axis4", label: "Axis 4 (Rx)" },
  { value: "axis5", label: "Axis 5 (Ry)" },
  { value: "axis6", label: "Axis 6 (Rz)" },
  { value: "axis7", label: "Axis 7 (Sl0)" },
  { value: "axis8", label: "Axis 8 (Sl1)" },
];

/** The curve buttons of an axis row (short labels). */
export const CURVE_OPTIONS: readonly Option<ResponseCurve>[] = [
  { value: "linear", label: "Linear" },
  { value: "exponential", label: "Expo" },
  { value: "logarithmic", label: "Log" },
  { value: "scurve", label: "S-Curve" },
];

/** The curve buttons under the single-axis chart (long labels). */
export const CHART_CURVE_OPTIONS: readonly Option<ResponseCurve>[] = [
  { value: "linear", label: "Linear" },
  { value: "exponential", label: "Exponential" },
  { value: "logarithmic", label: "Logarithmic" },
  { value: "scurve", label: "S-Curve" },
];

// Slider bounds of the editor, in percent.
export const DEADZONE_RANGE = [0, 50] as const;
export const MAX_TRAVEL_RANGE = [10, 100] as const;

export type PresetAxis = Omit<AxisMappingEntry, "id">;

export interface AxisPreset {
  id: string;
  name: string;
  description: string;
  icon: string;
  axes: readonly PresetAxis[];
}

const presetAxis = (
  label: string,
  inputByte: number,
  outputAxis: VJoyAxis,
  deadzone: number,
  maxTravel: number,
  curve: ResponseCurve,
  smoothing: number,
  lockLimit: number | null,
): PresetAxis =>
  Object.freeze({ label, inputByte, input16bit: true, outputAxis, deadzone, maxTravel, curve, invert: false, smoothing, lockLimit, enabled: true });

export const AXIS_PRESETS: readonly AxisPreset[] = Object.freeze([
  {
    id: "race",
    name: "Race",
    description: "Linear response, no smoothing — maximum precision",
    icon: "🏁",
    axes: [presetAxis("Handbrake", 11, "axis1", 2, 100, "linear", 1, null)],
  },
  {
    id: "drift",
    name: "Drift",
    description: "Exponential curve with moderate smoothing for controlled slides",
    icon: "🚗",
    axes: [presetAxis("Handbrake", 11, "axis1", 8, 85, "exponential", 0.6, null)],
  },
  {
    id: "rally",
    name: "Rally",
    description: "S-curve response with heavy smoothing for rough terrain",
    icon: "🌲",
    axes: [presetAxis("Handbrake", 11, "axis1", 5, 90, "scurve", 0.3, 80)],
  },
  {
    id: "dual-axis",
    name: "Dual Axis",
    description: "Two independent axes — handbrake + clutch on one device",
    icon: "🎯",
    axes: [presetAxis("Handbrake", 11, "axis1", 2, 100, "linear", 1, null), presetAxis("Clutch", 13, "axis2", 5, 100, "linear", 0.8, null)],
  },
]);

/** An axis mapping's id: the time it was made and its place in the list at that moment. */
export const axisId = (now: number, n: number) => `axis-${now}-${n}`;

/** A new enabled mapping for a list that already holds `n` mappings. */
export function createAxisMapping(n: number, now: number = Date.now()): AxisMappingEntry {
  return {
    id: axisId(now, n),
    label: `Axis ${n + 1}`,
    inputByte: 11,
    input16bit: true,
    outputAxis: AXIS_OPTIONS[n % AXIS_OPTIONS.length].value,
    deadzone: 0,
    maxTravel: 100,
    curve: "linear",
    invert: false,
    smoothing: 1,
    lockLimit: null,
    enabled: true,
  };
}

/**
 * The chart's preview of the transfer (0..1 in, 0..1 out). It is its own formula, not the native
 * chain's: it stretches the travel between deadzone and maximum travel onto the whole output.
 * With the maximum travel at the deadzone the output jumps to full at the deadzone; below it
 * the output stays 0.
 */
export function curveOutput(x: number, curve: ResponseCurve | string, deadzone: number, maxTravel: number): number {
  const d = deadzone / 100;
  const m = maxTravel / 100;
  if (x < d) return 0;
  const span = m - d;
  const f = Math.min(1, Math.max(0, span > 0 ? (x - d) / span : span === 0 ? 1 : 0));
  let v: number;
  switch (curve) {
    case "exponential":
      v = f * f;
      break;
    case "logarithmic":
      v = f <= 0 ? 0 : Math.sqrt(f);
      break;
    case "scurve":
      v = f * f * (3 - 2 * f);
      break;
    default:
      v = f;
  }
  return Math.min(1, v);
}

/** The value a mapping reads from the latest report; 0 while the report is too short. */
export function rawValue(rawData: readonly number[], inputByte: number, input16bit: boolean): number {
  if (!(rawData.length > inputByte)) return 0;
  const low = rawData[inputByte] ?? 0;
  if (input16bit && rawData.length > inputByte + 1) return low + 256 * (rawData[inputByte + 1] ?? 0);
  return low;
}

/** "axis2" reads "Axis 2". */
export const axisName = (axis: string) => axis.replace("axis", "Axis ");

/** "Byte 11-12 → Axis 2" for a 16-bit mapping, "Byte 3 → Axis 1" for an 8-bit one. */
export function axisSourceLine(axis: Pick<AxisMappingEntry, "inputByte" | "input16bit" | "outputAxis">): string {
  const bytes = axis.input16bit ? `${axis.inputByte}-${axis.inputByte + 1}` : `${axis.inputByte}`;
  return `Byte ${bytes} → ${axisName(axis.outputAxis)}`;
}

// Smoothing is stored as the weight of the new value (1: none); the slider shows its strength.
export const smoothingStrength = (smoothing: number) => Math.round((1 - smoothing) * 100);
/** Computed as (100 − s) / 100 so that strength 70 stores exactly 0.3. */
export const smoothingFromStrength = (strength: number) => (100 - strength) / 100;
export const smoothingText = (smoothing: number) => (smoothing >= 1 ? "Off" : `${smoothingStrength(smoothing)}%`);

// Lock limit: the slider's 0 means no limit, stored as null.
export const lockLimitPosition = (lockLimit: number | null) => lockLimit ?? 0;
export const lockLimitFromPosition = (position: number) => (position === 0 ? null : position);
export const lockLimitText = (lockLimit: number | null) => (lockLimit === null ? "Off" : `${lockLimit}%`);
