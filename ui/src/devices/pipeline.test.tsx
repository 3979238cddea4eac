// The connection pipeline against a recording transport: the commands it sends in their order,
// what each failure leaves, and its timers under fake time.

import { act, cleanup, renderHook } from "@testing-library/react";
import { StrictMode, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deliverChannel, deliverEvent, setTransport } from "../lib/ipc";
import { toVJoySettingsPayload } from "../lib/native";
import { copyDefaultSettings, defaultSettings, type DeviceSettings } from "../lib/settings";
import { addDevice, createProfile, getProfile, getProfiles, getSavedDevices, linkProfileToDevice, type SavedDevice } from "../lib/storage";
import type { DeviceInfo, PollData } from "../lib/types";
import { releaseAndReset } from "../settings/factoryReset";
import { installScriptedNative, type Answer, type ScriptedNative, refusal } from "../testing/scriptedNative";
import {
  DISCONNECT_RESCAN_DELAY_MS,
  LEFTOVER_END_WAIT_MS,
  POLLING_END_WAIT_MS,
  RECONNECT_INTERVAL_MS,
  RESCAN_INTERVAL_MS,
  useDevicePipeline,
  WATCHDOG_RESCAN_DELAY_MS,
  WATCHDOG_TICK_MS,
  type DevicePipeline,
} from "./pipeline";

// ---- the native side -----------------------------------------------------------------------------

let native: ScriptedNative;
let sent: [string, Record<string, unknown>][];
let scanned: DeviceInfo[];
let channels: number[]; // ids of the polling channels, in the order the tasks were started
let tasks: number; // polling tasks running on the native side
let renders: number; // of the component that holds the pipeline

const device = (path: string, vendorId: number, productId: number, product: string | null = "Pedals"): DeviceInfo => ({
  path,
  vendorId,
  productId,
  serialNumber: null,
  manufacturer: null,
  product,
  usagePage: 1,
  usage: 4,
  interfaceNumber: 0,
});

const PEDALS = device("/dev/hidraw1", 0x1b4f, 0x0009);
const HANDBRAKE = device("/dev/hidraw2", 0x1b4f, 0x0010, "Handbrake");
const HOUR_MS = 60 * 60 * 1000;
const KEYBOARD: DeviceInfo = { ...device("/dev/hidraw9", 0x046d, 0xc31c, "USB Keyboard"), usagePage: 1, usage: 6 };

const saved = (id: string, hid: DeviceInfo, autoConnect?: boolean): SavedDevice => ({
  id,
  name: hid.product ?? "Device",
  vendorId: hid.vendorId,
  productId: hid.productId,
  lastConnected: 0,
  deviceType: "pedals",
  ...(autoConnect !== undefined ? { autoConnect } : {}),
});

const startTask: Answer = ({ onData }) => {
  channels.push(Number(String(onData).replace("__CHANNEL__:", "")));
  tasks++;
  return null;
};

