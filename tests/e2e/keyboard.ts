// Reads the memory keyboard's record file (the layout of platform/include/platform/input.hpp):
// a 24-byte header, then a ring of 4-byte entries holding the last `capacity` key events.

import { readFileSync } from "node:fs";

export const KEY_RECORD_MAGIC = 0x44524b56; // "VKRD"
export const KEY_RECORD_VERSION = 1;
const HEADER_BYTES = 24;
const ENTRY_BYTES = 4;

export interface KeyEvent {
  /** The Windows virtual-key code the program sent. */
  virtualKey: number;
  /** The evdev KEY_* code it names; 0 for a code without a key. */
  evdevCode: number;
  down: boolean;
}

export interface KeyRecord {
  /** Events ever sent, including those the ring no longer holds. */
  count: number;
  /** The events the ring holds, oldest first. */
  events: KeyEvent[];
}

export function parseKeyRecord(bytes: Buffer): KeyRecord {
  if (bytes.length < HEADER_BYTES) throw new Error(`key record: ${bytes.length} bytes, a header is ${HEADER_BYTES}`);
  const magic = bytes.readUInt32LE(0);
  const version = bytes.readUInt32LE(4);
  if (magic !== KEY_RECORD_MAGIC || version !== KEY_RECORD_VERSION) throw new Error(`key record: magic 0x${magic.toString(16)} version ${version} is not ours`);
  const capacity = bytes.readUInt32LE(8);
  if (capacity === 0 || bytes.length < HEADER_BYTES + capacity * ENTRY_BYTES)
    throw new Error(`key record: ${capacity} entries do not fit in ${bytes.length} bytes`);
  const count = Number(bytes.readBigUInt64LE(16));
  const kept = Math.min(count, capacity);
  const events: KeyEvent[] = [];
  for (let n = count - kept; n < count; n++) {
    const at = HEADER_BYTES + (n % capacity) * ENTRY_BYTES;
    events.push({ virtualKey: bytes.readUInt8(at), down: bytes.readUInt8(at + 1) !== 0, evdevCode: bytes.readUInt16LE(at + 2) });
  }
  return { count, events };
}

/** The record, or an empty one while the program has sent no key yet (no file). */
export function readKeyRecord(path: string): KeyRecord {
  let bytes: Buffer;
  try {
    bytes = readFileSync(path);
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return { count: 0, events: [] };
    throw error;
  }
  return parseKeyRecord(bytes);
}

/** The last event of one virtual key, or none when it was never sent. */
export function lastKeyEvent(record: KeyRecord, virtualKey: number): KeyEvent | undefined {
  for (let i = record.events.length - 1; i >= 0; i--) if (record.events[i].virtualKey === virtualKey) return record.events[i];
  return undefined;
}
