// The automatic reconnection: every 5 s while no device is connected, the saved devices marked
// for it that are present are connected in stored order, until one is.

import { findHidDevice } from "../matching";
import type { Connections } from "./connection";
import type { DeviceStore } from "./state";

export const RECONNECT_INTERVAL_MS = 5_000;

export class Reconnection {
  private reconnecting = false;

  constructor(
    private readonly store: DeviceStore,
    private readonly connections: Connections,
  ) {}

  /** Started afresh by every change of the drivers, saved, scanned or connected devices. */
  start(driversReady: boolean): (() => void) | undefined {
    if (!driversReady || this.store.getSnapshot().savedDevices.length === 0 || this.reconnecting) return undefined;
    const connectedAtStart = this.store.getSnapshot().connectedDevicePaths;
    const timer = setInterval(() => void this.pass(connectedAtStart), RECONNECT_INTERVAL_MS);
    return () => clearInterval(timer);
  }

  private async pass(connectedAtStart: readonly string[]) {
    if (!this.connections.idle || this.reconnecting) return;
    const state = () => this.store.getSnapshot();
    const oneIsConnected = () => connectedAtStart.length > 0 || state().connectedDevicePaths.length > 0;
    if (oneIsConnected()) return;
    const candidates = state().savedDevices.filter((d) => {
      const hid = d.autoConnect === true ? findHidDevice(d, state().hidDevices, state().savedDevices) : undefined;
      return hid !== undefined && !connectedAtStart.includes(hid.path);
    });
    if (candidates.length === 0) return;
    this.reconnecting = true;
    try {
      // In stored order, until one is connected.
      for (const saved of candidates) {
        if (state().connectedDevicePaths.length > 0) break;
        const hid = findHidDevice(saved, state().hidDevices, state().savedDevices);
        if (hid && !connectedAtStart.includes(hid.path)) await this.connections.connect(saved, hid);
      }
    } finally {
      this.reconnecting = false;
    }
  }
}