beforeEach(() => {
  vi.useFakeTimers();
  heldUp = 0;
  localStorage.clear();
  native = installScriptedNative();
  sent = native.args;
  scanned = [PEDALS, HANDBRAKE, KEYBOARD];
  channels = [];
  tasks = 0;
  renders = 0;
  native.answer("scan_devices", () => scanned);
  native.answer("connect_device", ({ path }) => {
    const found = scanned.find((d) => d.path === path);
    if (!found) throw "Device not found";
    return found;
  });
  native.answer("start_polling_vjoy", startTask);
  // As the native side: closing the device ends every polling task, each saying so.
  const closeDevice = () => {
    for (; tasks > 0; tasks--) queueMicrotask(() => deliverEvent("device-disconnected", null));
    return null;
  };
  native.answer("stop_polling", closeDevice);
  native.answer("disconnect_device", closeDevice);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup(); // unmounts while the recording transport is still in place
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const fail =
  (text: string): Answer =>
  () => {
    throw text;
  };
const names = (from = 0) => sent.slice(from).map(([cmd]) => cmd);
// The commands of a sequence, without the settings push's own resends (it sends the current
// device's settings again whenever the saved or connected devices change).
const sequence = (from = 0) => names(from).filter((cmd, i, all) => cmd !== "vjoy_update_settings" || all[i - 1] === "vjoy_connect");
const tray = (from = 0) =>
  sent
    .slice(from)
    .filter(([cmd]) => cmd === "update_tray_status")
    .map(([, args]) => args);

async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

async function start(options: { driversReady?: boolean; devices?: SavedDevice[]; strict?: boolean } = {}) {
  for (const d of options.devices ?? []) addDevice(d);
  const wrapper = options.strict ? ({ children }: { children: ReactNode }) => <StrictMode>{children}</StrictMode> : undefined;
  const hook = renderHook(({ ready }) => (renders++, useDevicePipeline(ready)), {
    initialProps: { ready: options.driversReady ?? true },
    wrapper,
  });
  await advance(LEFTOVER_END_WAIT_MS); // the start-up clean-up
  return hook;
}

type Hook = Awaited<ReturnType<typeof start>>;
const now = (hook: Hook): DevicePipeline => hook.result.current;
const live = (hook: Hook) => now(hook).liveData.getSnapshot();

async function run(hook: Hook, operation: (p: DevicePipeline) => Promise<void> | void) {
  await act(async () => {
    await operation(now(hook));
  });
}

const poll = (values: Partial<PollData> = {}): PollData => ({
  rawData: [1, 2],
  normalizedValue: 40,
  outputValue: 40,
  virtualControllerActive: true,
  primaryAxis: null,
  analysis: [],
  axisOutputs: [],
  buttonStates: [],
  ...values,
});

// Reports reach the pipeline's state at the next frame.
const deliver = (message: PollData, channel = channels.at(-1)!) => deliverChannel(channel, message);
const nextFrame = () => act(async () => void vi.advanceTimersToNextFrame());

async function send(message: PollData, channel = channels.at(-1)!) {
  await act(async () => deliver(message, channel));
  await nextFrame();
}

// A marked device connected by the reconnection, then dropped by the watchdog after one report.
async function droppedByTheWatchdog() {
  const hook = await start({ devices: [saved("d1", PEDALS, true)] });
  await advance(RECONNECT_INTERVAL_MS);
  await send(poll());
  await advance(2000 + WATCHDOG_TICK_MS);
  expect(now(hook).connectedDevicePaths).toEqual([]);
  return hook;
}

// The page runs nothing for `ms` (a busy machine, a suspend): both its clocks move on, its
// timers wait. Fake timers move the monotonic clock only as they run timers.
let heldUp = 0;
function holdUpPage(ms: number) {
  if (heldUp === 0) {
    const monotonic = performance.now.bind(performance);
    vi.spyOn(performance, "now").mockImplementation(() => monotonic() + heldUp);
  }
  heldUp += ms;
  vi.setSystemTime(Date.now() + ms);
}

async function lose() {
  await act(async () => deliverEvent("device-disconnected", null));
}

// ---- start-up and scans ------------------------------------------------------------------------

describe("start-up and scans", () => {
  it("first stops what an earlier page load left running, and a connection waits for that", async () => {
    addDevice(saved("d1", PEDALS));
    const hook = renderHook(() => useDevicePipeline(false));
    expect(names()).toEqual(["stop_polling"]);
    const connected = act(() => now(hook).connectSavedDevice(getSavedDevices()[0], PEDALS));
    await advance(LEFTOVER_END_WAIT_MS);
    await connected;
    expect(names().slice(0, 3)).toEqual(["stop_polling", "vjoy_disconnect", "connect_device"]);
  });

  it("scans only once the drivers are ready, then every 10 s, keeping game controllers in scan order", async () => {
    const hook = await start({ driversReady: false });
    expect(names()).not.toContain("scan_devices");
    hook.rerender({ ready: true });
    await advance(0);
    expect(names().filter((n) => n === "scan_devices")).toHaveLength(1);
    expect(now(hook).hidDevices).toEqual([PEDALS, HANDBRAKE]);
    await advance(RESCAN_INTERVAL_MS);
    expect(names().filter((n) => n === "scan_devices")).toHaveLength(2);
  });

  it("a failed scan is logged and keeps the last list", async () => {
    const hook = await start();
    native.answer("scan_devices", fail("hid gone"));
    await run(hook, (p) => p.refreshHidDevices());
    expect(now(hook).hidDevices).toEqual([PEDALS, HANDBRAKE]);
    expect(console.error).toHaveBeenCalledWith("[App] Scan error:", refusal("hid gone"));
  });

  it("under StrictMode's double mount one listener, one rescan timer and one polling task remain", async () => {
    const hook = await start({ strict: true, devices: [saved("d1", PEDALS)] });
    const scans = () => names().filter((n) => n === "scan_devices").length;
    const before = scans();
    await advance(RESCAN_INTERVAL_MS);
    expect(scans()).toBe(before + 1);

    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    expect(names().filter((n) => n === "start_polling_vjoy")).toHaveLength(1);
    const from = sent.length;
    await lose();
    expect(tray(from)).toEqual([{ connected: false, deviceName: null }]);
    expect(names(from).filter((n) => n === "scan_devices")).toHaveLength(1);

    hook.unmount();
    const after = sent.length;
    await advance(RESCAN_INTERVAL_MS * 2);
    await lose();
    expect(sent.length).toBe(after);
  });
});

// ---- the connection sequence -------------------------------------------------------------------

describe("connecting", () => {
  it("sends its commands in order, lists the path, names the tray and marks the device", async () => {
    const settings: DeviceSettings = { ...copyDefaultSettings(), deadzone: 12 };
    const hook = await start({ devices: [saved("d1", { ...PEDALS, product: "" })] });
    scanned = [{ ...PEDALS, product: "", port: "usb-0000:00:14.0-2/input0" }];
    await run(hook, (p) => p.refreshHidDevices());
    await run(hook, (p) => p.updateDeviceSettings("d1", settings));
    const from = sent.length;
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], scanned[0]));
    expect(sequence(from)).toEqual([
      "connect_device",
      "update_tray_status",
      "hidhide_hide_device",
      "vjoy_connect",
      "vjoy_update_settings",
      "start_polling_vjoy",
    ]);
    expect(sent[from][1]).toEqual({ path: PEDALS.path });
    expect(tray(from)).toEqual([{ connected: true, deviceName: "Device" }]);
    const pushed = sent.slice(from).find(([cmd], i, all) => cmd === "vjoy_update_settings" && all[i - 1][0] === "vjoy_connect");
    expect(pushed![1]).toEqual({ settings: toVJoySettingsPayload(settings) });
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    expect(getSavedDevices()[0].autoConnect).toBe(true);
    expect(now(hook).savedDevices[0].autoConnect).toBe(true);
    // The socket and the path it was connected at are kept, so that a twin board plugged beside it
    // is not taken for it.
    expect(getSavedDevices()[0]).toMatchObject({ path: PEDALS.path, port: "usb-0000:00:14.0-2/input0" });
  });

  it.each([
    ["hidhide_hide_device", "[App] HidHide failed:", ["vjoy_connect", "vjoy_update_settings", "start_polling_vjoy"]],
    ["vjoy_connect", "[App] vJoy failed:", ["start_polling_vjoy"]],
    ["vjoy_update_settings", "[App] vJoy failed:", ["start_polling_vjoy"]],
  ])("a failing %s is logged as %s and the sequence goes on to polling", async (step, warning, rest) => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    native.answer(step, fail(`${step} broke`));
    const from = sent.length;
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    expect(sequence(from).slice(sequence(from).indexOf(step) + 1)).toEqual(rest);
    expect(console.warn).toHaveBeenCalledWith(warning, refusal(`${step} broke`));
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
  });

  it("a failing connect_device changes nothing and does not reject", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    native.answer("connect_device", fail("Failed to open device: hidapi error: busy"));
    const from = sent.length;
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    expect(names(from)).toEqual(["connect_device"]);
    expect(now(hook).connectedDevicePaths).toEqual([]);
    expect(getSavedDevices()[0].autoConnect).toBeUndefined();
    expect(console.error).toHaveBeenCalledWith("[App] Connection failed:", refusal("Failed to open device: hidapi error: busy"));
  });

  it("a failing start_polling_vjoy rolls the connection back instead of showing it active", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    native.answer("start_polling_vjoy", fail("no runtime"));
    const from = sent.length;
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    expect(names(from).slice(names(from).indexOf("start_polling_vjoy"))).toEqual([
      "start_polling_vjoy",
      "update_tray_status",
      "hidhide_unhide_device",
      "disconnect_device",
    ]);
    expect(tray(from).at(-1)).toEqual({ connected: false, deviceName: null });
    expect(now(hook).connectedDevicePaths).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("[App] Connection failed:", refusal("no runtime"));

    // The next attempt starts a polling task again.
    native.answer("start_polling_vjoy", startTask);
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    expect(names(from).filter((n) => n === "start_polling_vjoy")).toHaveLength(2);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
  });

  it("a second device replaces the first: one path listed, the first unhidden, no second polling task", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS), saved("d2", HANDBRAKE)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await send(poll({ normalizedValue: 10 }));
    const from = sent.length;
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[1], HANDBRAKE));
    expect(now(hook).connectedDevicePaths).toEqual([HANDBRAKE.path]);
    expect(sent.slice(from).filter(([cmd]) => cmd === "hidhide_unhide_device")).toEqual([["hidhide_unhide_device", { hidPath: PEDALS.path }]]);
    expect(names().filter((n) => n === "start_polling_vjoy")).toHaveLength(1);
    await send(poll({ normalizedValue: 77 }));
    expect(live(hook)).toEqual({ [HANDBRAKE.path]: poll({ normalizedValue: 77 }) });
  });
});

