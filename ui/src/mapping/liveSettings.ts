// The settings of each device as the device page last saw or handed them on. An edit, and a
// detection that ends after the page was left or shown again, starts from these, not from a
// copy a closure took earlier, so no edit made in between is lost.

import type { DeviceSettings } from "../lib/settings";

const latest = new Map<string, DeviceSettings>();

export function noteSettings(deviceId: string, settings: DeviceSettings) {
  latest.set(deviceId, settings);
}

export function currentSettings(deviceId: string, fallback: DeviceSettings): DeviceSettings {
  return latest.get(deviceId) ?? fallback;
}
