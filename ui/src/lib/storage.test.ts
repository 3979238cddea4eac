import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addDevice,
  createProfile,
  defaultPreferences,
  defaultSettings,
  deleteProfile,
  factoryResetFullData,
  findSavedDevice,
  generateDeviceId,
  getAutoConnectDevices,
  getOrCreateDefaultProfile,
  getPartnerConfig,
  getPreferences,
  getProfiles,
  getSavedDevices,
  linkProfileToDevice,
  loadStorage,
  removeDevice,
  saveDevice,
  setDeviceAutoConnect,
  setPartnerConfig,
  STORAGE_KEYS,
  updatePreferences,
  updateProfile,
  type Profile,
} from "./storage";
import type { DeviceInfo } from "./types";

const hid = (over: Partial<DeviceInfo> = {}): DeviceInfo => ({
  path: "/dev/hidraw3",
  vendorId: 0x1eaf,
  productId: 0x0024,
  serialNumber: "SN-1",
  manufacturer: "Maker",
  product: "Handbrake V2",
  usagePage: 1,
  usage: 4,
  interfaceNumber: 0,
  ...over,
});

const stored = () => localStorage.getItem(STORAGE_KEYS.data);
const store = (value: unknown) => localStorage.setItem(STORAGE_KEYS.data, JSON.stringify(value));

let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("an empty store", () => {
  it("reads the defaults and writes nothing until the first change", () => {
    expect(getPreferences()).toEqual(defaultPreferences);
    expect(getSavedDevices()).toEqual([]);
    expect(getProfiles()).toEqual([]);
    expect(stored()).toBeNull();
    updatePreferences({ languageChosen: true, language: "de" });
    expect(JSON.parse(stored()!)).toEqual({
      version: 3,
      preferences: { ...defaultPreferences, languageChosen: true, language: "de" },
      devices: [],
      profiles: [],
    });
  });

  it("gives every caller a record of its own", () => {
    const first = loadStorage();
    first.preferences.language = "ja";
    first.devices.push({} as never);
    expect(loadStorage().preferences.language).toBe("en");
    expect(loadStorage().devices).toEqual([]);
    expect(defaultPreferences.language).toBe("en");
  });
});

const oldProfile = (settings: Record<string, unknown>) => ({
  id: "profile_1_abcdefghi",
  name: "Mine",
  deviceType: "pedals",
  settings,
  createdAt: 1,
  updatedAt: 2,
  note: "kept",
});

// Each older form that the page wrote, and what it reads as.
const MIGRATIONS = [
  {
    name: "version 1: early preferences, settings without mappings or curve",
    record: {
      version: 1,
      preferences: { mode: "setup", autoConnect: false, minimizeToTray: true },
      devices: [{ id: "1eaf:24:0", vendorId: 7855, productId: 36, name: "HB", lastConnected: 5, deviceType: "handbrake" }],
      profiles: [oldProfile({ deadzone: 4, maxTravel: 90 })],
    },
    found: 1,
    preferences: { ...defaultPreferences, autoConnect: false, minimizeToTray: true },
    settings: { ...defaultSettings, deadzone: 4, maxTravel: 90, axes: [], buttons: [] },
  },
  {
    name: "version 2: no authSkipped, settings without axes and buttons",
    record: {
      version: 2,
      preferences: { ...defaultPreferences, authSkipped: undefined, language: "pt", firstRunComplete: true },
      devices: [],
      profiles: [oldProfile({ deadzone: 10, maxTravel: 80, curve: "scurve", invertAxis: true, outputAxis: "axis3" })],
    },
    found: 2,
    preferences: { ...defaultPreferences, language: "pt", firstRunComplete: true },
    settings: { deadzone: 10, maxTravel: 80, curve: "scurve", invertAxis: true, outputAxis: "axis3", axes: [], buttons: [] },
  },
  {
    name: "no version at all, lists missing",
    record: { preferences: { language: "fr", custom: 1 } },
    found: undefined,
    preferences: { ...defaultPreferences, language: "fr", custom: 1 },
    settings: null,
  },
  {
    name: "a version written as text",
    record: { version: "3", preferences: {}, devices: [], profiles: [oldProfile({ buttons: [{ id: "b" }] })] },
    found: "3",
    preferences: { ...defaultPreferences },
    settings: { ...defaultSettings, axes: [], buttons: [{ id: "b" }] },
  },
  {
    name: "a newer version 4 with extra top-level fields",
    record: { version: 4, preferences: { testerMode: true }, devices: [], profiles: [], cloud: { sync: true } },
    found: 4,
    preferences: { ...defaultPreferences, testerMode: true },
    settings: null,
  },
];

