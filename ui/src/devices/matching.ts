// Which scanned HID devices count as game controllers, and which scanned device belongs to a
// saved one.

import type { SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";

const PRODUCT_KEYWORDS = ["joystick", "gamepad", "controller", "handbrake", "wheel", "pedal", "shifter", "brellik", "rider", "arduino"];
const MANUFACTURER_KEYWORDS = ["brellik", "fanatec", "logitech g", "thrustmaster", "simucube"];
// Only the product text is looked at: a keyboard maker's game pad is still a game pad.
const PRODUCT_EXCLUSIONS = ["keyboard", "mouse", "receiver", "webcam", "audio", "microphone", "headset", "speaker", "led controller", "hid vhf"];

const GENERIC_DESKTOP = 1;
const GAME_USAGES = [4, 5, 8]; // joystick, game pad, multi-axis controller

function isGameDevice(device: DeviceInfo): boolean {
  const product = (device.product ?? "").toLowerCase();
  const manufacturer = (device.manufacturer ?? "").toLowerCase();
  const byClass = device.usagePage === GENERIC_DESKTOP && GAME_USAGES.includes(device.usage);
  const byName = PRODUCT_KEYWORDS.some((word) => product.includes(word)) || MANUFACTURER_KEYWORDS.some((word) => manufacturer.includes(word));
  const excluded = PRODUCT_EXCLUSIONS.some((word) => product.includes(word));
  return (byClass || byName) && !excluded;
}

/** The scanned devices that count as game controllers, in scan order. */
export function isGameController(devices: readonly DeviceInfo[]): DeviceInfo[] {
  return devices.filter(isGameDevice);
}

// Which scanned device is a saved one's. Vendor and product ids alone do not tell two identical
// boards apart, nor the interfaces of one device that the system lists once each (a wheel base's
// game interface and its vendor one): a saved device keeps its serial number, interface, port and
// path where the scan gave them. The saved devices are matched in their stored order, each to a
// device that no other claims, in rounds from the surest clue to the weakest:
//   1. the serial number (and the interface, when kept) in the saved socket: the same unit in the
//      same socket, which alone tells apart boards of one kind that share a serial number;
//   2. the serial number (and the interface): the same unit, wherever it is plugged;
//   3. without a serial number, the socket (and the interface);
//   4. without a serial number, the ids and the interface: the board moved to another socket, or a
//      device saved before these were kept (no interface: the ids alone, as it was saved).
// A saved device with a serial number is never given a unit with another one. The socket is the
// port where the saved device and the scan both name one. The hidraw node in `path` stands in for
// it only where one of them has none (a device saved by an earlier version, a system that names
// no port): the node follows the order the devices were plugged in, the port does not.

const givenText = (text: string | null | undefined) => (typeof text === "string" && text !== "" ? text : undefined);

function sameInterface(saved: SavedDevice, device: DeviceInfo): boolean {
  return saved.interfaceNumber === undefined || saved.interfaceNumber === device.interfaceNumber;
}

function sameSocket(saved: SavedDevice, device: DeviceInfo): boolean {
  const port = givenText(device.port);
  return saved.port !== undefined && port !== undefined ? saved.port === port : saved.path === device.path;
}

function sameUnit(saved: SavedDevice, device: DeviceInfo): boolean {
  return givenText(saved.serialNumber) !== undefined && saved.serialNumber === givenText(device.serialNumber) && sameInterface(saved, device);
}

const rounds: ((saved: SavedDevice, device: DeviceInfo) => boolean)[] = [
  (saved, device) => sameUnit(saved, device) && sameSocket(saved, device),
  sameUnit,
  (saved, device) => givenText(saved.serialNumber) === undefined && sameSocket(saved, device) && sameInterface(saved, device),
  (saved, device) => givenText(saved.serialNumber) === undefined && sameInterface(saved, device),
];

/** The scanned device of each saved device that one matches, by saved id. */
export function matchDevices(saved: readonly SavedDevice[], devices: readonly DeviceInfo[]): Map<string, DeviceInfo> {
  const matched = new Map<string, DeviceInfo>();
  const claimed = new Set<DeviceInfo>();
  for (const round of rounds) {
    for (const s of saved) {
      if (matched.has(s.id)) continue;
      const device = devices.find((d) => !claimed.has(d) && d.vendorId === s.vendorId && d.productId === s.productId && round(s, d));
      if (!device) continue;
      matched.set(s.id, device);
      claimed.add(device);
    }
  }
  return matched;
}

/**
 * The scanned device of a saved one. `savedDevices` are all the saved devices (the one asked
 * about among them): a device another one matches more surely is not this one's.
 */
export function findHidDevice(saved: SavedDevice, devices: readonly DeviceInfo[], savedDevices: readonly SavedDevice[] = [saved]): DeviceInfo | undefined {
  const all = savedDevices.some((s) => s.id === saved.id) ? savedDevices : [...savedDevices, saved];
  return matchDevices(all, devices).get(saved.id);
}

/** The saved device whose scanned device is at `path`. */
export function savedDeviceAt(path: string, savedDevices: readonly SavedDevice[], devices: readonly DeviceInfo[]): SavedDevice | undefined {
  const matched = matchDevices(savedDevices, devices);
  return savedDevices.find((s) => matched.get(s.id)?.path === path);
}

/**
 * Whether a scanned device is another interface of a saved unit (the same serial number, or both
 * without one, listed with another interface than the one saved): not a device to add again. With
 * the serial number and the interface saved, the same two mean a second board that shares the
 * serial number, which is offered.
 */
export function isInterfaceOfSaved(device: DeviceInfo, savedDevices: readonly SavedDevice[]): boolean {
  return savedDevices.some((s) => {
    if (s.vendorId !== device.vendorId || s.productId !== device.productId) return false;
    const serial = givenText(s.serialNumber);
    const otherInterface = s.interfaceNumber !== undefined && s.interfaceNumber !== device.interfaceNumber;
    if (serial !== undefined) return serial === givenText(device.serialNumber) && (s.interfaceNumber === undefined || otherInterface);
    return givenText(device.serialNumber) === undefined && otherInterface;
  });
}

export function isDeviceConnected(
  saved: SavedDevice,
  devices: readonly DeviceInfo[],
  connectedDevicePaths: readonly string[],
  savedDevices: readonly SavedDevice[] = [saved],
): boolean {
  const hid = findHidDevice(saved, devices, savedDevices);
  return hid !== undefined && connectedDevicePaths.includes(hid.path);
}

export function countConnectedDevices(saved: readonly SavedDevice[], devices: readonly DeviceInfo[], connectedDevicePaths: readonly string[]): number {
  const matched = matchDevices(saved, devices);
  return saved.filter((d) => {
    const hid = matched.get(d.id);
    return hid !== undefined && connectedDevicePaths.includes(hid.path);
  }).length;
}

/** A 16-bit id as four upper-case hexadecimal digits ("1B4F", "0009"). */
export const hex4 = (id: number) => id.toString(16).toUpperCase().padStart(4, "0");
