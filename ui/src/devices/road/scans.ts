// The HID game devices present: scanned at once and every 10 s while the drivers are ready, and
// again after a device is let go of.

import * as native from "../../lib/native";
import { sameJson } from "../../lib/sameJson";
import { isGameController } from "../matching";
import type { DeviceStore } from "./state";

export const RESCAN_INTERVAL_MS = 10_000;

export class Scans {
  constructor(private readonly store: DeviceStore) {}

  readonly refresh = async () => {
    try {
      const found = isGameController(await native.scanDevices());
      // The same devices as before change nothing: the pages that list them do not render again
      // at every rescan.
      if (!sameJson(found, this.store.getSnapshot().hidDevices)) this.store.set({ hidDevices: found });
    } catch (error) {
      console.error("[App] Scan error:", error);
    }
  };

  start(driversReady: boolean): (() => void) | undefined {
    if (!driversReady) return undefined;
    void this.refresh();
    const timer = setInterval(() => void this.refresh(), RESCAN_INTERVAL_MS);
    return () => clearInterval(timer);
  }
}