describe("migration", () => {
  it.each(MIGRATIONS)("$name", ({ record, found, preferences, settings }) => {
    store(record);
    const before = stored();
    const data = loadStorage();
    expect(data.version).toBe(3);
    expect(data.preferences).toEqual(preferences);
    expect(data.devices).toEqual(record.devices ?? []);
    expect(Object.keys(data)).toEqual(["version", "preferences", "devices", "profiles"]);
    if (settings) {
      expect(data.profiles[0]).toEqual({ ...record.profiles![0], settings });
    } else {
      expect(data.profiles).toEqual([]);
    }
    expect(log).toHaveBeenCalledWith("[Storage] Migrating from version", found, "to", 3);
    // Not written back: the next load migrates and logs again, until the next save.
    expect(stored()).toBe(before);
    loadStorage();
    expect(log).toHaveBeenCalledTimes(2);
    updatePreferences({});
    expect(JSON.parse(stored()!).version).toBe(3);
    log.mockClear();
    loadStorage();
    expect(log).not.toHaveBeenCalled();
  });

  it("returns a version-3 record as stored, missing keys and all", () => {
    const record = { version: 3, preferences: { language: "nl" }, devices: [], profiles: [] };
    store(record);
    expect(loadStorage()).toEqual(record);
    expect(getPreferences()).toEqual({ language: "nl" });
    expect(log).not.toHaveBeenCalled();
  });

  it("treats the missing members of a version-3 record as empty", () => {
    store({ version: 3 });
    expect([getPreferences(), getSavedDevices(), getProfiles()]).toEqual([{ ...defaultPreferences }, [], []]);
    saveDevice(hid(), "pedals");
    updatePreferences({ language: "ja" });
    const data = JSON.parse(stored()!);
    expect(data.preferences).toEqual({ ...defaultPreferences, language: "ja" });
    expect(data.devices).toHaveLength(1);
  });

  it.each([
    ["text that is not JSON", "{not json"],
    ["JSON null", "null"],
    ["a bare number", "42"],
  ])("reads %s as the defaults and overwrites it with the first change", (_, text) => {
    localStorage.setItem(STORAGE_KEYS.data, text);
    expect(loadStorage()).toEqual({ version: 3, preferences: { ...defaultPreferences }, devices: [], profiles: [] });
    expect(errors).toHaveBeenCalledWith("[Storage] Failed to load:", expect.anything());
    updatePreferences({ testerMode: true });
    expect(JSON.parse(stored()!).preferences).toEqual({ ...defaultPreferences, testerMode: true });
  });

  it("keeps the old text when the store refuses the write", () => {
    store({ version: 3, preferences: { ...defaultPreferences }, devices: [], profiles: [] });
    const before = stored();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    updatePreferences({ language: "it" });
    expect(errors).toHaveBeenCalledWith("[Storage] Failed to save:", expect.any(DOMException));
    vi.mocked(Storage.prototype.setItem).mockRestore();
    expect(stored()).toBe(before);
  });
});

const GOOD_DEVICE = { id: "1eaf:24:0", vendorId: 0x1eaf, productId: 0x24, name: "Handbrake", lastConnected: 5, deviceType: "handbrake" };
const GOOD_PROFILE = { ...oldProfile({ ...defaultSettings }), note: undefined };