// ---- live data, disconnection, the watchdog and the device-lost event -------------------------

describe("live data and losing the device", () => {
  it("a message with no current device only counts as a sign of life", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await send(poll({ normalizedValue: 55 }));
    expect(live(hook)[PEDALS.path].normalizedValue).toBe(55);
    // Nor is a report drawn whose device was lost before its frame.
    await act(async () => deliver(poll({ normalizedValue: 60 })));
    await lose();
    await nextFrame();
    expect(live(hook)).toEqual({});
    await send(poll({ normalizedValue: 66 }));
    expect(live(hook)).toEqual({});
  });

  it("reports between two frames are drawn once, the latest of them, without drawing the root; a repeated report is not drawn", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    let drawn = 0;
    now(hook).liveData.subscribe(() => drawn++);
    const before = renders;
    await act(async () => {
      for (let value = 1; value <= 50; value++) deliver(poll({ normalizedValue: value }));
    });
    expect(drawn).toBe(0);
    await nextFrame();
    expect(drawn).toBe(1);
    expect(live(hook)).toEqual({ [PEDALS.path]: poll({ normalizedValue: 50 }) });
    // A device at rest repeats its report: nothing to draw, but still a sign of life.
    await send(poll({ normalizedValue: 50 }));
    expect(drawn).toBe(1);
    await send(poll({ normalizedValue: 50, buttonStates: [{ byteIndex: 1, bitIndex: 0, pressed: true }] }));
    expect(drawn).toBe(2);
    // The component that holds the pipeline draws for none of it.
    expect(renders).toBe(before);
  });

  it("disconnecting sends its commands in order, waits for the task to end and rescans 500 ms later", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS, true)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await send(poll());
    const from = sent.length;
    await run(hook, (p) => p.disconnectSavedDevice(p.savedDevices[0]));
    // The task's "device-disconnected" (after stop_polling) brings its own tray update and scan.
    expect(sequence(from)).toEqual([
      "hidhide_unhide_device",
      "stop_polling",
      "update_tray_status",
      "scan_devices",
      "vjoy_disconnect",
      "disconnect_device",
      "update_tray_status",
    ]);
    expect(now(hook).connectedDevicePaths).toEqual([]);
    expect(live(hook)).toEqual({});
    expect(getSavedDevices()[0].autoConnect).toBe(false);
    const scans = names(from).filter((n) => n === "scan_devices").length; // the device-lost event's own scan
    await advance(DISCONNECT_RESCAN_DELAY_MS);
    expect(names(from).filter((n) => n === "scan_devices")).toHaveLength(scans + 1);

    // With the old task gone, connecting again starts a new one.
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    expect(names().filter((n) => n === "start_polling_vjoy")).toHaveLength(2);
  });

  // The task notices the closed device within a pass and ends then, after stop_polling has
  // answered; its last pass may still write to vJoy, so vJoy and the device are let go only once
  // it said so, or after the wait for that.
  it.each([
    ["its device-disconnected, a pass later", 120, 120],
    ["the wait, when it never says so", null, POLLING_END_WAIT_MS],
  ])("disconnecting lets vJoy and the device go only after the polling task ended: %s", async (_, endsAfter, goesOnAfter) => {
    const hook = await start({ devices: [saved("d1", PEDALS, true)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    native.answer("stop_polling", () => {
      tasks = 0;
      if (endsAfter !== null) setTimeout(() => deliverEvent("device-disconnected", null), endsAfter);
      return null;
    });
    const from = sent.length;
    const disconnecting = act(() => now(hook).disconnectSavedDevice(now(hook).savedDevices[0]));
    await advance(goesOnAfter - 1);
    expect(names(from)).toContain("stop_polling");
    expect(names(from)).not.toContain("vjoy_disconnect");
    expect(names(from)).not.toContain("disconnect_device");
    await advance(1);
    await disconnecting;
    expect(names(from).filter((n) => n === "vjoy_disconnect" || n === "disconnect_device")).toEqual(["vjoy_disconnect", "disconnect_device"]);
    expect(now(hook).connectedDevicePaths).toEqual([]);
  });

  it("disconnecting a device no scan finds sends nothing and changes nothing", async () => {
    const hook = await start({ devices: [saved("d1", device("/dev/hidraw5", 0x1234, 0x5678), true)] });
    const from = sent.length;
    await run(hook, (p) => p.disconnectSavedDevice(p.savedDevices[0]));
    await advance(DISCONNECT_RESCAN_DELAY_MS);
    expect(sent.length).toBe(from);
    expect(getSavedDevices()[0].autoConnect).toBe(true);
  });

  it("a failing stop_polling keeps the device listed, is logged, and still rescans", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    native.answer("stop_polling", fail("Lock error: poisoned"));
    const from = sent.length;
    await run(hook, (p) => p.disconnectSavedDevice(p.savedDevices[0]));
    expect(sequence(from)).toEqual(["hidhide_unhide_device", "stop_polling"]);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    expect(console.warn).toHaveBeenCalledWith("[App] Disconnect error:", refusal("Lock error: poisoned"));
    await advance(DISCONNECT_RESCAN_DELAY_MS);
    expect(sequence(from)).toEqual(["hidhide_unhide_device", "stop_polling", "scan_devices"]);
  });

  it("the watchdog fires at the first tick after 2 s of silence, sends no command but the tray, and rescans 1.5 s later", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    // No message since the connection: never declared lost.
    await advance(5 * WATCHDOG_TICK_MS * 4);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);

    await send(poll());
    const from = sent.length;
    await advance(2000);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    await advance(WATCHDOG_TICK_MS);
    expect(now(hook).connectedDevicePaths).toEqual([]);
    expect(live(hook)).toEqual({});
    expect(console.warn).toHaveBeenCalledWith("[App] Device disconnected unexpectedly");
    expect(names(from)).toEqual(["update_tray_status"]);
    await advance(WATCHDOG_RESCAN_DELAY_MS);
    expect(names(from)).toEqual(["update_tray_status", "scan_devices"]);
    expect(getSavedDevices()[0].autoConnect).toBe(true);
  });

  // Silence is timed on the page's monotonic clock: a step of the wall clock (a time
  // server's correction, the user setting the time) neither hides a dead device nor drops a
  // live one whose last message came before the step.
  it.each([
    ["set back", -3 * HOUR_MS],
    ["set on", 3 * HOUR_MS],
  ])("the watchdog times silence alike when the wall clock is %s 3 hours", async (_, step) => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await send(poll());
    vi.setSystemTime(Date.now() + step);
    await advance(2000);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    await advance(WATCHDOG_TICK_MS);
    expect(now(hook).connectedDevicePaths).toEqual([]);
  });

  it("a tick that comes late, the page having been held up, waits for the messages held up with it", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await send(poll());
    // The page runs nothing for 3 s: its clocks move on, its timers wait.
    holdUpPage(3000);
    await advance(WATCHDOG_TICK_MS);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    // The messages of those seconds come after the late tick: the device is still there.
    await send(poll());
    await advance(WATCHDOG_TICK_MS);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    // Silence after a late tick is judged at the next one on time.
    holdUpPage(3000);
    await advance(WATCHDOG_TICK_MS);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    await advance(WATCHDOG_TICK_MS);
    expect(now(hook).connectedDevicePaths).toEqual([]);
  });

  it("the device-lost event empties the lists, shows disconnected and scans at once", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await send(poll());
    const from = sent.length;
    await lose();
    expect(now(hook).connectedDevicePaths).toEqual([]);
    expect(live(hook)).toEqual({});
    expect(names(from)).toEqual(["update_tray_status", "scan_devices"]);
    expect(getSavedDevices()[0].autoConnect).toBe(true);
  });

  it("removing a connected device disconnects it and forgets it with its settings", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS), saved("d2", HANDBRAKE)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await run(hook, (p) => p.removeSavedDevice(p.savedDevices[0]));
    await advance(1000);
    expect(names()).toContain("disconnect_device");
    expect(getSavedDevices().map((d) => d.id)).toEqual(["d2"]);
    expect(Object.keys(now(hook).settings)).toEqual(["d2"]);
    expect(now(hook).connectedDevicePaths).toEqual([]);
  });
});

