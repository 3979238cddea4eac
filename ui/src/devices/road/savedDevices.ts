// The saved devices and their mappings: a mapping edited takes effect in memory at once, and is
// sent to the native side and stored once edits pause.

import * as native from "../../lib/native";
import { copyDefaultSettings, type DeviceSettings, type SettingsEdit } from "../../lib/settings";
import { addDevice, createProfile, getProfiles, getSavedDevices, linkProfileToDevice, removeDevice, updateProfile, type SavedDevice } from "../../lib/storage";
import { findHidDevice, savedDeviceAt } from "../matching";
import type { Connections } from "./connection";
import type { OpenDevice } from "./openDevice";
import { without, type DeviceStore } from "./state";

export const SETTINGS_PUSH_DELAY_MS = 300;

export class SavedDevices {
  private settingsPushPrimed = false;
  private readonly edited = new Set<string>(); // ids whose mapping the user changed since the last store

  constructor(
    private readonly store: DeviceStore,
    private readonly device: OpenDevice,
    private readonly connections: Connections,
  ) {}

  readonly save = (saved: SavedDevice) => {
    addDevice(saved);
    const { settings } = this.store.getSnapshot();
    this.store.set({ savedDevices: getSavedDevices(), settings: { ...settings, [saved.id]: copyDefaultSettings() } });
  };

  readonly remove = (saved: SavedDevice) => {
    const { hidDevices, savedDevices, connectedDevicePaths } = this.store.getSnapshot();
    const hid = findHidDevice(saved, hidDevices, savedDevices);
    if (hid && connectedDevicePaths.includes(hid.path)) void this.connections.disconnect(saved);
    removeDevice(saved.id);
    this.edited.delete(saved.id);
    this.store.set({ savedDevices: getSavedDevices(), settings: without(this.store.getSnapshot().settings, saved.id) });
  };

  /**
   * The device's mapping, in memory at once, sent and stored once edits pause. An edit is applied
   * here and now to the mapping as it stands, so edits made in one go all count. A change that
   * comes once the device is removed (a detection ending late) is dropped: nothing is kept of a
   * device that is gone.
   */
  readonly update = (id: string, change: DeviceSettings | SettingsEdit) => {
    const { savedDevices, settings } = this.store.getSnapshot();
    if (!savedDevices.some((d) => d.id === id)) return;
    const current = settings[id] ?? copyDefaultSettings();
    const next = typeof change === "function" ? change(current) : change;
    if (next === current) return;
    this.edited.add(id);
    this.store.set({ settings: { ...settings, [id]: next } });
  };

  /** Sends the current device's settings; nothing at the first run. */
  push(debounced: Record<string, DeviceSettings>) {
    if (!this.settingsPushPrimed) {
      this.settingsPushPrimed = true;
      return;
    }
    const { connectedDevicePaths, hidDevices, savedDevices } = this.store.getSnapshot();
    if (connectedDevicePaths.length === 0 || this.device.path === null) return;
    const saved = savedDeviceAt(this.device.path, savedDevices, hidDevices);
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
    if (linked) this.store.set({ savedDevices: getSavedDevices() });
  }
}