// Each damaged form the page has met in storage: what is read, and what is dropped with a line.
const DAMAGED = [
  { name: "devices [null]", record: { version: 3, devices: [null] }, devices: [], profiles: [], dropped: ["device 1: it is null"] },
  {
    name: "devices [good, null]",
    record: { version: 3, devices: [GOOD_DEVICE, null] },
    devices: [GOOD_DEVICE],
    profiles: [],
    dropped: ["device 2: it is null"],
  },
  {
    name: "a version-2 record with devices [null]",
    record: { version: 2, preferences: { language: "de" }, devices: [null, GOOD_DEVICE] },
    devices: [GOOD_DEVICE],
    profiles: [],
    dropped: ["device 1: it is null"],
  },
  {
    name: "profiles [null] with a device naming a profileId",
    record: { version: 3, devices: [{ ...GOOD_DEVICE, profileId: "profile_1_abcdefghi" }], profiles: [null] },
    devices: [{ ...GOOD_DEVICE, profileId: "profile_1_abcdefghi" }],
    profiles: [],
    dropped: ["profile 1: it is null"],
  },
  {
    name: "a device whose name is an object",
    record: {
      version: 3,
      devices: [
        { ...GOOD_DEVICE, name: { first: "x" } },
        { ...GOOD_DEVICE, id: "2" },
      ],
    },
    devices: [{ ...GOOD_DEVICE, id: "2" }],
    profiles: [],
    dropped: ['device 1: its name is {"first":"x"}'],
  },
  {
    name: "tester mode with a device whose productId is null",
    record: { version: 3, preferences: { ...defaultPreferences, testerMode: true }, devices: [{ ...GOOD_DEVICE, productId: null }] },
    devices: [],
    profiles: [],
    dropped: ["device 1: its productId is null"],
  },
  {
    name: "a device without an id, one with a vendor id past 16 bits, a list for a device",
    record: { version: 3, devices: [{ ...GOOD_DEVICE, id: undefined }, { ...GOOD_DEVICE, vendorId: 70000 }, [GOOD_DEVICE]] },
    devices: [],
    profiles: [],
    dropped: ["device 1: it has no id", "device 2: its vendorId is 70000", "device 3: it is a list"],
  },
  {
    name: "optional device fields of the wrong kind",
    record: {
      version: 3,
      devices: [
        { ...GOOD_DEVICE, autoConnect: "yes" },
        { ...GOOD_DEVICE, id: "b", profileId: 7 },
      ],
    },
    devices: [],
    profiles: [],
    dropped: ['device 1: its autoConnect is "yes"', "device 2: its profileId is 7"],
  },
  {
    name: "a profile whose settings are text, one with a null axis and a button of the wrong form",
    record: {
      version: 3,
      profiles: [
        { ...GOOD_PROFILE, settings: "fast" },
        { ...GOOD_PROFILE, id: "p2", settings: { ...defaultSettings, axes: [null, { id: "a" }], buttons: [{ id: "b", inputBit: "1" }] } },
      ],
    },
    devices: [],
    profiles: [{ ...GOOD_PROFILE, id: "p2", settings: { ...defaultSettings, axes: [{ id: "a" }], buttons: [] } }],
    dropped: ['profile 1: its settings is "fast"', "axis mapping 1: it is null", 'button mapping 1: its inputBit is "1"'],
  },
  {
    name: "lists that are not lists",
    record: { version: 3, devices: { 0: GOOD_DEVICE }, profiles: "none" },
    devices: [],
    profiles: [],
    dropped: ["the devices: not a list", "the profiles: not a list"],
  },
];

describe("damaged records", () => {
  it.each(DAMAGED)("$name: the readable entries are kept, each other one dropped with a line", ({ record, devices, profiles, dropped }) => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    store(record);
    const data = loadStorage();
    expect([data.devices ?? [], data.profiles ?? []]).toEqual([devices, profiles]);
    const lines = warnings.mock.calls.map((call) => String(call[0]));
    expect(lines).toEqual(dropped.map((what) => expect.stringContaining(what)));
    expect(errors).not.toHaveBeenCalled();
  });

  it("leaves out preferences and partner fields of the wrong kind, so their defaults apply", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    store({ version: 3, preferences: { ...defaultPreferences, language: { code: "de" }, testerMode: "on", extra: 1 } });
    const { language: _language, testerMode: _tester, ...kept } = defaultPreferences;
    expect(getPreferences()).toEqual({ ...kept, extra: 1 });
    localStorage.setItem(STORAGE_KEYS.partnerConfig, JSON.stringify({ partnerName: ["x"], partnerAppName: "App", communityEnabled: "yes" }));
    expect(getPartnerConfig()).toEqual({ partnerAppName: "App" });
  });

  it("writes the readable entries back with the next change", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    store({ version: 3, preferences: { ...defaultPreferences }, devices: [GOOD_DEVICE, null], profiles: [] });
    updatePreferences({ language: "ja" });
    expect(JSON.parse(stored()!).devices).toEqual([GOOD_DEVICE]);
  });
});