// ---- the automatic reconnection ----------------------------------------------------------------

describe("reconnecting", () => {
  const connects = () => sent.filter(([cmd]) => cmd === "connect_device").map(([, args]) => args.path);

  it("connects a marked present device 5 s after the scan, and only such a device", async () => {
    await start({
      devices: [saved("never", HANDBRAKE), saved("off", device("/dev/x", 1, 1), false), saved("marked", PEDALS, true)],
    });
    await advance(RECONNECT_INTERVAL_MS - LEFTOVER_END_WAIT_MS - 1);
    expect(connects()).toEqual([]);
    await advance(1);
    expect(connects()).toEqual([PEDALS.path]);
    await advance(RESCAN_INTERVAL_MS * 3);
    expect(connects()).toEqual([PEDALS.path]);
  });

  it("never connects a device whose mark is absent until it was connected once", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await advance(RESCAN_INTERVAL_MS * 2);
    expect(connects()).toEqual([]);
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await lose();
    await advance(RECONNECT_INTERVAL_MS);
    expect(connects()).toEqual([PEDALS.path, PEDALS.path]);
  });

  it("leaves a device disconnected by hand alone until it is connected again", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS, true)] });
    await advance(RECONNECT_INTERVAL_MS);
    expect(connects()).toHaveLength(1);
    await run(hook, (p) => p.disconnectSavedDevice(p.savedDevices[0]));
    await advance(RESCAN_INTERVAL_MS * 3);
    expect(connects()).toHaveLength(1);
    expect(now(hook).connectedDevicePaths).toEqual([]);
  });

  it("connects only the first of two marked devices and none while one is connected", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS, true), saved("d2", HANDBRAKE, true)] });
    await advance(RECONNECT_INTERVAL_MS);
    expect(connects()).toEqual([PEDALS.path]);
    await advance(RESCAN_INTERVAL_MS * 2);
    expect(connects()).toEqual([PEDALS.path]);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    expect(names().filter((n) => n === "start_polling_vjoy")).toHaveLength(1);
  });

  it("tries the next marked device when the first cannot be opened", async () => {
    native.answer("connect_device", ({ path }) => {
      if (path === PEDALS.path) throw "Failed to open device: busy";
      return HANDBRAKE;
    });
    const hook = await start({ devices: [saved("d1", PEDALS, true), saved("d2", HANDBRAKE, true)] });
    await advance(RECONNECT_INTERVAL_MS);
    expect(connects()).toEqual([PEDALS.path, HANDBRAKE.path]);
    expect(now(hook).connectedDevicePaths).toEqual([HANDBRAKE.path]);
  });

  it("reconnects after the watchdog without starting a second polling task", async () => {
    const hook = await droppedByTheWatchdog();
    // The next pass runs 5 s after the last scan (the 10 s rescans restart its timer).
    await advance(WATCHDOG_RESCAN_DELAY_MS + RESCAN_INTERVAL_MS);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
    expect(names().filter((n) => n === "start_polling_vjoy")).toHaveLength(1);
  });
});

