// The front end's side of the device road: the list of HID game devices present, the fixed
// order of commands that connects a saved device, the live data of the polling channel, the
// watchdog, the device-lost event, the automatic reconnection and the settings push.
//
// The native side holds one open device and runs one polling task per start_polling_vjoy call,
// so the pipeline keeps one connection at a time: connecting a device drops any other from the
// connected list, the reconnection only connects when none is connected, and a polling task is
// started only when none runs (the running one reads whichever device is open).

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import * as native from "../lib/native";
import { copyDefaultSettings, type DeviceSettings } from "../lib/settings";
import {
  addDevice,
  createProfile,
  getProfiles,
  getSavedDevices,
  linkProfileToDevice,
  markDeviceConnected,
  removeDevice,
  setDeviceAutoConnect,
  updateProfile,
  type SavedDevice,
} from "../lib/storage";
import type { DeviceInfo, PollData } from "../lib/types";
import { LiveDeviceData } from "./liveData";
import { findHidDevice, isGameController, savedDeviceAt } from "./matching";
import { useDebouncedValue } from "./useDebouncedValue";

export const RESCAN_INTERVAL_MS = 10_000;
export const WATCHDOG_TICK_MS = 500;
export const WATCHDOG_SILENCE_MS = 2_000;
export const WATCHDOG_RESCAN_DELAY_MS = 1_500;
export const DISCONNECT_RESCAN_DELAY_MS = 500;
export const RECONNECT_INTERVAL_MS = 5_000;
export const SETTINGS_PUSH_DELAY_MS = 300;
// A polling task notices a closed device within one pass (a read of 16 ms, a pause of at most
// 100 ms); its "device-disconnected" is awaited this long before the sequence goes on.
export const POLLING_END_WAIT_MS = 1_000;
// At start, how long an earlier page load's polling task is given to end.
export const LEFTOVER_END_WAIT_MS = 250;

export interface DeviceState {
  hidDevices: DeviceInfo[];
  savedDevices: SavedDevice[];
  connectedDevicePaths: string[];
  settings: Record<string, DeviceSettings>;
}

/** What the pipeline holds once its connections are held back. */
export type HeldDevices = Pick<DeviceState, "savedDevices" | "hidDevices" | "connectedDevicePaths">;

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
  /** The device's mapping, in memory at once, sent and stored once edits pause. */
  updateDeviceSettings(id: string, settings: DeviceSettings): void;
  refreshHidDevices(): Promise<void>;
}

export type DevicePipeline = DeviceState &
  DeviceOperations & {
    /** The latest report per device path, outside the state: the views that show it subscribe. */
    liveData: LiveDeviceData;
  };

const warn = (tag: string) => (error: unknown) => console.warn(tag, error);

function without<T>(map: Readonly<Record<string, T>>, key: string): Readonly<Record<string, T>> {
  if (!Object.hasOwn(map, key)) return map;
  const { [key]: _dropped, ...rest } = map;
  return rest;
}

// Each saved device starts from its linked profile, else from a copy of the defaults of its own.
function initialSettings(saved: readonly SavedDevice[]): Record<string, DeviceSettings> {
  const profiles = getProfiles();
  return Object.fromEntries(
    saved.map((d) => {
      const profile = d.profileId !== undefined ? profiles.find((p) => p.id === d.profileId) : undefined;
      return [d.id, profile?.settings ?? copyDefaultSettings()];
    }),
  );
}

type Cleanup = () => void;

// Whether two values parsed from JSON are equal.
function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

/**
 * The pipeline's state and sequences, outside React so that the sequences always read the latest
 * values. The hook below mounts it and runs its timers as effects.
 */
export class DevicePipelineCore implements DeviceOperations {
  private state: DeviceState;
  readonly liveData = new LiveDeviceData();
  private readonly listeners = new Set<() => void>();

