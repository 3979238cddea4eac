// Reads the memory vJoy backend's state file (the layout of platform/include/platform/vjoy.hpp)
// so a test can see what the virtual joystick got. Little-endian 32-bit fields throughout.

import { readFileSync } from "node:fs";

export const VJOY_MAGIC = 0x54534a56; // "VJST"
export const VJOY_VERSION = 1;
export const VJOY_MAX_DEVICES = 16;
export const VJOY_AXIS_COUNT = 8;
export const VJOY_MAX_BUTTONS = 128;
/** The value range SetAxis writes: 1 (0 %) to 32768 (100 %). */
export const VJOY_AXIS_MIN = 1;
export const VJOY_AXIS_MAX = 32768;

const HEADER_BYTES = 16;
// configured, axis_mask, button_count, owner_pid, axes[8], buttons[4], axis_writes[8],
// button_writes, resets, reserved[2]
const SLOT_BYTES = 4 * (4 + VJOY_AXIS_COUNT + VJOY_MAX_BUTTONS / 32 + VJOY_AXIS_COUNT + 2 + 2);
export const VJOY_STATE_BYTES = HEADER_BYTES + VJOY_MAX_DEVICES * SLOT_BYTES;

export interface VJoyDevice {
  configured: boolean;
  /** Bit n: the axis of usage 0x30 + n exists. */
  axisMask: number;
  buttonCount: number;
  /** 0 while the device is free. */
  ownerPid: number;
  /** axis1..axis8 (X, Y, Z, Rx, Ry, Rz, Slider, Dial), as last written. */
  axes: number[];
  /** Button n is buttons[n - 1]. */
  buttons: boolean[];
  axisWrites: number[];
  buttonWrites: number;
  resets: number;
}

export interface VJoyState {
  driverEnabled: boolean;
  /** Device id n is devices[n - 1]. */
  devices: VJoyDevice[];
}

/** Parses the file's bytes; throws on a file that is not a state file of this version. */
export function parseVJoyState(bytes: Buffer): VJoyState {
  if (bytes.length < VJOY_STATE_BYTES) throw new Error(`vJoy state: ${bytes.length} bytes, ${VJOY_STATE_BYTES} expected`);
  const u32 = (offset: number) => bytes.readUInt32LE(offset);
  const i32 = (offset: number) => bytes.readInt32LE(offset);
  if (u32(0) !== VJOY_MAGIC || u32(4) !== VJOY_VERSION) throw new Error(`vJoy state: magic 0x${u32(0).toString(16)} version ${u32(4)} is not ours`);
  const devices: VJoyDevice[] = [];
  for (let d = 0; d < VJOY_MAX_DEVICES; d++) {
    let at = HEADER_BYTES + d * SLOT_BYTES;
    const next = () => {
      const value = at;
      at += 4;
      return value;
    };
    const configured = u32(next()) !== 0;
    const axisMask = u32(next());
    const buttonCount = i32(next());
    const ownerPid = i32(next());
    const axes = Array.from({ length: VJOY_AXIS_COUNT }, () => i32(next()));
    const words = Array.from({ length: VJOY_MAX_BUTTONS / 32 }, () => u32(next()));
    const buttons = Array.from({ length: VJOY_MAX_BUTTONS }, (_, n) => ((words[n >> 5] >>> (n & 31)) & 1) === 1);
    const axisWrites = Array.from({ length: VJOY_AXIS_COUNT }, () => u32(next()));
    const buttonWrites = u32(next());
    const resets = u32(next());
    devices.push({ configured, axisMask, buttonCount, ownerPid, axes, buttons, axisWrites, buttonWrites, resets });
  }
  return { driverEnabled: u32(8) !== 0, devices };
}

export function readVJoyState(path: string): VJoyState {
  return parseVJoyState(readFileSync(path));
}

/** An axis value as the percentage the program's output chain meant (0..100). */
export function axisPercent(value: number): number {
  return ((value - VJOY_AXIS_MIN) / (VJOY_AXIS_MAX - VJOY_AXIS_MIN)) * 100;
}
