// Which scanned HID devices count as game controllers, and which scanned device belongs to a
// saved one (the first with the same vendor and product id).

import type { SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";

const PRODUCT_KEYWORDS = [
  "joystick",
  "gamepad",
  "controller",
  "handbrake",
  "wheel",
  "pedal",
  "shifter",
  "brellik",
  "rider",
  "arduino",
];
const MANUFACTURER_KEYWORDS = ["brellik", "fanatec", "logitech g", "thrustmaster", "simucube"];
// Only the product text is looked at: a keyboard maker's game pad is still a game pad.
const PRODUCT_EXCLUSIONS = [
  "keyboard",
  "mouse",
  "receiver",
  "webcam",
  "audio",
  "microphone",
  "headset",
  "speaker",
  "led controller",
  "hid vhf",
];

const GENERIC_DESKTOP = 1;
const GAME_USAGES = [4, 5, 8]; // joystick, game pad, multi-axis controller

function isGameDevice(device: DeviceInfo): boolean {
  const product = (device.product ?? "").toLowerCase();
  const manufacturer = (device.manufacturer ?? "").toLowerCase();
  const byClass = device.usagePage === GENERIC_DESKTOP && GAME_USAGES.includes(device.usage);
  const byName =
    PRODUCT_KEYWORDS.some((word) => product.includes(word)) ||
    MANUFACTURER_KEYWORDS.some((word) => manufacturer.includes(word));
  const excluded = PRODUCT_EXCLUSIONS.some((word) => product.includes(word));
  return (byClass || byName) && !excluded;
}

/** The scanned devices that count as game controllers, in scan order. */
export function isGameController(devices: readonly DeviceInfo[]): DeviceInfo[] {
  return devices.filter(isGameDevice);
}

/** The first scanned device with the saved device's vendor and product id. */
export function findHidDevice(saved: SavedDevice, devices: readonly DeviceInfo[]): DeviceInfo | undefined {
  return devices.find((d) => d.vendorId === saved.vendorId && d.productId === saved.productId);
}

export function isDeviceConnected(
  saved: SavedDevice,
  devices: readonly DeviceInfo[],
  connectedDevicePaths: readonly string[],
): boolean {
  const hid = findHidDevice(saved, devices);
  return hid !== undefined && connectedDevicePaths.includes(hid.path);
}

export function countConnectedDevices(
  saved: readonly SavedDevice[],
  devices: readonly DeviceInfo[],
  connectedDevicePaths: readonly string[],
): number {
  return saved.filter((d) => isDeviceConnected(d, devices, connectedDevicePaths)).length;
}

/** A 16-bit id as four upper-case hexadecimal digits ("1B4F", "0009"). */
export const hex4 = (id: number) => id.toString(16).toUpperCase().padStart(4, "0");