describe("numbers read from storage", () => {
  it("are put back into their ranges; other fields stay as stored", () => {
    store({
      version: 3,
      preferences: { ...defaultPreferences },
      devices: [],
      profiles: [
        oldProfile({
          deadzone: 250,
          maxTravel: -5,
          curve: "linear",
          axes: [
            { id: "a", inputByte: 900, deadzone: 101, maxTravel: 55.6, smoothing: 3, lockLimit: null, label: "x" },
            { id: "b", inputByte: -2, deadzone: -1, maxTravel: 100, smoothing: -0.5, lockLimit: 140 },
          ],
          buttons: [
            { id: "c", inputByte: 64, inputBit: 9, outputId: 300 },
            { id: "d", inputBit: -1 },
          ],
        }),
      ],
    });
    const s = loadStorage().profiles[0].settings;
    expect([s.deadzone, s.maxTravel, s.curve]).toEqual([100, 0, "linear"]);
    expect(s.axes).toEqual([
      { id: "a", inputByte: 63, deadzone: 100, maxTravel: 56, smoothing: 1, lockLimit: null, label: "x" },
      { id: "b", inputByte: 0, deadzone: 0, maxTravel: 100, smoothing: 0, lockLimit: 100 },
    ]);
    expect(s.buttons).toEqual([
      { id: "c", inputByte: 63, inputBit: 7, outputId: 255 },
      { id: "d", inputBit: 0 },
    ]);
  });
});

describe("devices", () => {
  it.each([
    [0x1eaf, 0x0024, 0, "1eaf:24:0"],
    [0x1eaf, 0x0024, -1, "1eaf:24:-1"],
    [0x044f, 0xb65d, 2, "44f:b65d:2"],
  ])("generateDeviceId(%i, %i, %i) is %s", (vendorId, productId, interfaceNumber, id) => {
    expect(generateDeviceId({ vendorId, productId, interfaceNumber })).toBe(id);
  });

  it("saveDevice twice keeps one record with the first profile and autoConnect", () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1000);
    const first = saveDevice(hid(), "handbrake", false);
    linkProfileToDevice(first.id, "profile_9_x");
    now.mockReturnValue(2000);
    const second = saveDevice(hid({ product: "Renamed" }), "handbrake");
    expect(getSavedDevices()).toEqual([second]);
    expect(second).toEqual({
      id: "1eaf:24:0",
      vendorId: 0x1eaf,
      productId: 0x24,
      name: "Renamed",
      serialNumber: "SN-1",
      lastConnected: 2000,
      deviceType: "handbrake",
      profileId: "profile_9_x",
      autoConnect: false,
    });
    expect(saveDevice(hid(), "handbrake", true).autoConnect).toBe(true);
  });

  it("names a device without a product text and leaves an empty serial out", () => {
    const record = saveDevice(hid({ product: "", serialNumber: "" }), "custom");
    expect(record.name).toBe("Unknown Device");
    expect("serialNumber" in record).toBe(false);
    expect(stored()).not.toContain("serialNumber");
    expect(saveDevice(hid({ product: null, serialNumber: null }), "custom").name).toBe("Unknown Device");
  });

  it("reconnects devices whose autoConnect is true or absent", () => {
    const base = { vendorId: 1, productId: 2, name: "n", lastConnected: 0, deviceType: "custom" };
    addDevice({ ...base, id: "a", autoConnect: true });
    addDevice({ ...base, id: "b", autoConnect: false });
    addDevice({ ...base, id: "c" });
    expect(getAutoConnectDevices().map((d) => d.id)).toEqual(["a", "c"]);
    addDevice({ ...base, id: "b", name: "replaced" });
    expect(getSavedDevices().map((d) => [d.id, d.name])).toEqual([
      ["a", "n"],
      ["b", "replaced"],
      ["c", "n"],
    ]);
  });

  it("finds a saved device by the id of a present one", () => {
    saveDevice(hid(), "pedals");
    expect(findSavedDevice(hid({ path: "elsewhere" }))?.deviceType).toBe("pedals");
    expect(findSavedDevice(hid({ interfaceNumber: 1 }))).toBeUndefined();
  });

  it("writes nothing for an id that is not stored, except remove", () => {
    setDeviceAutoConnect("nope", false);
    linkProfileToDevice("nope", "p");
    expect(updateProfile("nope", { name: "x" })).toBeUndefined();
    expect(stored()).toBeNull();
    removeDevice("nope");
    expect(JSON.parse(stored()!).devices).toEqual([]);
  });
});