  // Values that redraw nothing.
  private currentDevicePath: string | null = null;
  private lastDataTime = 0;
  private reconnecting = false;
  private readonly sequences = new Set<Promise<void>>(); // connection sequences in progress
  private held = false;
  private pollingRunning = false; // a task we started has not said "device-disconnected" yet
  private pollingEndWaiters: (() => void)[] = [];
  private settingsPushPrimed = false;
  private readonly edited = new Set<string>(); // ids whose mapping the user changed since the last store
  private ready: Promise<void> = Promise.resolve(); // the start-up clean-up, awaited by every connection
  private mountToken: { active: boolean } = { active: false };
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private undrawn: { path: string; data: PollData } | null = null; // the latest report, drawn at the next frame
  private frame: number | null = null;

  constructor() {
    const savedDevices = getSavedDevices();
    this.state = {
      hidDevices: [],
      savedDevices,
      connectedDevicePaths: [],
      settings: initialSettings(savedDevices),
    };
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = () => this.state;

  private set(changes: Partial<DeviceState>) {
    this.state = { ...this.state, ...changes };
    this.listeners.forEach((listener) => listener());
  }

  // ---- mounting ------------------------------------------------------------------------------

  /** Subscribes to the device-lost event and stops what an earlier page load left running. */
  mount(): Cleanup {
    const token = { active: true };
    this.mountToken = token;
    const unlisten = native.onDeviceDisconnected(() => {
      if (token.active) this.onDeviceLost();
    });
    unlisten.catch((error) => console.error("[App] Cannot listen for device-disconnected:", error));
    this.ready = this.stopLeftovers();
    return () => {
      token.active = false;
      unlisten.then((stop) => stop()).catch(() => {});
      this.timers.forEach((timer) => clearTimeout(timer));
      this.timers.clear();
      if (this.frame !== null) cancelAnimationFrame(this.frame);
      this.frame = null;
    };
  }

  // The native side outlives the page: after a reload a polling task of the old page may still
  // run and the vJoy device may still be held.
  private async stopLeftovers() {
    const ended = this.pollingEnded(LEFTOVER_END_WAIT_MS);
    await native.stopPolling().catch(warn("[App] Stop polling failed:"));
    await native.vjoyDisconnect().catch(warn("[App] vJoy release failed:"));
    await ended;
    this.pollingRunning = false;
  }

  private later(run: () => void, delay: number) {
    if (!this.mountToken.active) return;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, delay);
    this.timers.add(timer);
  }

