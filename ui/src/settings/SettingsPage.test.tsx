import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { defaultPreferences, getPreferences, type SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";
import { driverStatus, installScriptedNative, rejectWith, type ScriptedNative, refusal } from "../testing/scriptedNative";
import { releaseAndReset, ResetReleaseProvider, type ResetRelease } from "./factoryReset";
import { SettingsPage } from "./SettingsPage";

let native: ScriptedNative;
let i18n: ReturnType<typeof createTranslations>;
beforeEach(() => {
  localStorage.clear();
  i18n = createTranslations("en");
  native = installScriptedNative();
  native.answer("plugin:app|version", () => "0.4.48");
  native.answer("plugin:autostart|is_enabled", () => false);
  native.answer("drivers_check_status", () => driverStatus());
  native.answer("check_tray_shown", () => true);
});
afterEach(() => setTransport(null));

const storePreferences = (preferences: Partial<typeof defaultPreferences>) =>
  localStorage.setItem("vantorel-data", JSON.stringify({ version: 3, preferences: { ...defaultPreferences, ...preferences }, devices: [], profiles: [] }));

const flush = () => act(async () => {});
const idle: ResetRelease = {
  devices: {
    holdConnections: async () => ({ savedDevices: [], hidDevices: [], connectedDevicePaths: [] }),
    resumeConnections: () => {},
    disconnectSavedDevice: async () => {},
  },
};

async function show(release: ResetRelease = idle, onShowDriverSetup = vi.fn()) {
  render(
    <ResetReleaseProvider value={release}>
      <SettingsPage onShowDriverSetup={onShowDriverSetup} />
    </ResetReleaseProvider>,
  );
  await flush();
  return onShowDriverSetup;
}

const autostartSwitch = () => screen.getByRole("switch", { name: "Run at Startup" }) as HTMLButtonElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("opening", () => {
  it("starts its three requests at once, each on its own", async () => {
    const version = native.hold("plugin:app|version");
    const autostart = native.hold("plugin:autostart|is_enabled");
    native.hold("drivers_check_status");
    await show();
    expect([...native.calls].sort()).toEqual(["check_tray_shown", "drivers_check_status", "plugin:app|version", "plugin:autostart|is_enabled"]);
    expect(screen.getByTestId("app-version").textContent).toBe("Version ...");
    expect(autostartSwitch().getAttribute("aria-disabled")).toBe("true");

    autostart.release(true);
    await flush();
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("true");
    expect(autostartSwitch().hasAttribute("aria-disabled")).toBe(false);
    expect(screen.getByTestId("app-version").textContent).toBe("Version ...");
    version.release("1.2.0");
    await flush();
    expect(screen.getByTestId("app-version").textContent).toBe("Version 1.2.0");
  });

  it("failures leave the version unknown, the switch off and usable, and the drivers missing", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    native.answer("plugin:app|version", rejectWith("no version"));
    native.answer("plugin:autostart|is_enabled", rejectWith("no session"));
    native.answer("drivers_check_status", rejectWith("Lock error: poisoned"));
    await show();
    expect(screen.getByTestId("app-version").textContent).toBe("Version ...");
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("false");
    expect(autostartSwitch().hasAttribute("aria-disabled")).toBe(false);
    expect(screen.getByTestId("driver-vjoy").textContent).toContain("Not installed");
    expect(errors).toHaveBeenCalledWith(expect.any(String), refusal("Lock error: poisoned"));
  });

  it.each([
    ["nothing installed", driverStatus(), "Not installed", "bg-amber-500", "Not installed", "bg-red-500"],
    [
      "vJoy not configured",
      driverStatus({ hidhide_installed: true, vjoy_installed: true }),
      "Installed & Ready",
      "bg-green-500",
      "Needs configuration",
      "bg-amber-500",
    ],
    [
      "vJoy ready",
      driverStatus({ vjoy_installed: true, vjoy_device_configured: true }),
      "Not installed",
      "bg-amber-500",
      "Installed & Configured",
      "bg-green-500",
    ],
  ])("driver tiles with %s", async (_, status, hidhideText, hidhideDot, vjoyText, vjoyDot) => {
    native.answer("drivers_check_status", () => status);
    await show();
    const tile = (id: string) => screen.getByTestId(id);
    expect(tile("driver-hidhide").textContent).toBe(`HidHide${hidhideText}`);
    expect(tile("driver-hidhide").querySelector("[data-dot]")!.className).toContain(hidhideDot);
    expect(tile("driver-vjoy").textContent).toBe(`vJoy${vjoyText}`);
    expect(tile("driver-vjoy").querySelector("[data-dot]")!.className).toContain(vjoyDot);
  });

  it("draws the driver explanation's markup as bold names, not as text", async () => {
    await show();
    const explanation = screen.getByText(/hides your real device from games/);
    expect([...explanation.querySelectorAll("strong")].map((b) => b.textContent)).toEqual(["HidHide", "vJoy"]);
    expect(explanation.textContent).not.toContain("<bold>");
  });
});