// ---- holding connections back -----------------------------------------------------------------

describe("holding connections", () => {
  const hidhide = () => sent.filter(([cmd]) => cmd.startsWith("hidhide_")).map(([cmd]) => cmd);

  it("connects nothing while held, the reconnection included, and again once resumed", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS, true)] });
    await run(hook, async (p) => void (await p.holdConnections()));
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await advance(RECONNECT_INTERVAL_MS * 3);
    expect(names()).not.toContain("connect_device");
    now(hook).resumeConnections();
    // A pass comes due 5 s after a scan (each rescan restarts its timer).
    await advance(RESCAN_INTERVAL_MS);
    expect(now(hook).connectedDevicePaths).toEqual([PEDALS.path]);
  });

  it("the hold waits for a connection in progress and hands over the device as connected", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    const opening = native.hold("connect_device");
    let connecting!: Promise<void>;
    act(() => void (connecting = now(hook).connectSavedDevice(now(hook).savedDevices[0], PEDALS)));
    let held: Awaited<ReturnType<DevicePipeline["holdConnections"]>> | undefined;
    const holding = now(hook)
      .holdConnections()
      .then((devices) => void (held = devices));
    await advance(0);
    expect(held).toBeUndefined();
    opening.release(PEDALS);
    await act(async () => {
      await connecting;
      await holding;
    });
    expect(held?.connectedDevicePaths).toEqual([PEDALS.path]);
    expect(hidhide()).toEqual(["hidhide_hide_device"]);
  });

  it("a factory reset while the watchdog has dropped the device leaves it unhidden", async () => {
    const hook = await droppedByTheWatchdog();
    // The sign-out waits on the web service while the reconnection's passes come due.
    let signedOut!: () => void;
    const p = now(hook);
    const reset = releaseAndReset({
      devices: { holdConnections: p.holdConnections, resumeConnections: p.resumeConnections, disconnectSavedDevice: p.disconnectSavedDevice },
      signOut: () => new Promise<void>((done) => (signedOut = done)),
      reload: () => {},
    });
    await advance(WATCHDOG_RESCAN_DELAY_MS + RESCAN_INTERVAL_MS * 2);
    await act(async () => {
      signedOut();
      await reset;
    });
    await advance(RESCAN_INTERVAL_MS * 2); // the old page until the reload replaces it
    expect(hidhide()).toEqual(["hidhide_hide_device", "hidhide_unhide_device"]);
  });
});

