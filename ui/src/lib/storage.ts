// The page's records in web storage. No copy is kept in memory: every operation reads the whole
// record, migrates it when it is older, changes it and writes it back before it returns.

import { clampDeviceSettings, copyDefaultSettings, type DeviceSettings } from "./settings";
import { isRecord, readPartnerConfig, readStoredData } from "./storedRecords";
import type { DeviceInfo } from "./types";

export { defaultSettings, type DeviceSettings } from "./settings";

export const STORAGE_VERSION = 3;

export const STORAGE_KEYS = {
  data: "vantorel-data",
  partnerConfig: "vantorel-partner-config",
  featureFlags: "vantorel-feature-flags",
  auth: "vantorel_auth",
  communities: "vantorel_communities",
  activeCommunity: "vantorel_active_community",
  legacyCommunity: "vantorel_community",
  dismissedBanners: "vantorel_dismissed_banners",
} as const;

export type DeviceType = "handbrake" | "shifter" | "h-shifter" | "steering-wheel" | "dashboard" | "pedals" | "button-box" | "custom";

export interface Preferences {
  mode: string;
  autoConnect: boolean;
  minimizeToTray: boolean;
  startMinimized: boolean;
  launchOnStartup: boolean;
  firstRunComplete: boolean;
  languageChosen: boolean;
  language: string;
  testerMode: boolean;
  authSkipped: boolean;
}

export const defaultPreferences: Readonly<Preferences> = Object.freeze({
  mode: "setup",
  autoConnect: true,
  minimizeToTray: false,
  startMinimized: false,
  launchOnStartup: false,
  firstRunComplete: false,
  languageChosen: false,
  language: "en",
  testerMode: false,
  authSkipped: false,
});

export interface SavedDevice {
  id: string;
  vendorId: number;
  productId: number;
  name: string;
  serialNumber?: string;
  /** The interface and path it was added (and last connected) with; absent in older records. */
  interfaceNumber?: number;
  path?: string;
  /** The socket it was added (and last connected) in, where the system names one; absent in older records. */
  port?: string;
  lastConnected: number;
  deviceType: DeviceType | string;
  profileId?: string;
  autoConnect?: boolean;
}

export interface Profile {
  id: string;
  name?: string;
  deviceType: DeviceType | string;
  settings: DeviceSettings;
  createdAt: number;
  updatedAt: number;
}

export interface StoredData {
  version: number;
  preferences: Preferences;
  devices: SavedDevice[];
  profiles: Profile[];
}

export interface PartnerConfig {
  partnerName?: string;
  partnerAppName?: string;
  partnerLogoUrl?: string;
  partnerIconUrl?: string;
  authMode?: "code_only" | "signin_required" | "signin_optional" | string;
  communityEnabled?: boolean;
  competitionEnabled?: boolean;
  publicCommunityId?: string;
  publicCommunityName?: string;
  [key: string]: unknown;
}

const store = () => globalThis.localStorage;

function defaultData(): StoredData {
  return { version: STORAGE_VERSION, preferences: { ...defaultPreferences }, devices: [], profiles: [] };
}

// Numbers of a stored mapping are put back into their ranges, whatever else the record holds.
function clampProfiles(data: StoredData): StoredData {
  if (!Array.isArray(data.profiles)) return data;
  const profiles = data.profiles.map((p) => (isRecord(p) && isRecord(p.settings) ? { ...p, settings: clampDeviceSettings(p.settings as DeviceSettings) } : p));
  return { ...data, profiles };
}

function migrateSettings(stored: unknown): DeviceSettings {
  const settings = isRecord(stored) ? stored : {};
  return {
    ...copyDefaultSettings(),
    ...settings,
    axes: Array.isArray(settings.axes) ? settings.axes : [],
    buttons: Array.isArray(settings.buttons) ? settings.buttons : [],
  } as DeviceSettings;
}

/** Brings a record of any other version to the current form. */
export function migrateStorage(old: unknown): StoredData {
  if (!isRecord(old)) throw new TypeError(`cannot migrate a stored value of type ${old === null ? "null" : typeof old}`);
  console.log("[Storage] Migrating from version", old.version, "to", STORAGE_VERSION);
  const preferences = { ...defaultPreferences, ...(isRecord(old.preferences) ? old.preferences : {}) } as Preferences;
  const devices = Array.isArray(old.devices) ? (old.devices as SavedDevice[]) : [];
  const profiles = (Array.isArray(old.profiles) ? old.profiles : []).map((p) =>
    isRecord(p) ? ({ ...p, settings: migrateSettings(p.settings) } as Profile) : (p as Profile),
  );
  return { version: STORAGE_VERSION, preferences, devices, profiles };
}