  // Resolves at the next "device-disconnected", or after `limit` ms.
  private pollingEnded(limit: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.pollingEndWaiters = this.pollingEndWaiters.filter((waiter) => waiter !== done);
        resolve();
      };
      const timer = setTimeout(done, limit);
      this.pollingEndWaiters.push(done);
    });
  }

  // ---- scanning and live data ------------------------------------------------------------------

  readonly refreshHidDevices = async () => {
    try {
      const devices = await native.scanDevices();
      this.set({ hidDevices: isGameController(devices) });
    } catch (error) {
      console.error("[App] Scan error:", error);
    }
  };

  /** Scans at once and every 10 s while the drivers are ready. */
  startScans(driversReady: boolean): Cleanup | undefined {
    if (!driversReady) return undefined;
    void this.refreshHidDevices();
    const timer = setInterval(() => void this.refreshHidDevices(), RESCAN_INTERVAL_MS);
    return () => clearInterval(timer);
  }

  // A device reports at its own rate, from a hundred to a thousand times a second, and each new
  // map redraws the live figures that changed, which no screen can show faster than it draws
  // frames. So each report counts as a sign of life at once, and the latest one is drawn
  // at the next frame (none while the window is hidden), unless it equals the one shown: a device
  // at rest keeps sending the same report.
  readonly handlePollData = (data: PollData) => {
    this.lastDataTime = Date.now();
    const path = this.currentDevicePath;
    if (path === null) return;
    this.undrawn = { path, data };
    this.frame ??= requestAnimationFrame(this.drawPollData);
  };

  private readonly drawPollData = () => {
    this.frame = null;
    const report = this.undrawn;
    this.undrawn = null;
    // A report of a device let go of since then is not drawn.
    const shown = this.liveData.getSnapshot();
    if (report && report.path === this.currentDevicePath && !sameJson(report.data, shown[report.path])) {
      this.liveData.set({ ...shown, [report.path]: report.data });
    }
  };

  private trayDisconnected() {
    native.updateTrayStatus(false).catch(warn("[App] Tray update failed:"));
  }

  private onDeviceLost() {
    this.pollingRunning = false;
    const waiters = this.pollingEndWaiters;
    this.pollingEndWaiters = [];
    waiters.forEach((done) => done());
    this.currentDevicePath = null;
    this.liveData.set({});
    this.set({ connectedDevicePaths: [] });
    this.trayDisconnected();
    void this.refreshHidDevices();
  }

  // ---- connecting and disconnecting ------------------------------------------------------------

  readonly connectSavedDevice = async (saved: SavedDevice, hid: DeviceInfo) => {
    if (this.held) return;
    const sequence = this.ready.then(() => this.connectSequence(saved, hid));
    this.sequences.add(sequence);
    try {
      await sequence;
    } finally {
      this.sequences.delete(sequence);
    }
  };

  // A device that the factory reset has let go of must stay so: a connection made after its
  // unhide (the reconnection tries every 5 s) would hide it again, with no record left to undo it.
  readonly holdConnections = async (): Promise<HeldDevices> => {
    this.held = true;
    while (this.sequences.size > 0) await Promise.allSettled(this.sequences);
    const { savedDevices, hidDevices, connectedDevicePaths } = this.state;
    return { savedDevices, hidDevices, connectedDevicePaths };
  };

  readonly resumeConnections = () => {
    this.held = false;
  };

  private async connectSequence(saved: SavedDevice, hid: DeviceInfo) {
    let info: DeviceInfo;
    try {
      info = await native.connectDevice(hid.path);
    } catch (error) {
      console.error("[App] Connection failed:", error);
      return;
    }
    // The native side now holds this device only: any other leaves the connected list.
    const dropped = this.state.connectedDevicePaths.filter((path) => path !== hid.path);
    const kept = this.liveData.getSnapshot()[hid.path];
    this.currentDevicePath = hid.path;
    // The watchdog judges this connection by its own messages, never by what an earlier one
    // last sent (it would declare a fresh connection lost at its first tick).
    this.lastDataTime = 0;
    this.liveData.set(kept ? { [hid.path]: kept } : {});
    this.set({ connectedDevicePaths: [hid.path] });
    native.updateTrayStatus(true, info.product ? info.product : "Device").catch(warn("[App] Tray update failed:"));
    markDeviceConnected(saved.id, hid.path);
    this.set({ savedDevices: getSavedDevices() });

    for (const path of dropped) await native.hidhideUnhideDevice(path).catch(warn("[App] Unhide failed:"));
    await native.hidhideHideDevice(hid.path).catch(warn("[App] HidHide failed:"));
    try {
      await native.vjoyConnect();
      await native.pushDeviceSettings(this.state.settings[saved.id] ?? copyDefaultSettings());
    } catch (error) {
      console.warn("[App] vJoy failed:", error);
    }

    if (this.pollingRunning) return;
    this.pollingRunning = true;
    try {
      await native.startPolling(this.handlePollData);
    } catch (error) {
      this.pollingRunning = false;
      console.error("[App] Connection failed:", error);
      await this.rollBack(hid.path);
    }
  }

  // Without polling the device would show as active with no data: undo the connection.
  private async rollBack(path: string) {
    if (this.currentDevicePath === path) this.currentDevicePath = null;
    this.liveData.set(without(this.liveData.getSnapshot(), path));
    this.set({ connectedDevicePaths: this.state.connectedDevicePaths.filter((p) => p !== path) });
    this.trayDisconnected();
    await native.hidhideUnhideDevice(path).catch(warn("[App] Unhide failed:"));
    await native.disconnectDevice().catch(warn("[App] Disconnect error:"));
  }

  readonly disconnectSavedDevice = async (saved: SavedDevice) => {
    const hid = findHidDevice(saved, this.state.hidDevices, this.state.savedDevices);
    if (!hid) return;
    // Disconnected by hand, it stays so until the user connects it again.
    setDeviceAutoConnect(saved.id, false);
    this.set({ savedDevices: getSavedDevices() });
    await native.hidhideUnhideDevice(hid.path).catch(warn("[App] Unhide failed:"));
    try {
      const ended = this.pollingRunning ? this.pollingEnded(POLLING_END_WAIT_MS) : undefined;
      await native.stopPolling();
      // So that a connection made right after this starts a polling task of its own.
      await ended;
      await native.vjoyDisconnect();
      await native.disconnectDevice();
      this.currentDevicePath = null;
      this.liveData.set(without(this.liveData.getSnapshot(), hid.path));
      this.set({ connectedDevicePaths: this.state.connectedDevicePaths.filter((p) => p !== hid.path) });
      this.trayDisconnected();
    } catch (error) {
      console.warn("[App] Disconnect error:", error);
    }
    this.later(() => void this.refreshHidDevices(), DISCONNECT_RESCAN_DELAY_MS);
  };

  // ---- saved devices and their settings --------------------------------------------------------

  readonly saveNewDevice = (saved: SavedDevice) => {
    addDevice(saved);
    this.set({ savedDevices: getSavedDevices(), settings: { ...this.state.settings, [saved.id]: copyDefaultSettings() } });
  };

  readonly removeSavedDevice = (saved: SavedDevice) => {
    const hid = findHidDevice(saved, this.state.hidDevices, this.state.savedDevices);
    if (hid && this.state.connectedDevicePaths.includes(hid.path)) void this.disconnectSavedDevice(saved);
    removeDevice(saved.id);
    this.edited.delete(saved.id);
    this.set({ savedDevices: getSavedDevices(), settings: without(this.state.settings, saved.id) });
  };

  readonly updateDeviceSettings = (id: string, settings: DeviceSettings) => {
    this.edited.add(id);
    this.set({ settings: { ...this.state.settings, [id]: settings } });
  };

  /** Sends the current device's settings; nothing at the first run. */
  pushSettings(debounced: Record<string, DeviceSettings>) {
    if (!this.settingsPushPrimed) {
      this.settingsPushPrimed = true;
      return;
    }
    const { connectedDevicePaths, hidDevices, savedDevices } = this.state;
    if (connectedDevicePaths.length === 0 || this.currentDevicePath === null) return;
    const saved = savedDeviceAt(this.currentDevicePath, savedDevices, hidDevices);
    const settings = saved && debounced[saved.id];
    if (settings) native.pushDeviceSettings(settings).catch((error) => console.error(error));
  }

  /**
   * Stores the edited mappings once edits pause, so they survive a restart: a device without a
   * profile gets one, linked to it; later edits update that profile.
   */
  storeEdits(debounced: Record<string, DeviceSettings>) {
    if (this.edited.size === 0) return;
    const ids = [...this.edited];
    this.edited.clear();
    const profiles = getProfiles();
    let linked = false;
    for (const id of ids) {
      const settings = debounced[id];
      const saved = getSavedDevices().find((d) => d.id === id);
      if (!settings || !saved) continue;
      const profile = saved.profileId !== undefined ? profiles.find((p) => p.id === saved.profileId) : undefined;
      if (profile) {
        updateProfile(profile.id, { settings });
      } else {
        linkProfileToDevice(id, createProfile(saved.name, saved.deviceType, settings).id);
        linked = true;
      }
    }
    if (linked) this.set({ savedDevices: getSavedDevices() });
  }

  // ---- the watchdog and the reconnection -------------------------------------------------------

  /**
   * Ticks every 500 ms while a device is connected; silence over 2 s counts as a lost device.
   * A tick that comes late says the page itself was held up (starved of the processor on a busy
   * machine, or suspended with the computer): the device's messages of that time are still
   * waiting behind it, so it judges nothing and the next tick, after them, does.
   */
  startWatchdog(connectedDevicePaths: readonly string[]): Cleanup | undefined {
    if (connectedDevicePaths.length === 0) return undefined;
    let lastTick = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      const late = now - lastTick > 2 * WATCHDOG_TICK_MS;
      lastTick = now;
      if (late || this.lastDataTime === 0 || now - this.lastDataTime <= WATCHDOG_SILENCE_MS) return;
      console.warn("[App] Device disconnected unexpectedly");
      this.currentDevicePath = null;
      this.liveData.set({});
      this.set({ connectedDevicePaths: [] });
      this.trayDisconnected();
      this.later(() => void this.refreshHidDevices(), WATCHDOG_RESCAN_DELAY_MS);
    }, WATCHDOG_TICK_MS);
    return () => clearInterval(timer);
  }

  /** Started afresh by every change of the drivers, saved, scanned or connected devices. */
  startReconnection(driversReady: boolean): Cleanup | undefined {
    if (!driversReady || this.state.savedDevices.length === 0 || this.reconnecting) return undefined;
    const connectedAtStart = this.state.connectedDevicePaths;
    const timer = setInterval(() => void this.reconnectPass(connectedAtStart), RECONNECT_INTERVAL_MS);
    return () => clearInterval(timer);
  }

  private async reconnectPass(connectedAtStart: readonly string[]) {
    if (this.held || this.reconnecting || this.sequences.size > 0) return;
    const oneIsConnected = () => connectedAtStart.length > 0 || this.state.connectedDevicePaths.length > 0;
    if (oneIsConnected()) return;
    const candidates = this.state.savedDevices.filter((d) => {
      const hid = d.autoConnect === true ? findHidDevice(d, this.state.hidDevices, this.state.savedDevices) : undefined;
      return hid !== undefined && !connectedAtStart.includes(hid.path);
    });
    if (candidates.length === 0) return;
    this.reconnecting = true;
    try {
      // In stored order, until one is connected.
      for (const saved of candidates) {
        if (this.state.connectedDevicePaths.length > 0) break;
        const hid = findHidDevice(saved, this.state.hidDevices, this.state.savedDevices);
        if (hid && !connectedAtStart.includes(hid.path)) await this.connectSavedDevice(saved, hid);
      }
    } finally {
      this.reconnecting = false;
    }
  }
}

