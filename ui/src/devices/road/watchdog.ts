// The watchdog: a connected device that stops reporting counts as lost, since the native side
// says nothing when a device goes quiet without closing.

import type { Connections } from "./connection";
import type { OpenDevice } from "./openDevice";
import type { Scans } from "./scans";

export const WATCHDOG_TICK_MS = 500;
export const WATCHDOG_SILENCE_MS = 2_000;
export const WATCHDOG_RESCAN_DELAY_MS = 1_500;

export interface WatchdogParts {
  device: OpenDevice;
  connections: Connections;
  scans: Scans;
  later(run: () => void, delay: number): void;
}

/**
 * Ticks every 500 ms while a device is connected; silence over 2 s counts as a lost device.
 * Both are timed on the page's monotonic clock: on the wall clock, a step would hide a dead
 * device for as long as the step, or drop a live one whose last message came before it.
 * A tick that comes late says the page itself was held up (starved of the processor on a busy
 * machine, or suspended with the computer): the device's messages of that time are still
 * waiting behind it, so it judges nothing and the next tick, after them, does.
 */
export function startWatchdog(connectedDevicePaths: readonly string[], parts: WatchdogParts): (() => void) | undefined {
  if (connectedDevicePaths.length === 0) return undefined;
  const { device, connections, scans, later } = parts;
  let lastTick = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    const late = now - lastTick > 2 * WATCHDOG_TICK_MS;
    lastTick = now;
    if (late || device.lastDataTime === null || now - device.lastDataTime <= WATCHDOG_SILENCE_MS) return;
    console.warn("[App] Device disconnected unexpectedly");
    connections.lost();
    later(() => void scans.refresh(), WATCHDOG_RESCAN_DELAY_MS);
  }, WATCHDOG_TICK_MS);
  return () => clearInterval(timer);
}