export function loadStorage(): StoredData {
  try {
    const text = store().getItem(STORAGE_KEYS.data);
    if (!text) return defaultData();
    const parsed: unknown = JSON.parse(text);
    const data = isRecord(parsed) && parsed.version === STORAGE_VERSION ? (parsed as unknown as StoredData) : migrateStorage(parsed);
    return clampProfiles(readStoredData(data as unknown as Record<string, unknown>) as unknown as StoredData);
  } catch (error) {
    console.error("[Storage] Failed to load:", error);
    return defaultData();
  }
}

export function saveStorage(data: StoredData): void {
  try {
    store().setItem(STORAGE_KEYS.data, JSON.stringify(data));
  } catch (error) {
    console.error("[Storage] Failed to save:", error);
  }
}

// A version-3 record may lack its lists; the operations then treat them as empty.
const devicesOf = (data: StoredData) => (Array.isArray(data.devices) ? data.devices : []);
const profilesOf = (data: StoredData) => (Array.isArray(data.profiles) ? data.profiles : []);

// A record without readable preferences reads as the defaults.
const getPreferencesOf = (data: StoredData): Preferences => (isRecord(data.preferences) ? data.preferences : { ...defaultPreferences });

export const getPreferences = (): Preferences => getPreferencesOf(loadStorage());

export function updatePreferences(changes: Partial<Preferences>): void {
  const data = loadStorage();
  saveStorage({ ...data, preferences: { ...getPreferencesOf(data), ...changes } });
}

export function generateDeviceId(device: Pick<DeviceInfo, "vendorId" | "productId" | "interfaceNumber">): string {
  return `${device.vendorId.toString(16)}:${device.productId.toString(16)}:${device.interfaceNumber}`;
}

export const getSavedDevices = (): SavedDevice[] => devicesOf(loadStorage());

export function saveDevice(device: DeviceInfo, deviceType: DeviceType | string, autoConnect?: boolean): SavedDevice {
  const data = loadStorage();
  const devices = devicesOf(data);
  const id = generateDeviceId(device);
  const index = devices.findIndex((d) => d.id === id);
  const existing = index >= 0 ? devices[index] : undefined;
  const record: SavedDevice = {
    id,
    vendorId: device.vendorId,
    productId: device.productId,
    name: device.product ? device.product : "Unknown Device",
    ...(device.serialNumber ? { serialNumber: device.serialNumber } : {}),
    lastConnected: Date.now(),
    deviceType,
    ...(existing?.profileId !== undefined ? { profileId: existing.profileId } : {}),
    autoConnect: autoConnect ?? existing?.autoConnect ?? true,
  };
  const next = index >= 0 ? devices.map((d, i) => (i === index ? record : d)) : [...devices, record];
  saveStorage({ ...data, devices: next });
  return record;
}

// Writes the device list with one device changed; an id that is not stored writes nothing.
function changeDevice(id: string, change: (device: SavedDevice) => SavedDevice): void {
  const data = loadStorage();
  const devices = devicesOf(data);
  if (!devices.some((d) => d.id === id)) return;
  saveStorage({ ...data, devices: devices.map((d) => (d.id === id ? change(d) : d)) });
}

export function setDeviceAutoConnect(id: string, autoConnect: boolean): void {
  changeDevice(id, (d) => ({ ...d, autoConnect }));
}

/** Marks a device for reconnection and keeps the path and the socket it was connected at. */
export function markDeviceConnected(id: string, device: Pick<DeviceInfo, "path" | "port">): void {
  // A port of undefined is left out of what is stored.
  changeDevice(id, (d) => ({ ...d, autoConnect: true, path: device.path, port: device.port ?? undefined }));
}

export const getAutoConnectDevices = (): SavedDevice[] => getSavedDevices().filter((d) => d.autoConnect !== false);

export function removeDevice(id: string): void {
  const data = loadStorage();
  saveStorage({ ...data, devices: devicesOf(data).filter((d) => d.id !== id) });
}