describe("the autostart switch", () => {
  it("turns the entry on and off, busy meanwhile, without writing the wizard's preference", async () => {
    await show();
    const enable = native.hold("plugin:autostart|enable");
    fireEvent.click(autostartSwitch());
    expect(autostartSwitch().getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(autostartSwitch());
    enable.release();
    await flush();
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("true");
    fireEvent.click(autostartSwitch());
    await flush();
    expect(autostartSwitch().getAttribute("aria-checked")).toBe("false");
    expect(native.calls.filter((c) => c.startsWith("plugin:autostart|"))).toEqual([
      "plugin:autostart|is_enabled",
      "plugin:autostart|enable",
      "plugin:autostart|disable",
    ]);
    expect(localStorage.getItem("vantorel-data")).toBeNull();
  });

  it.each([
    ["the entry stayed as it was", false, "false"],
    ["the entry was written after all", true, "true"],
  ])("a failing toggle shows the entry's real state: %s", async (_, realState, shown) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await show();
    native.answer("plugin:autostart|enable", rejectWith("cannot write the autostart entry"));
    native.answer("plugin:autostart|is_enabled", () => realState);
    fireEvent.click(autostartSwitch());
    await flush();
    expect(errors).toHaveBeenCalledWith("Failed to toggle autostart:", refusal("cannot write the autostart entry"));
    expect(autostartSwitch().getAttribute("aria-checked")).toBe(shown);
    expect(autostartSwitch().hasAttribute("aria-disabled")).toBe(false);
  });
});

// What the wizard asked, shown and changed where its summary says: the start-up entry starts the
// program hidden only when chosen, and the native side follows the close choice at once.
describe("starting hidden and closing to the tray", () => {
  const startHidden = () => screen.getByRole("switch", { name: "Start minimized to tray" }) as HTMLButtonElement;
  const closeToTray = () => screen.getByRole("switch", { name: "Minimize to System Tray" }) as HTMLButtonElement;

  it("show the stored choices and change them, the start-up entry with them", async () => {
    storePreferences({ startMinimized: false, minimizeToTray: true });
    native.answer("plugin:autostart|is_enabled", () => true);
    await show();
    expect([startHidden().getAttribute("aria-checked"), closeToTray().getAttribute("aria-checked")]).toEqual(["false", "true"]);

    fireEvent.click(startHidden());
    await flush();
    expect(startHidden().getAttribute("aria-checked")).toBe("true");
    expect(getPreferences().startMinimized).toBe(true);
    fireEvent.click(closeToTray());
    await flush();
    expect(getPreferences().minimizeToTray).toBe(false);
    // Run at Startup turned off and on again keeps starting hidden.
    fireEvent.click(autostartSwitch());
    await flush();
    fireEvent.click(autostartSwitch());
    await flush();
    expect(native.args.filter(([c]) => c === "plugin:autostart|enable" || c === "set_close_to_tray")).toEqual([
      ["plugin:autostart|enable", { args: ["--minimized"] }],
      ["set_close_to_tray", { enabled: false }],
      ["plugin:autostart|enable", { args: ["--minimized"] }],
    ]);
  });

  it("starting hidden waits for Run at Startup, and is written with it", async () => {
    storePreferences({ startMinimized: false });
    await show();
    expect(startHidden().getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(startHidden());
    await flush();
    expect(getPreferences().startMinimized).toBe(false);
    fireEvent.click(autostartSwitch());
    await flush();
    expect(startHidden().hasAttribute("aria-disabled")).toBe(false);
    expect(native.argsOf("plugin:autostart|enable")).toEqual([{ args: [] }]);
  });

  it("shows the new choice from the click on, while the entry is written with it", async () => {
    storePreferences({ startMinimized: false });
    native.answer("plugin:autostart|is_enabled", () => true);
    await show();
    const enable = native.hold("plugin:autostart|enable");
    fireEvent.click(startHidden());
    // The entry may carry the choice before its answer comes: the switch must not show the old one.
    expect([startHidden().getAttribute("aria-checked"), startHidden().getAttribute("aria-disabled")]).toEqual(["true", "true"]);
    expect(getPreferences().startMinimized).toBe(false);
    enable.release();
    await flush();
    expect([startHidden().getAttribute("aria-checked"), startHidden().hasAttribute("aria-disabled")]).toEqual(["true", false]);
    expect(getPreferences().startMinimized).toBe(true);
  });

  it("a failing entry keeps the stored choice as it was", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    storePreferences({ startMinimized: false });
    native.answer("plugin:autostart|is_enabled", () => true);
    native.answer("plugin:autostart|enable", rejectWith("cannot write the autostart entry"));
    await show();
    fireEvent.click(startHidden());
    await flush();
    expect(startHidden().getAttribute("aria-checked")).toBe("false");
    expect(getPreferences().startMinimized).toBe(false);
    expect(errors).toHaveBeenCalledWith("Failed to change the start-up entry:", refusal("cannot write the autostart entry"));
  });

  it.each([
    [true, false],
    [false, true],
    [null, false],
  ])("a tray shown %s: the note that closing quits is shown %s", async (shown, noted) => {
    native.answer("check_tray_shown", () => shown);
    await show();
    expect(screen.queryByText("No tray shows the Vantorel icon on this desktop, so closing the window quits Vantorel.") !== null).toBe(noted);
  });
});

