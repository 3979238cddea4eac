// The application's own commands and the launch-at-start-up service, one wrapper per command.
// Each issues exactly one call and hands the reply back unchanged; a failure rejects with the
// command's error value (a CommandError, made by the one bridge).

import { Channel, errorText, invoke, listen } from "./ipc";
import type { AxisMappingEntry, ButtonMappingEntry, DeviceSettings } from "./settings";
import type {
  AxisMappingPayload,
  ByteAnalysis,
  ButtonMappingPayload,
  DetectedButton,
  DeviceInfo,
  DriverName,
  DriverStatus,
  InstallResult,
  PollData,
  PollMessage,
  VJoySettings,
  VJoyStatus,
} from "./types";

// The page drives one vJoy device, whatever a caller or a stored record says.
const VJOY_DEVICE_ID = 1;

// The conversions copy values as they are: ranges are kept where the numbers come in (storage
// and forms), and a field absent in the entry stays absent in the JSON.
export function toAxisMappingPayload(a: AxisMappingEntry): AxisMappingPayload {
  return {
    id: a.id,
    label: a.label,
    input_byte: a.inputByte,
    input_16bit: a.input16bit,
    output_axis: a.outputAxis,
    deadzone: a.deadzone,
    max_travel: a.maxTravel,
    curve: a.curve,
    invert: a.invert,
    smoothing: a.smoothing,
    lock_limit: a.lockLimit,
    enabled: a.enabled,
  };
}

export function toButtonMappingPayload(b: ButtonMappingEntry): ButtonMappingPayload {
  return {
    id: b.id,
    label: b.label,
    input_byte: b.inputByte,
    input_bit: b.inputBit,
    output_type: b.outputType,
    output_id: b.outputId,
    inverted: b.inverted,
    // A mapping whose input is not chosen yet presses nothing.
    enabled: b.enabled && b.inputChosen !== false,
  };
}

export function toVJoySettingsPayload(s: DeviceSettings): VJoySettings {
  return {
    device_id: VJOY_DEVICE_ID,
    deadzone: s.deadzone,
    max_travel: s.maxTravel,
    curve: s.curve,
    invert_axis: s.invertAxis,
    output_axis: s.outputAxis,
    axes: (s.axes ?? []).map(toAxisMappingPayload),
    buttons: (s.buttons ?? []).map(toButtonMappingPayload),
  };
}

export const scanDevices = () => invoke<DeviceInfo[]>("scan_devices");
export const connectDevice = (path: string) => invoke<DeviceInfo>("connect_device", { path });
export const disconnectDevice = () => invoke<void>("disconnect_device");
export const vjoyConnect = () => invoke<void>("vjoy_connect", { deviceId: VJOY_DEVICE_ID });
export const vjoyDisconnect = () => invoke<void>("vjoy_disconnect");
export const pushDeviceSettings = (deviceSettings: DeviceSettings) => invoke<void>("vjoy_update_settings", { settings: toVJoySettingsPayload(deviceSettings) });
export const vjoyGetStatus = () => invoke<VJoyStatus>("vjoy_get_status");
export const vjoyBindingPulse = () => invoke<void>("vjoy_binding_pulse");
export const vjoyReleaseBinding = () => invoke<void>("vjoy_release_binding");

/**
 * Starts the native polling task. `handler` gets a whole `PollData` (the last analysis received
 * filled in) whenever the report or its figures change, and the latest one again at least once a
 * second while they do not, so that a device at rest, or silent between two changes, is not
 * taken for lost.
 */
export const startPolling = (handler: (data: PollData) => void) => {
  let analysis: ByteAnalysis[] = [];
  const onData = new Channel<PollMessage>((message) => {
    analysis = message.analysis ?? analysis;
    handler({ ...message, analysis });
  });
  return invoke<void>("start_polling_vjoy", { onData });
};
export const stopPolling = () => invoke<void>("stop_polling");
export const startButtonDetect = () => invoke<void>("start_button_detect");
export const stopButtonDetect = () => invoke<DetectedButton[]>("stop_button_detect");
export const hidhideHideDevice = (path: string) => invoke<void>("hidhide_hide_device", { hidPath: path });
export const hidhideUnhideDevice = (path: string) => invoke<void>("hidhide_unhide_device", { hidPath: path });
export const hidhideWhitelistSelf = () => invoke<void>("hidhide_whitelist_self");
export const checkDriverStatus = () => invoke<DriverStatus>("drivers_check_status");
export const openDriverDownloadPage = (driver: DriverName) => invoke<void>("drivers_open_download_page", { driver });
export const openVJoyConfig = () => invoke<void>("drivers_open_vjoy_config");
export const updateTrayStatus = (connected: boolean, deviceName?: string | null) =>
  invoke<void>("update_tray_status", { connected, deviceName: deviceName ?? null });

export { errorText } from "./ipc";

// The set-up screen reads meaning from the text ("RESTART_REQUIRED..."), so it is passed unchanged.
async function install(command: string, done: string): Promise<InstallResult> {
  try {
    await invoke(command);
    return { success: true, message: done };
  } catch (error) {
    return { success: false, message: errorText(error) };
  }
}

export const installVJoy = () => install("drivers_install_vjoy", "vJoy installed successfully");
export const installHidHide = () => install("drivers_install_hidhide", "HidHide installed successfully");

export const isAutostartEnabled = () => invoke<boolean>("plugin:autostart|is_enabled");
/** Writes the start-up entry; it starts the program hidden in the tray only when `minimized`. */
export const enableAutostart = (minimized: boolean) => invoke<void>("plugin:autostart|enable", { args: minimized ? ["--minimized"] : [] });
export const disableAutostart = () => invoke<void>("plugin:autostart|disable");
/** "Minimize to tray when closed": off, closing the window quits (as it does where no tray shows the icon). */
export const setCloseToTray = (enabled: boolean) => invoke<void>("set_close_to_tray", { enabled });
/**
 * Whether a tray shows the program's icon now (without one, closing the window quits); null in a
 * browser, where closing the tab quits nothing either way.
 */
export const isTrayShown = () => invoke<boolean | null>("check_tray_shown");

/** Calls `handler` once per "device-disconnected"; resolves to the function that stops listening. */
export const onDeviceDisconnected = (handler: () => void) => listen<null>("device-disconnected", () => handler());