export function addDevice(device: SavedDevice): void {
  const data = loadStorage();
  const devices = devicesOf(data);
  const next = devices.some((d) => d.id === device.id) ? devices.map((d) => (d.id === device.id ? device : d)) : [...devices, device];
  saveStorage({ ...data, devices: next });
}

export function findSavedDevice(device: DeviceInfo): SavedDevice | undefined {
  const id = generateDeviceId(device);
  return getSavedDevices().find((d) => d.id === id);
}

export const getProfiles = (): Profile[] => profilesOf(loadStorage());
export const getProfilesForDeviceType = (type: DeviceType | string): Profile[] => getProfiles().filter((p) => p.deviceType === type);
export const getProfile = (id: string): Profile | undefined => getProfiles().find((p) => p.id === id);

const ID_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";

export function generateProfileId(now = Date.now()): string {
  const random = new Uint32Array(9);
  globalThis.crypto.getRandomValues(random);
  const suffix = Array.from(random, (n) => ID_ALPHABET[n % ID_ALPHABET.length]).join("");
  return `profile_${now}_${suffix}`;
}

export function createProfile(name: string | undefined, deviceType: DeviceType | string, settings: DeviceSettings): Profile {
  const data = loadStorage();
  const now = Date.now();
  const profile: Profile = {
    id: generateProfileId(now),
    ...(name !== undefined ? { name } : {}),
    deviceType,
    settings: clampDeviceSettings(settings),
    createdAt: now,
    updatedAt: now,
  };
  saveStorage({ ...data, profiles: [...profilesOf(data), profile] });
  return profile;
}

export function updateProfile(id: string, changes: Partial<Profile>): Profile | undefined {
  const data = loadStorage();
  const profiles = profilesOf(data);
  const index = profiles.findIndex((p) => p.id === id);
  if (index < 0) return undefined;
  const merged = { ...profiles[index], ...changes, updatedAt: Date.now() };
  const profile = changes.settings ? { ...merged, settings: clampDeviceSettings(merged.settings) } : merged;
  saveStorage({ ...data, profiles: profiles.map((p, i) => (i === index ? profile : p)) });
  return profile;
}

export function deleteProfile(id: string): void {
  const data = loadStorage();
  const devices = devicesOf(data).map((d) => {
    if (d.profileId !== id) return d;
    const { profileId: _dropped, ...rest } = d;
    return rest;
  });
  saveStorage({ ...data, devices, profiles: profilesOf(data).filter((p) => p.id !== id) });
}

export function linkProfileToDevice(deviceId: string, profileId: string): void {
  changeDevice(deviceId, (d) => ({ ...d, profileId }));
}

const DEFAULT_PROFILE_NAMES: Record<DeviceType, string> = {
  handbrake: "Default Handbrake",
  pedals: "Default Pedals",
  shifter: "Default Shifter",
  "h-shifter": "Default H-Shifter",
  "steering-wheel": "Default Steering Wheel",
  dashboard: "Default Dashboard",
  "button-box": "Default Button Box",
  custom: "Default Custom",
};

export function getOrCreateDefaultProfile(deviceType: DeviceType | string): Profile {
  const existing = getProfilesForDeviceType(deviceType)[0];
  if (existing) return existing;
  const name = Object.hasOwn(DEFAULT_PROFILE_NAMES, deviceType) ? DEFAULT_PROFILE_NAMES[deviceType as DeviceType] : undefined;
  return createProfile(name, deviceType, copyDefaultSettings());
}

export function getPartnerConfig(): PartnerConfig | undefined {
  try {
    const text = store().getItem(STORAGE_KEYS.partnerConfig);
    if (!text) return undefined;
    const parsed: unknown = JSON.parse(text);
    return isRecord(parsed) ? (readPartnerConfig(parsed) as PartnerConfig) : undefined;
  } catch {
    return undefined;
  }
}

export function setPartnerConfig(config: PartnerConfig): void {
  try {
    store().setItem(STORAGE_KEYS.partnerConfig, JSON.stringify(config));
  } catch {
    console.error("[Storage] Failed to save partner config");
  }
}

/** Forgets the main record and the partner configuration; every other key stays. */
export function factoryResetFullData(): void {
  store().removeItem(STORAGE_KEYS.data);
  store().removeItem(STORAGE_KEYS.partnerConfig);
}
