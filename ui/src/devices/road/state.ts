// The device state the pages share: the HID game devices present, the saved devices, the paths
// connected and each saved device's mapping. It lives outside React so that the sequences always
// read the latest values; the pages read it as an external store.

import { copyDefaultSettings, type DeviceSettings } from "../../lib/settings";
import { getProfiles, getSavedDevices, type SavedDevice } from "../../lib/storage";
import type { DeviceInfo } from "../../lib/types";

export interface DeviceState {
  hidDevices: DeviceInfo[];
  savedDevices: SavedDevice[];
  connectedDevicePaths: string[];
  settings: Record<string, DeviceSettings>;
}

/** What the pipeline holds once its connections are held back. */
export type HeldDevices = Pick<DeviceState, "savedDevices" | "hidDevices" | "connectedDevicePaths">;

export function without<T>(map: Readonly<Record<string, T>>, key: string): Readonly<Record<string, T>> {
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

export class DeviceStore {
  private state: DeviceState;
  private readonly listeners = new Set<() => void>();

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

  set(changes: Partial<DeviceState>) {
    this.state = { ...this.state, ...changes };
    this.listeners.forEach((listener) => listener());
  }

  /** `path` leaves the connected list. */
  dropConnected(path: string) {
    this.set({ connectedDevicePaths: this.state.connectedDevicePaths.filter((p) => p !== path) });
  }
}
