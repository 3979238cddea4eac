// Records of the native side as the page receives them. Those the build generates from the
// native declarations (ui/generated/) are taken from there whole: the page receives and keeps
// every key, so a key the native side renames or drops fails the type check where it is read.

import type * as App from "../../generated/app";

export type DeviceInfo = App.DeviceInfo;

export type ByteAnalysis = App.ByteAnalysis;

export type ButtonState = App.ButtonState;

/** A polling message as it comes: its analysis only when that changed (at most 4 times a second). */
export type PollMessage = App.PollData;

/**
 * One polling pass, the last analysis received filled in; normalizedValue, outputValue and the
 * axis outputs are percentages 0..100.
 */
export type PollData = Omit<PollMessage, "analysis"> & { analysis: ByteAnalysis[] };

/** The reply of "vjoy_get_status". */
export type VJoyStatus = App.VJoyStatus;

export type DetectedButton = App.DetectedButton;

export type DriverStatus = App.DriverStatus;

export type ResponseCurve = "linear" | "exponential" | "logarithmic" | "scurve";
export type VJoyAxis = "axis1" | "axis2" | "axis3" | "axis4" | "axis5" | "axis6" | "axis7" | "axis8";
export type ButtonOutputType = "vjoy-button" | "keyboard";

export interface AxisMappingPayload {
  id: string;
  label: string;
  input_byte: number;
  input_16bit: boolean;
  output_axis: VJoyAxis;
  deadzone: number;
  max_travel: number;
  curve: ResponseCurve;
  invert: boolean;
  smoothing: number;
  lock_limit: number | null;
  enabled: boolean;
}

export interface ButtonMappingPayload {
  id: string;
  label: string;
  input_byte: number;
  input_bit: number;
  output_type: ButtonOutputType;
  output_id: number;
  inverted: boolean;
  enabled: boolean;
}

/** The native controller's settings record (snake_case, as the native side reads it). */
export interface VJoySettings {
  device_id: number;
  deadzone: number;
  max_travel: number;
  curve: ResponseCurve;
  invert_axis: boolean;
  output_axis: VJoyAxis;
  axes: AxisMappingPayload[];
  buttons: ButtonMappingPayload[];
}

export type DriverName = "vjoy" | "hidhide" | "vigem";

export interface InstallResult {
  success: boolean;
  message: string;
}
