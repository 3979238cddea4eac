// The fixed order of commands that connects a saved device and the one that disconnects it.
//
// The native side holds one open device, so connecting a device drops any other from the
// connected list. A connection made while the connections are held back (the factory reset lets
// go of every device) is not made.

import * as native from "../../lib/native";
import { copyDefaultSettings } from "../../lib/settings";
import { getSavedDevices, markDeviceConnected, setDeviceAutoConnect, type SavedDevice } from "../../lib/storage";
import type { DeviceInfo } from "../../lib/types";
import { findHidDevice } from "../matching";
import type { OpenDevice } from "./openDevice";
import { POLLING_END_WAIT_MS, type PollingTask } from "./polling";
import type { Scans } from "./scans";
import type { DeviceStore, HeldDevices } from "./state";
import { trayConnected, trayDisconnected, warn } from "./tray";

export const DISCONNECT_RESCAN_DELAY_MS = 500;

export interface ConnectionParts {
  store: DeviceStore;
  device: OpenDevice;
  polling: PollingTask;
  scans: Scans;
  /** The start-up clean-up, awaited by every connection. */
  ready(): Promise<void>;
  /** Runs `run` after `delay` ms while the pipeline is mounted. */
  later(run: () => void, delay: number): void;
}

export class Connections {
  private readonly sequences = new Set<Promise<void>>(); // connection sequences in progress
  private held = false;

  constructor(private readonly parts: ConnectionParts) {}

  /** Whether a connection may start now: none is held back and none is in progress. */
  get idle(): boolean {
    return !this.held && this.sequences.size === 0;
  }

  /** The connection sequence; never rejects (failures are logged). Does nothing while held. */
  readonly connect = async (saved: SavedDevice, hid: DeviceInfo) => {
    if (this.held) return;
    const sequence = this.parts.ready().then(() => this.connectSequence(saved, hid));
    this.sequences.add(sequence);
    try {
      await sequence;
    } finally {
      this.sequences.delete(sequence);
    }
  };

  // A device that the factory reset has let go of must stay so: a connection made after its
  // unhide (the reconnection tries every 5 s) would hide it again, with no record left to undo it.
  readonly hold = async (): Promise<HeldDevices> => {
    this.held = true;
    while (this.sequences.size > 0) await Promise.allSettled(this.sequences);
    const { savedDevices, hidDevices, connectedDevicePaths } = this.parts.store.getSnapshot();
    return { savedDevices, hidDevices, connectedDevicePaths };
  };

  readonly resume = () => {
    this.held = false;
  };

  /** The device went without a disconnection: nothing is connected any more. */
  lost() {
    this.parts.device.lost();
    this.parts.store.set({ connectedDevicePaths: [] });
    trayDisconnected();
  }

  private async connectSequence(saved: SavedDevice, hid: DeviceInfo) {
    const { store, device, polling } = this.parts;
    let info: DeviceInfo;
    try {
      info = await native.connectDevice(hid.path);
    } catch (error) {
      console.error("[App] Connection failed:", error);
      return;
    }
    // The native side now holds this device only: any other leaves the connected list.
    const dropped = store.getSnapshot().connectedDevicePaths.filter((path) => path !== hid.path);
    device.opened(hid.path);
    store.set({ connectedDevicePaths: [hid.path] });
    trayConnected(info.product);
    markDeviceConnected(saved.id, hid);
    store.set({ savedDevices: getSavedDevices() });

    for (const path of dropped) await native.hidhideUnhideDevice(path).catch(warn("[App] Unhide failed:"));
    await native.hidhideHideDevice(hid.path).catch(warn("[App] HidHide failed:"));
    try {
      await native.vjoyConnect();
      await native.pushDeviceSettings(store.getSnapshot().settings[saved.id] ?? copyDefaultSettings());
    } catch (error) {
      console.warn("[App] vJoy failed:", error);
    }

    if (polling.running) return;
    polling.running = true;
    try {
      await native.startPolling(device.handlePollData);
    } catch (error) {
      polling.running = false;
      console.error("[App] Connection failed:", error);
      await this.rollBack(hid.path);
    }
  }

  // Without polling the device would show as active with no data: undo the connection.
  private async rollBack(path: string) {
    const { store, device } = this.parts;
    if (device.path === path) device.path = null;
    device.forget(path);
    store.dropConnected(path);
    trayDisconnected();
    await native.hidhideUnhideDevice(path).catch(warn("[App] Unhide failed:"));
    await native.disconnectDevice().catch(warn("[App] Disconnect error:"));
  }

  /** The disconnection sequence; never rejects. */
  readonly disconnect = async (saved: SavedDevice) => {
    const { store, device, polling } = this.parts;
    const { hidDevices, savedDevices } = store.getSnapshot();
    const hid = findHidDevice(saved, hidDevices, savedDevices);
    if (!hid) return;
    // Disconnected by hand, it stays so until the user connects it again.
    setDeviceAutoConnect(saved.id, false);
    store.set({ savedDevices: getSavedDevices() });
    await native.hidhideUnhideDevice(hid.path).catch(warn("[App] Unhide failed:"));
    try {
      const ended = polling.running ? polling.ended(POLLING_END_WAIT_MS) : undefined;
      await native.stopPolling();
      // So that a connection made right after this starts a polling task of its own.
      await ended;
      await native.vjoyDisconnect();
      await native.disconnectDevice();
      device.path = null;
      device.forget(hid.path);
      store.dropConnected(hid.path);
      trayDisconnected();
    } catch (error) {
      console.warn("[App] Disconnect error:", error);
    }
    this.parts.later(() => void this.parts.scans.refresh(), DISCONNECT_RESCAN_DELAY_MS);
  };
}