/** The device state of the App root and its operations; `driversReady` starts the scans. */
export function useDevicePipeline(driversReady: boolean): DevicePipeline {
  const [core] = useState(() => new DevicePipelineCore());
  const state = useSyncExternalStore(core.subscribe, core.getSnapshot);

  useEffect(() => core.mount(), [core]);
  useEffect(() => core.startScans(driversReady), [core, driversReady]);
  useEffect(() => core.startWatchdog(state.connectedDevicePaths), [core, state.connectedDevicePaths]);
  useEffect(
    () => core.startReconnection(driversReady),
    [core, driversReady, state.savedDevices, state.hidDevices, state.connectedDevicePaths],
  );
  const debouncedSettings = useDebouncedValue(state.settings, SETTINGS_PUSH_DELAY_MS);
  // Only what matches a saved device to a scanned one: the pipeline's own bookkeeping in the
  // records (the reconnection mark, the profile link) sends nothing again.
  const savedMatching = useMemo(
    () =>
      state.savedDevices.map((d) => `${d.id}:${d.vendorId}:${d.productId}:${d.serialNumber}:${d.interfaceNumber}`).join("|"),
    [state.savedDevices],
  );
  useEffect(
    () => core.pushSettings(debouncedSettings),
    [core, debouncedSettings, state.connectedDevicePaths, state.hidDevices, savedMatching],
  );
  useEffect(() => core.storeEdits(debouncedSettings), [core, debouncedSettings]);

  return useMemo(
    () => ({
      ...state,
      liveData: core.liveData,
      connectSavedDevice: core.connectSavedDevice,
      holdConnections: core.holdConnections,
      resumeConnections: core.resumeConnections,
      disconnectSavedDevice: core.disconnectSavedDevice,
      saveNewDevice: core.saveNewDevice,
      removeSavedDevice: core.removeSavedDevice,
      updateDeviceSettings: core.updateDeviceSettings,
      refreshHidDevices: core.refreshHidDevices,
    }),
    [state, core],
  );
}
