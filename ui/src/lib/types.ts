// Records of the native side as the page receives them.

export interface DeviceInfo {
  path: string;
  vendorId: number;
  productId: number;
  serialNumber: string | null;
  manufacturer: string | null;
  product: string | null;
  usagePage: number;
  usage: number;
  interfaceNumber: number;
}

export interface ByteAnalysis {
  byteIndex: number;
  minValue: number;
  maxValue: number;
  currentValue: number;
  range: number;
}

export interface ButtonState {
  byteIndex: number;
  bitIndex: number;
  pressed: boolean;
}

/** One polling pass; normalizedValue, outputValue and the axis outputs are percentages 0..100. */
export interface PollData {
  rawData: number[];
  normalizedValue: number;
  outputValue: number;
  virtualControllerActive: boolean;
  primaryAxis: ByteAnalysis | null;
  analysis: ByteAnalysis[];
  axisOutputs: [string, number][];
  buttonStates: ButtonState[];
}

/** The reply of "vjoy_get_status". */
export interface VJoyStatus {
  driver_installed: boolean;
  device_available: boolean;
  connected: boolean;
  last_input: number;
  last_output: number;
  error: string | null;
  device_id: number;
  num_axes: number;
  num_buttons: number;
  axis_outputs: Record<string, number>;
}

export interface DetectedButton {
  byteIndex: number;
  bitIndex: number;
}

export interface DriverStatus {
  vigem_installed: boolean;
  hidhide_installed: boolean;
  vjoy_installed: boolean;
  vjoy_device_configured: boolean;
  vigem_version: string | null;
  hidhide_version: string | null;
  vjoy_version: string | null;
}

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
