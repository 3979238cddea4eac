// The edits of the device page as pure functions: each takes the settings as they stand and
// returns a complete new record (never the old one changed), with the row to open where the
// edit opens one. Times come in as arguments, so the ids they make are known to a caller.

import { hPatternShifterButtons, sequentialShifterButtons } from "../devices/deviceTypes";
import { clampAxisEntry, clampButtonEntry, clampNumber, RANGES, type AxisMappingEntry, type ButtonMappingEntry, type DeviceSettings } from "../lib/settings";
import type { PollData } from "../lib/types";
import { axisId, createAxisMapping, DEADZONE_RANGE, MAX_TRAVEL_RANGE, type AxisPreset } from "./axes";

/** A new record and the row it opens. */
export interface Edit {
  settings: DeviceSettings;
  open: string;
}

const axesOf = (s: DeviceSettings) => s.axes ?? [];
const buttonsOf = (s: DeviceSettings) => s.buttons ?? [];

export type SingleAxisPatch = Partial<Pick<DeviceSettings, "deadzone" | "maxTravel" | "curve" | "invertAxis">>;

/** The single-axis fields replaced; the two percentages kept whole and within their sliders. */
export function updateSettings(s: DeviceSettings, patch: SingleAxisPatch): DeviceSettings {
  const next = { ...s, ...patch };
  if (patch.deadzone !== undefined) next.deadzone = clampNumber(patch.deadzone, DEADZONE_RANGE, true);
  if (patch.maxTravel !== undefined) next.maxTravel = clampNumber(patch.maxTravel, MAX_TRAVEL_RANGE, true);
  return next;
}

/** The one mapping that carries the single-axis settings over: the 16-bit value at bytes 11-12. */
export function primaryAxis(s: DeviceSettings, now: number): AxisMappingEntry {
  return {
    id: axisId(now, 0),
    label: "Primary Axis",
    inputByte: 11,
    input16bit: true,
    outputAxis: s.outputAxis,
    deadzone: s.deadzone,
    maxTravel: s.maxTravel,
    curve: s.curve,
    invert: s.invertAxis,
    smoothing: 1,
    lockLimit: null,
    enabled: true,
  };
}

export function convertToMultiAxis(s: DeviceSettings, now: number): Edit {
  const axis = primaryAxis(s, now);
  return { settings: { ...s, axes: [axis] }, open: axis.id };
}

/** The first mapping's values become the single-axis ones; every mapping goes. */
export function convertToSingleAxis(s: DeviceSettings): DeviceSettings {
  const [first] = axesOf(s);
  if (!first) return { ...s, axes: [] };
  return {
    ...s,
    deadzone: first.deadzone,
    maxTravel: first.maxTravel,
    curve: first.curve,
    outputAxis: first.outputAxis,
    invertAxis: first.invert,
    axes: [],
  };
}

/** The preset's axes replace every mapping; `clock` is read once per axis for its id. */
export function applyAxisPreset(s: DeviceSettings, preset: AxisPreset, clock: () => number): Edit {
  const axes = preset.axes.map((a, i) => ({ ...a, id: axisId(clock(), i) }));
  return { settings: { ...s, axes }, open: axes[0]?.id ?? "" };
}

export function addAxis(s: DeviceSettings, now: number): Edit {
  const axis = createAxisMapping(axesOf(s).length, now);
  return { settings: { ...s, axes: [...axesOf(s), axis] }, open: axis.id };
}

export const removeAxis = (s: DeviceSettings, id: string): DeviceSettings => ({
  ...s,
  axes: axesOf(s).filter((a) => a.id !== id),
});

/** The mapping takes the patch; its numbers are kept within what the native side accepts. */
export const updateAxis = (s: DeviceSettings, id: string, patch: Partial<AxisMappingEntry>): DeviceSettings => ({
  ...s,
  axes: axesOf(s).map((a) => (a.id === id ? clampAxisEntry({ ...a, ...patch, id }) : a)),
});

