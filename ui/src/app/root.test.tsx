import { act, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { STORAGE_KEYS, defaultPreferences, defaultSettings, type PartnerConfig } from "../lib/storage";
import type { DriverStatus } from "../lib/types";
import { ScriptedNative, refusal } from "../testing/scriptedNative";
import { App } from "./App";
import { runBootDriverCheck, type BootCheckCommands, type BootCheckResult } from "./bootCheck";
import { chooseScreen, showsLoginPrompt, type Screen, type ScreenState } from "./screen";

const status = (over: Partial<DriverStatus> = {}): DriverStatus => ({
  vigem_installed: false,
  hidhide_installed: false,
  vjoy_installed: true,
  vjoy_device_configured: true,
  vigem_version: null,
  hidhide_version: null,
  vjoy_version: "2.x",
  ...over,
});

describe("chooseScreen", () => {
  const past: ScreenState = {
    languageChosen: true,
    authSkipped: false,
    firstRunComplete: true,
    partnerConfig: undefined,
    signedIn: false,
    driversChecked: true,
    showDriverSetup: false,
  };
  const partner = (authMode?: string): PartnerConfig => ({ partnerName: "Acme", ...(authMode ? { authMode } : {}) });
  it.each<[string, Partial<ScreenState>, Screen]>([
    ["no language yet, whatever else", { languageChosen: false, firstRunComplete: false, driversChecked: false }, "language"],
    ["a partner asking for sign-in", { partnerConfig: partner("signin_required") }, "signIn"],
    ["a partner without an auth mode also asks", { partnerConfig: partner() }, "signIn"],
    ["a code-only partner never asks", { partnerConfig: partner("code_only"), firstRunComplete: false }, "wizard"],
    ["signed in", { partnerConfig: partner("signin_optional"), signedIn: true }, "main"],
    ["went on without signing in", { partnerConfig: partner("signin_optional"), authSkipped: true }, "main"],
    ["no partner: no sign-in screen", {}, "main"],
    ["wizard not completed", { firstRunComplete: false, driversChecked: false }, "wizard"],
    ["boot check still running", { driversChecked: false }, "driverSetup"],
    ["set-up asked for", { showDriverSetup: true }, "driverSetup"],
  ])("%s", (_, over, expected) => {
    expect(chooseScreen({ ...past, ...over })).toBe(expected);
  });

  it.each<[boolean, boolean, PartnerConfig | undefined, boolean]>([
    [true, false, undefined, true],
    [true, false, { authMode: "signin_optional" }, true],
    [true, false, { authMode: "code_only" }, false],
    [true, true, undefined, false],
    [false, false, undefined, false],
  ])("login prompt: skipped %s, signed in %s, partner %j -> %s", (skipped, signedIn, config, shown) => {
    expect(showsLoginPrompt(skipped, signedIn, config)).toBe(shown);
  });
});

describe("runBootDriverCheck", () => {
  function commands(driverStatus: DriverStatus | Error, fail: Partial<Record<keyof BootCheckCommands, Error>> = {}) {
    const calls: string[] = [];
    const step =
      (name: keyof BootCheckCommands, value?: unknown) =>
      async (...args: unknown[]) => {
        calls.push(args.length ? `${name}(${JSON.stringify(args[0]) === JSON.stringify(defaultSettings) ? "defaults" : "?"})` : name);
        if (fail[name]) throw fail[name];
        return value as never;
      };
    const c: BootCheckCommands = {
      checkDriverStatus: async () => {
        calls.push("checkDriverStatus");
        if (driverStatus instanceof Error) throw driverStatus;
        return driverStatus;
      },
      hidhideWhitelistSelf: step("hidhideWhitelistSelf"),
      vjoyConnect: step("vjoyConnect"),
      pushDeviceSettings: step("pushDeviceSettings"),
    };
    return { c, calls };
  }

  async function run(driverStatus: DriverStatus | Error, fail?: Partial<Record<keyof BootCheckCommands, Error>>) {
    const { c, calls } = commands(driverStatus, fail);
    const results: BootCheckResult[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await runBootDriverCheck((r) => results.push(r), c);
    const logs = [...warn.mock.calls, ...error.mock.calls].map((args) => String(args[0]));
    warn.mockRestore();
    error.mockRestore();
    return { calls, results, logs };
  }

  const READY = { driversReady: true, showDriverSetup: false };
  const NOT_READY = { driversReady: false, showDriverSetup: true };

  it.each([
    ["ready without HidHide: engage with the default settings", status(), {}, ["checkDriverStatus", "vjoyConnect", "pushDeviceSettings(defaults)"], READY, []],
    [
      "HidHide installed: whitelisted first",
      status({ hidhide_installed: true }),
      {},
      ["checkDriverStatus", "hidhideWhitelistSelf", "vjoyConnect", "pushDeviceSettings(defaults)"],
      READY,
      [],
    ],
    [
      "whitelist fails: warned, the check goes on",
      status({ hidhide_installed: true }),
      { hidhideWhitelistSelf: new Error("denied") },
      ["checkDriverStatus", "hidhideWhitelistSelf", "vjoyConnect", "pushDeviceSettings(defaults)"],
      READY,
      ["[App] HidHide whitelist failed:"],
    ],
    ["vJoy installed, device not configured: set-up screen, no engage", status({ vjoy_device_configured: false }), {}, ["checkDriverStatus"], NOT_READY, []],
    ["vJoy missing: set-up screen", status({ vjoy_installed: false, vjoy_device_configured: false }), {}, ["checkDriverStatus"], NOT_READY, []],
    [
      "vjoy_connect fails: warned, no settings sent, still ready",
      status(),
      { vjoyConnect: new Error("busy") },
      ["checkDriverStatus", "vjoyConnect"],
      READY,
      ["[App] vJoy boot engage failed"],
    ],
    [
      "settings fail: warned, still ready",
      status(),
      { pushDeviceSettings: new Error("bad") },
      ["checkDriverStatus", "vjoyConnect", "pushDeviceSettings(defaults)"],
      READY,
      ["[App] vJoy boot engage failed"],
    ],
  ] as const)("%s", async (_, driverStatus, fail, expectedCalls, expected, expectedLogs) => {
    const { calls, results, logs } = await run(driverStatus, fail);
    expect(calls).toEqual(expectedCalls);
    expect(results).toEqual([expected]);
    expect(logs).toEqual(expectedLogs);
  });

  it("a failing status check counts as ready and is logged as an error", async () => {
    const { calls, results, logs } = await run(new Error("no registry"));
    expect(calls).toEqual(["checkDriverStatus"]);
    expect(results).toEqual([READY]);
    expect(logs).toEqual(["[App] Driver check failed:"]);
  });

  it("the drivers' state is reported before the engage finishes", async () => {
    let release!: () => void;
    const results: BootCheckResult[] = [];
    const running = runBootDriverCheck((r) => results.push(r), {
      checkDriverStatus: async () => status(),
      hidhideWhitelistSelf: async () => {},
      vjoyConnect: () => new Promise<void>((done) => (release = done)),
      pushDeviceSettings: async () => {},
    });
    await vi.waitFor(() => expect(results).toEqual([READY]));
    release();
    await running;
  });
});

function seed(preferences: Partial<typeof defaultPreferences>, partnerConfig?: PartnerConfig) {
  localStorage.setItem(STORAGE_KEYS.data, JSON.stringify({ version: 3, preferences: { ...defaultPreferences, ...preferences }, devices: [], profiles: [] }));
  if (partnerConfig) localStorage.setItem(STORAGE_KEYS.partnerConfig, JSON.stringify(partnerConfig));
}

function mount() {
  const i18n = createTranslations("en");
  return render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <App />
      </I18nextProvider>
    </StrictMode>,
  );
}

describe("App", () => {
  let native: ScriptedNative;
  beforeEach(() => {
    localStorage.clear();
    // The banner's request for the machine identifier fails here; its warning is expected.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("{}", { status: 404 })),
    );
    native = new ScriptedNative({
      drivers_check_status: () => status(),
      vjoy_connect: () => null,
      vjoy_update_settings: () => null,
      "plugin:window|set_title": () => null,
      "plugin:app|version": () => "1.2.3",
    });
    setTransport(native);
  });
  afterEach(() => {
    setTransport(null);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("runs the boot check once under StrictMode: one whitelist, one engage, then the main shell", async () => {
    seed({ languageChosen: true, firstRunComplete: true });
    native = new ScriptedNative({
      // The set-up screen shown while the boot check runs makes its own status check too.
      drivers_check_status: () => status({ hidhide_installed: true }),
      hidhide_whitelist_self: () => null,
      vjoy_connect: () => null,
      vjoy_update_settings: () => null,
      "plugin:window|set_title": () => null,
      "plugin:app|version": () => "1.2.3",
    });
    setTransport(native);
    mount();
    await screen.findByTestId("sidebar");
    await waitFor(() => expect(native.count("vjoy_update_settings")).toBe(1));
    expect(native.count("hidhide_whitelist_self")).toBe(1);
    expect(native.count("vjoy_connect")).toBe(1);
    expect(native.argsOf("vjoy_connect")).toEqual([{ deviceId: 1 }]);
  });

  // The native side keeps no preferences of its own: the page tells it at once what closing the
  // window does, and an entry that starts the program hidden against the stored choice (written
  // by an older page) is written again.
  it.each([
    ["tray and start hidden chosen", { minimizeToTray: true, startMinimized: true }, true, [true], [{ args: ["--minimized"] }]],
    ["neither chosen", { minimizeToTray: false, startMinimized: false }, true, [false], [{ args: [] }]],
    ["no start-up entry", { minimizeToTray: true, startMinimized: false }, false, [true], []],
  ])("at its start, %s: the close choice is told and the start-up entry matches", async (_, choices, entry, told, written) => {
    seed({ languageChosen: true, firstRunComplete: true, ...choices });
    native.answer("set_close_to_tray", () => null);
    native.answer("plugin:autostart|is_enabled", () => entry);
    native.answer("plugin:autostart|enable", () => null);
    mount();
    await screen.findByTestId("sidebar");
    await waitFor(() => expect(native.count("plugin:autostart|is_enabled")).toBe(1));
    await waitFor(() => expect(native.argsOf("plugin:autostart|enable")).toEqual(written));
    expect(native.argsOf("set_close_to_tray").map((a) => a.enabled)).toEqual(told);
  });

  it("during the first run the close choice is told, and no start-up entry is touched", async () => {
    native.answer("set_close_to_tray", () => null);
    mount();
    await screen.findByRole("heading", { name: "Choose your language" });
    await waitFor(() => expect(native.argsOf("set_close_to_tray")).toEqual([{ enabled: false }]));
    expect(native.calls.filter((c) => c.startsWith("plugin:autostart|"))).toEqual([]);
  });

  it.each([
    [undefined, "Vantorel"],
    [{ partnerAppName: "Acme Racing", authMode: "code_only" }, "Acme Racing"],
    [{ partnerAppName: "", authMode: "code_only" }, "Vantorel"],
  ])("with partner configuration %j the window title is %j", async (config, title) => {
    seed({ languageChosen: true, firstRunComplete: true }, config);
    mount();
    await waitFor(() => expect(native.count("plugin:window|set_title")).toBeGreaterThan(0));
    const titles = native.argsOf("plugin:window|set_title").map((a) => a.value);
    expect(new Set(titles)).toEqual(new Set([title]));
  });

  it("a failing title and a failing status check still reach the main shell", async () => {
    seed({ languageChosen: true, firstRunComplete: true });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    native = new ScriptedNative({ "plugin:app|version": () => "1.2.3" });
    setTransport(native);
    mount();
    await screen.findByTestId("sidebar");
    expect(native.count("vjoy_connect")).toBe(0);
    expect(error).toHaveBeenCalledWith("[App] Driver check failed:", refusal("unknown command drivers_check_status"));
    error.mockRestore();
  });

  it("vJoy not configured: the driver set-up screen stays after the check, without an engage", async () => {
    seed({ languageChosen: true, firstRunComplete: true });
    native = new ScriptedNative({ drivers_check_status: () => status({ vjoy_device_configured: false }), "plugin:window|set_title": () => null });
    setTransport(native);
    mount();
    await screen.findByText("vJoy Configuration Required");
    expect(screen.queryByTestId("sidebar")).toBeNull();
    expect(native.count("vjoy_connect")).toBe(0);
  });

  it("going on without signing in is stored, and the shell then offers the sign-in bar", async () => {
    seed({ languageChosen: true, firstRunComplete: true }, { partnerName: "Acme", authMode: "signin_optional" });
    mount();
    act(() => screen.getByRole("button", { name: "Skip for now" }).click());
    await screen.findByTestId("sidebar");
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.data)!).preferences.authSkipped).toBe(true);
    expect(screen.getByTestId("sign-in-prompt").textContent).toContain("Sign in for the full experience");
  });
});
