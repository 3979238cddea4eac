// The front end's side of the device road: the list of HID game devices present, the fixed
// order of commands that connects a saved device, the live data of the polling channel, the
// watchdog, the device-lost event, the automatic reconnection and the settings push.
//
// The native side holds one open device and runs one polling task per start_polling_vjoy call,
// so the pipeline keeps one connection at a time: connecting a device drops any other from the
// connected list, the reconnection only connects when none is connected, and a polling task is
// started only when none runs (the running one reads whichever device is open).
//
// This file mounts the pipeline and is its hook. Its parts are in road/: the shared state, the
// device held open and its live data, the polling task, the scans, the connection sequences,
// the watchdog, the reconnection and the saved devices with their mappings.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import * as native from "../lib/native";
import type { DeviceSettings, SettingsEdit } from "../lib/settings";
import type { SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";
import type { LiveDeviceData } from "./liveData";
import { useDebouncedValue } from "./useDebouncedValue";
import { Connections } from "./road/connection";
import { OpenDevice } from "./road/openDevice";
import { PollingTask } from "./road/polling";
import { Reconnection } from "./road/reconnection";
import { SavedDevices, SETTINGS_PUSH_DELAY_MS } from "./road/savedDevices";
import { Scans } from "./road/scans";
import { DeviceStore, type DeviceState, type HeldDevices } from "./road/state";
import { startWatchdog } from "./road/watchdog";

export { DISCONNECT_RESCAN_DELAY_MS } from "./road/connection";
export { LEFTOVER_END_WAIT_MS, POLLING_END_WAIT_MS } from "./road/polling";
export { RECONNECT_INTERVAL_MS } from "./road/reconnection";
export { SETTINGS_PUSH_DELAY_MS } from "./road/savedDevices";
export { RESCAN_INTERVAL_MS } from "./road/scans";
export type { DeviceState, HeldDevices } from "./road/state";
export { WATCHDOG_RESCAN_DELAY_MS, WATCHDOG_SILENCE_MS, WATCHDOG_TICK_MS } from "./road/watchdog";

export interface DeviceOperations {
  /** The connection sequence; never rejects (failures are logged). Does nothing while held. */
  connectSavedDevice(saved: SavedDevice, hid: DeviceInfo): Promise<void>;
  /**
   * Makes no further connection, the reconnection's included, until `resumeConnections`; resolves
   * once the connection sequences in progress have ended, with the devices as they then stand.
   */
  holdConnections(): Promise<HeldDevices>;
  resumeConnections(): void;
  /** The disconnection sequence; never rejects. */
  disconnectSavedDevice(saved: SavedDevice): Promise<void>;
  saveNewDevice(saved: SavedDevice): void;
  removeSavedDevice(saved: SavedDevice): void;
  /**
   * The device's mapping, in memory at once, sent and stored once edits pause; an edit applies
   * at once to the mapping as it stands. Nothing is kept for a device no longer saved.
   */
  updateDeviceSettings(id: string, change: DeviceSettings | SettingsEdit): void;
  refreshHidDevices(): Promise<void>;
}

export type DevicePipeline = DeviceState &
  DeviceOperations & {
    /** The latest report per device path, outside the state: the views that show it subscribe. */
    liveData: LiveDeviceData;
  };

type Cleanup = () => void;

/**
 * The pipeline's parts, outside React so that the sequences always read the latest values. The
 * hook below mounts it and runs its timers as effects.
 */
class DevicePipelineCore {
  readonly store = new DeviceStore();
  readonly device = new OpenDevice();
  readonly polling = new PollingTask();
  readonly scans = new Scans(this.store);
  readonly connections: Connections;
  readonly reconnection: Reconnection;
  readonly saved: SavedDevices;

  private ready: Promise<void> = Promise.resolve(); // the start-up clean-up, awaited by every connection
  private mountToken: { active: boolean } = { active: false };
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  constructor() {
    this.connections = new Connections({
      store: this.store,
      device: this.device,
      polling: this.polling,
      scans: this.scans,
      ready: () => this.ready,
      later: this.later,
    });
    this.reconnection = new Reconnection(this.store, this.connections);
    this.saved = new SavedDevices(this.store, this.device, this.connections);
  }

  /** Subscribes to the device-lost event and stops what an earlier page load left running. */
  mount(): Cleanup {
    const token = { active: true };
    this.mountToken = token;
    const unlisten = native.onDeviceDisconnected(() => {
      if (token.active) this.onDeviceLost();
    });
    unlisten.catch((error) => console.error("[App] Cannot listen for device-disconnected:", error));
    this.ready = this.polling.stopLeftovers();
    return () => {
      token.active = false;
      unlisten.then((stop) => stop()).catch(() => {});
      this.timers.forEach((timer) => clearTimeout(timer));
      this.timers.clear();
      this.device.stopDrawing();
    };
  }

  readonly later = (run: () => void, delay: number) => {
    if (!this.mountToken.active) return;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, delay);
    this.timers.add(timer);
  };

  startWatchdog(connectedDevicePaths: readonly string[]): Cleanup | undefined {
    return startWatchdog(connectedDevicePaths, this);
  }

  private onDeviceLost() {
    this.polling.onEnded();
    this.connections.lost();
    void this.scans.refresh();
  }
}

/** The device state of the App root and its operations; `driversReady` starts the scans. */
export function useDevicePipeline(driversReady: boolean): DevicePipeline {
  const [core] = useState(() => new DevicePipelineCore());
  const { store, scans, connections, reconnection, saved } = core;
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);

  useEffect(() => core.mount(), [core]);
  useEffect(() => scans.start(driversReady), [scans, driversReady]);
  useEffect(() => core.startWatchdog(state.connectedDevicePaths), [core, state.connectedDevicePaths]);
  useEffect(() => reconnection.start(driversReady), [reconnection, driversReady, state.savedDevices, state.hidDevices, state.connectedDevicePaths]);
  const debouncedSettings = useDebouncedValue(state.settings, SETTINGS_PUSH_DELAY_MS);
  // Only what matches a saved device to a scanned one: the pipeline's own bookkeeping in the
  // records (the reconnection mark, the profile link) sends nothing again.
  const savedMatching = useMemo(
    () => state.savedDevices.map((d) => `${d.id}:${d.vendorId}:${d.productId}:${d.serialNumber}:${d.interfaceNumber}`).join("|"),
    [state.savedDevices],
  );
  useEffect(() => saved.push(debouncedSettings), [saved, debouncedSettings, state.connectedDevicePaths, state.hidDevices, savedMatching]);
  useEffect(() => saved.storeEdits(debouncedSettings), [saved, debouncedSettings]);

  return useMemo(
    () => ({
      ...state,
      liveData: core.device.liveData,
      connectSavedDevice: connections.connect,
      holdConnections: connections.hold,
      resumeConnections: connections.resume,
      disconnectSavedDevice: connections.disconnect,
      saveNewDevice: saved.save,
      removeSavedDevice: saved.remove,
      updateDeviceSettings: saved.update,
      refreshHidDevices: scans.refresh,
    }),
    [state, core, connections, saved, scans],
  );
}