describe("profiles", () => {
  it("getOrCreateDefaultProfile makes one per type and then returns it", () => {
    const pedals = getOrCreateDefaultProfile("pedals");
    expect(pedals).toMatchObject({ name: "Default Pedals", deviceType: "pedals", settings: defaultSettings });
    expect(pedals.id).toMatch(/^profile_\d+_[0-9a-z]{9}$/);
    expect(getOrCreateDefaultProfile("pedals")).toEqual(pedals);
    expect(getOrCreateDefaultProfile("h-shifter").name).toBe("Default H-Shifter");
    const odd = getOrCreateDefaultProfile("joystick");
    expect("name" in odd).toBe(false);
    expect(getProfiles()).toHaveLength(3);
  });

  it("deleteProfile unlinks every device that used it", () => {
    const p = createProfile("Shared", "pedals", { ...defaultSettings });
    const base = { vendorId: 1, productId: 2, name: "n", lastConnected: 0, deviceType: "pedals" };
    addDevice({ ...base, id: "a", profileId: p.id });
    addDevice({ ...base, id: "b", profileId: p.id });
    addDevice({ ...base, id: "c", profileId: "other" });
    deleteProfile(p.id);
    expect(getProfiles()).toEqual([]);
    expect(getSavedDevices().map((d) => d.profileId)).toEqual([undefined, undefined, "other"]);
    expect(
      getSavedDevices()
        .filter((d) => "profileId" in d)
        .map((d) => d.id),
    ).toEqual(["c"]);
  });

  it("updateProfile overlays the changes, stamps the time and keeps settings in range", () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(10);
    const p = createProfile("P", "handbrake", { ...defaultSettings });
    now.mockReturnValue(20);
    const next = updateProfile(p.id, { settings: { ...defaultSettings, deadzone: 400 } }) as Profile;
    expect(next).toMatchObject({ id: p.id, name: "P", createdAt: 10, updatedAt: 20 });
    expect(next.settings.deadzone).toBe(100);
    expect(getProfiles()).toEqual([next]);
  });
});

describe("partner configuration and reset", () => {
  it("reads nothing, silently, when absent or unreadable", () => {
    expect(getPartnerConfig()).toBeUndefined();
    localStorage.setItem(STORAGE_KEYS.partnerConfig, "<<");
    expect(getPartnerConfig()).toBeUndefined();
    expect(errors).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
    setPartnerConfig({ partnerName: "Team", authMode: "signin_optional" });
    expect(localStorage.getItem(STORAGE_KEYS.partnerConfig)).toBe('{"partnerName":"Team","authMode":"signin_optional"}');
  });

  it("factoryResetFullData removes only the main record and the partner configuration", () => {
    const keys = Object.values(STORAGE_KEYS);
    keys.forEach((k) => localStorage.setItem(k, "1"));
    factoryResetFullData();
    expect(keys.filter((k) => localStorage.getItem(k) !== null)).toEqual(keys.filter((k) => k !== STORAGE_KEYS.data && k !== STORAGE_KEYS.partnerConfig));
  });
});