// ---- settings ----------------------------------------------------------------------------------

describe("settings", () => {
  const pushes = (from = 0) => sent.slice(from).filter(([cmd]) => cmd === "vjoy_update_settings");

  it("three edits within 300 ms send one update with the last values; mounting sends none", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await advance(1000);
    expect(pushes()).toEqual([]);
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await advance(1000);
    const from = sent.length;
    for (const deadzone of [5, 6, 7]) {
      await run(hook, (p) => p.updateDeviceSettings("d1", { ...p.settings.d1, deadzone }));
      await advance(100);
    }
    expect(pushes(from)).toEqual([]);
    await advance(300);
    expect(pushes(from)).toEqual([["vjoy_update_settings", { settings: toVJoySettingsPayload({ ...copyDefaultSettings(), deadzone: 7 }) }]]);
  });

  it("edits survive a restart: the first creates and links a profile, later ones update it", async () => {
    const first = await start({ devices: [saved("d1", PEDALS)] });
    await run(first, (p) => p.updateDeviceSettings("d1", { ...p.settings.d1, maxTravel: 80 }));
    await advance(300);
    const profileId = getSavedDevices()[0].profileId!;
    expect(getProfile(profileId)?.settings.maxTravel).toBe(80);
    expect(getProfile(profileId)?.deviceType).toBe("pedals");
    await run(first, (p) => p.updateDeviceSettings("d1", { ...p.settings.d1, maxTravel: 70 }));
    await advance(300);
    expect(getSavedDevices()[0].profileId).toBe(profileId);
    expect(getProfile(profileId)?.settings.maxTravel).toBe(70);
    first.unmount();

    const second = renderHook(() => useDevicePipeline(false));
    expect(now(second).settings.d1.maxTravel).toBe(70);
  });

  it("an edit applies to the mapping as it stands: two in one go both count, one changing nothing does nothing", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS)] });
    await run(hook, (p) => p.connectSavedDevice(p.savedDevices[0], PEDALS));
    await advance(1000);
    const from = sent.length;
    await run(hook, (p) => {
      p.updateDeviceSettings("d1", (s) => ({ ...s, deadzone: 12 }));
      p.updateDeviceSettings("d1", (s) => ({ ...s, maxTravel: 70 }));
    });
    await advance(300);
    expect(pushes(from)).toEqual([["vjoy_update_settings", { settings: toVJoySettingsPayload({ ...copyDefaultSettings(), deadzone: 12, maxTravel: 70 }) }]]);
    // An edit that hands the record back as it was: not drawn, sent or stored again.
    const profile = getProfile(getSavedDevices()[0].profileId!)!;
    const [drawn, sentBefore] = [renders, sent.length];
    await run(hook, (p) => p.updateDeviceSettings("d1", (s) => s));
    await advance(300);
    expect([renders, sent.length, getProfile(profile.id)]).toEqual([drawn, sentBefore, profile]);
  });

  it("a change that comes once its device is removed, as a detection ending late, keeps nothing", async () => {
    const hook = await start({ devices: [saved("d1", PEDALS), saved("d2", HANDBRAKE)] });
    await run(hook, (p) => p.removeSavedDevice(p.savedDevices[0]));
    await run(hook, (p) => p.updateDeviceSettings("d1", { ...copyDefaultSettings(), deadzone: 9 }));
    await run(hook, (p) => p.updateDeviceSettings("d1", (s) => ({ ...s, deadzone: 9 })));
    await advance(300);
    expect(Object.keys(now(hook).settings)).toEqual(["d2"]);
    expect(getProfiles()).toEqual([]);
  });

  it("a device's settings start from its linked profile, else from a copy of the defaults of its own", async () => {
    addDevice(saved("linked", PEDALS));
    linkProfileToDevice("linked", createProfile("P", "pedals", { ...copyDefaultSettings(), curve: "scurve" }).id);
    const hook = await start({ devices: [saved("plain", HANDBRAKE)] });
    expect(now(hook).settings.linked.curve).toBe("scurve");
    await run(hook, (p) => p.saveNewDevice(saved("new", device("/dev/h3", 5, 6))));
    const fresh = now(hook).settings.new;
    expect(fresh).toEqual(copyDefaultSettings());
    expect(fresh).not.toBe(defaultSettings);
    expect(fresh.axes).not.toBe(now(hook).settings.plain.axes);
    fresh.axes!.push({} as never);
    expect(defaultSettings.axes).toEqual([]);
    expect(getSavedDevices().map((d) => d.id)).toEqual(["linked", "plain", "new"]);
  });
});