/** The lowest vJoy button number no vJoy-button mapping uses; 128 once all are taken. */
export function freeVJoyButton(buttons: readonly ButtonMappingEntry[]): number {
  const used = new Set(buttons.filter((b) => b.outputType === "vjoy-button").map((b) => b.outputId));
  const [, last] = RANGES.vjoyButton;
  let n = 1;
  while (used.has(n) && n <= last) n++;
  return Math.min(n, last);
}

export function addButton(s: DeviceSettings, now: number): Edit {
  const buttons = buttonsOf(s);
  const c = buttons.length;
  const button: ButtonMappingEntry = {
    id: `btn-${now}-${c}`,
    label: `Button ${c + 1}`,
    inputByte: 0,
    inputBit: 0,
    outputType: "vjoy-button",
    outputId: freeVJoyButton(buttons),
    inverted: false,
    enabled: true,
    inputChosen: false,
  };
  return { settings: { ...s, buttons: [...buttons, button] }, open: button.id };
}

export const removeButton = (s: DeviceSettings, id: string): DeviceSettings => ({
  ...s,
  buttons: buttonsOf(s).filter((b) => b.id !== id),
});

// A vJoy button number stays within the device's 128 buttons; a key code within a byte.
function keepButtonInRange(b: ButtonMappingEntry): ButtonMappingEntry {
  const clamped = clampButtonEntry(b);
  if (clamped.outputType !== "vjoy-button") return clamped;
  return { ...clamped, outputId: clampNumber(clamped.outputId, RANGES.vjoyButton, true) };
}

/** The mapping takes the patch; a byte or bit typed or detected makes its input the chosen one. */
export const updateButton = (s: DeviceSettings, id: string, patch: Partial<ButtonMappingEntry>): DeviceSettings => ({
  ...s,
  buttons: buttonsOf(s).map((b) => {
    if (b.id !== id) return b;
    const next = keepButtonInRange({ ...b, ...patch, id });
    if ("inputByte" in patch || "inputBit" in patch) delete next.inputChosen;
    return next;
  }),
});

export type ShifterMode = "analog" | "digital" | "both";

export function shifterMode(s: DeviceSettings): ShifterMode {
  const buttons = buttonsOf(s).length > 0;
  const axes = axesOf(s).length > 0;
  if (buttons && axes) return "both";
  if (buttons) return "digital";
  return "analog";
}

/** The new record and, when "both" adds the primary axis, that axis's row to open. */
export function setShifterMode(s: DeviceSettings, mode: ShifterMode, now: number): { settings: DeviceSettings; open?: string } {
  switch (mode) {
    case "analog":
      return { settings: { ...s, buttons: [] } };
    case "digital":
      return {
        settings: { ...s, axes: [], buttons: buttonsOf(s).length > 0 ? buttonsOf(s) : sequentialShifterButtons() },
      };
    case "both": {
      const next = { ...s };
      let open: string | undefined;
      if (axesOf(s).length === 0) {
        const axis = primaryAxis(s, now);
        next.axes = [axis];
        open = axis.id;
      }
      if (buttonsOf(s).length === 0) next.buttons = sequentialShifterButtons();
      return { settings: next, open };
    }
  }
}

export type ShifterPreset = "sequential" | "h-pattern";

export function applyShifterPreset(s: DeviceSettings, preset: ShifterPreset | string): DeviceSettings {
  return { ...s, buttons: preset === "sequential" ? sequentialShifterButtons() : hPatternShifterButtons() };
}

/** Whether the report says the input at byte and bit is pressed; false without data. */
export function isPressed(data: PollData | undefined, byteIndex: number, bitIndex: number): boolean {
  return (data?.buttonStates ?? []).some((b) => b.byteIndex === byteIndex && b.bitIndex === bitIndex && b.pressed);
}

/** The live output percentage of the axis mapping `id` (the report's last entry for it); 0 without one. */
export function axisOutput(data: PollData | undefined, id: string): number {
  let value = 0;
  for (const [axis, output] of data?.axisOutputs ?? []) if (axis === id) value = output;
  return value;
}