describe("language, driver set-up and developer options", () => {
  it("a language button re-labels the page at once and stores the choice", async () => {
    await show();
    fireEvent.click(button(/Italiano/));
    expect(i18n.language).toBe("it");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Impostazioni");
    expect(getPreferences()).toEqual({ ...defaultPreferences, language: "it" });
    expect(screen.getByRole("button", { pressed: true }).getAttribute("lang")).toBe("it");
  });

  it("Re-run Driver Setup asks the root for the set-up screen", async () => {
    const onShowDriverSetup = await show();
    fireEvent.click(button("Re-run Driver Setup"));
    expect(onShowDriverSetup).toHaveBeenCalledTimes(1);
  });

  it("Inspect UI says that this window has no developer tools, promising no inspector", async () => {
    await show();
    fireEvent.click(button("Inspect UI"));
    const dialog = screen.getByRole("dialog", { name: "Open Dev Tools" });
    expect(dialog.textContent).toContain("DevTools are disabled in this build.");
    expect(dialog.textContent).not.toMatch(/right-click/i);
  });
});

describe("factory reset", () => {
  const pedals: SavedDevice = { id: "1eaf:24:0", vendorId: 0x1eaf, productId: 0x24, name: "Pedals", lastConnected: 1, deviceType: "pedals" };
  const handbrake: SavedDevice = { id: "44f:b65d:2", vendorId: 0x44f, productId: 0xb65d, name: "Handbrake", lastConnected: 1, deviceType: "handbrake" };
  const hid = (saved: SavedDevice, path: string): DeviceInfo => ({
    path,
    vendorId: saved.vendorId,
    productId: saved.productId,
    serialNumber: null,
    manufacturer: null,
    product: saved.name,
    usagePage: 1,
    usage: 4,
    interfaceNumber: 0,
  });

  // Every step of the release, native or not, in one list.
  function recordingRelease(order: string[], change: Partial<ResetRelease> = {}): ResetRelease {
    return {
      devices: {
        holdConnections: async () => {
          order.push("hold connections");
          return {
            savedDevices: [pedals, handbrake],
            hidDevices: [hid(pedals, "/dev/hidraw3"), hid(handbrake, "/dev/hidraw5")],
            connectedDevicePaths: ["/dev/hidraw3"],
          };
        },
        resumeConnections: () => void order.push("resume connections"),
        disconnectSavedDevice: async (saved) => void order.push(`disconnect ${saved.name}`),
      },
      endActiveSession: async () => void order.push("end session"),
      resumeTracking: () => void order.push("resume tracking"),
      signOut: async () => void order.push("sign out"),
      reload: () => order.push(`reload with ${localStorage.getItem("vantorel-data") ?? "nothing"} stored`),
      ...change,
    };
  }

  let order: string[];
  beforeEach(() => {
    order = [];
    native.answer("plugin:autostart|disable", () => void order.push("remove autostart"));
    localStorage.setItem("vantorel-data", JSON.stringify({ version: 3, preferences: defaultPreferences, devices: [pedals, handbrake], profiles: [] }));
    localStorage.setItem("vantorel-feature-flags", "{}");
  });

  const hidhideCalls = () => native.args.filter(([c]) => c.startsWith("hidhide_")).map(([c, a]) => `${c} ${a.hidPath}`);

  it("releases devices, the session, the sign-in and the start at log-in before storage is cleared and the page reloads", async () => {
    native.answer("hidhide_unhide_device", (a) => void order.push(`unhide ${a.hidPath}`));
    await releaseAndReset(recordingRelease(order));
    expect(order).toEqual([
      "hold connections",
      "disconnect Pedals",
      "unhide /dev/hidraw3",
      "unhide /dev/hidraw5",
      "end session",
      "remove autostart",
      "sign out",
      "reload with nothing stored",
    ]);
    expect(localStorage.getItem("vantorel-feature-flags")).toBe("{}");
  });

  it.each([
    [
      "an unhide fails while HidHide is installed",
      () => {
        native.answer("hidhide_unhide_device", (a) => (a.hidPath === "/dev/hidraw5" ? Promise.reject("Failed to send IOCTL") : null));
        native.answer("drivers_check_status", () => driverStatus({ hidhide_installed: true }));
      },
      {},
      "Could not unhide Handbrake: Failed to send IOCTL",
    ],
    ["sign-out fails", () => {}, { signOut: () => Promise.reject("secret store locked") }, "Could not sign out: secret store locked"],
    [
      "the start at log-in cannot be removed",
      () => native.answer("plugin:autostart|disable", rejectWith("read-only autostart folder")),
      {},
      "Could not remove the start at log-in: read-only autostart folder",
    ],
  ])("stops, keeping every record, when %s, and gives back the connections and the tracking", async (_, script, change, reason) => {
    script();
    await expect(releaseAndReset(recordingRelease(order, change))).rejects.toThrow(reason);
    expect(order.some((step) => step.startsWith("reload"))).toBe(false);
    expect(order.slice(-2)).toEqual(["resume connections", "resume tracking"]);
    expect(JSON.parse(localStorage.getItem("vantorel-data")!).devices).toHaveLength(2);
  });

  it.each([
    [true, ["remove autostart", "restore autostart"]],
    [false, ["remove autostart"]],
  ])("a sign-out that fails puts back the start at log-in it removed (there before: %s)", async (before, steps) => {
    native.answer("plugin:autostart|is_enabled", () => before);
    native.answer("plugin:autostart|enable", () => void order.push("restore autostart"));
    await expect(releaseAndReset(recordingRelease(order, { signOut: () => Promise.reject("secret store locked") }))).rejects.toThrow(
      "Could not sign out: secret store locked",
    );
    expect(order.filter((step) => step.includes("autostart"))).toEqual(steps);
  });

  it("an unhide that fails because HidHide is absent does not stop the reset", async () => {
    native.answer("hidhide_unhide_device", rejectWith("HidHide device not available"));
    await releaseAndReset(recordingRelease(order));
    expect(order.at(-1)).toBe("reload with nothing stored");
  });

  it("asks first; cancelling changes nothing", async () => {
    await show(recordingRelease(order));
    fireEvent.click(button("Factory Reset"));
    const dialog = screen.getByRole("alertdialog", { name: "Factory Reset" });
    expect(dialog.textContent).toContain("Are you sure you want to reset all application data?");
    expect(dialog.textContent).toContain("The app will restart.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await flush();
    expect(order).toEqual([]);
    expect(hidhideCalls()).toEqual([]);
    expect(JSON.parse(localStorage.getItem("vantorel-data")!).devices).toHaveLength(2);
  });

  it("a confirmed reset that stops says why and keeps the data", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await show(recordingRelease(order, { signOut: () => Promise.reject("secret store locked") }));
    fireEvent.click(button("Factory Reset"));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Factory Reset" }));
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Could not sign out: secret store locked. Nothing was reset.");
    expect(order).toEqual(["hold connections", "disconnect Pedals", "end session", "remove autostart", "resume connections", "resume tracking"]);
    expect(localStorage.getItem("vantorel-data")).not.toBeNull();
  });

  it("a confirmed reset runs the release and reloads", async () => {
    await show(recordingRelease(order));
    fireEvent.click(button("Factory Reset"));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Factory Reset" }));
    await flush();
    expect(order).toEqual(["hold connections", "disconnect Pedals", "end session", "remove autostart", "sign out", "reload with nothing stored"]);
    expect(hidhideCalls()).toEqual(["hidhide_unhide_device /dev/hidraw3", "hidhide_unhide_device /dev/hidraw5"]);
  });
});
