import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deliverChannel, setTransport } from "./ipc";
import * as native from "./native";
import { defaultSettings, type DeviceSettings } from "./settings";

let sent: [string, unknown][];
let answer: (cmd: string) => Promise<unknown>;

beforeEach(() => {
  sent = [];
  answer = async () => null;
  setTransport({
    invoke: (cmd, args) => {
      sent.push([cmd, args]);
      return answer(cmd);
    },
    listen() {},
    unlisten() {},
  });
});
afterEach(() => setTransport(null));

const axis = {
  id: "ax-1",
  label: "Brake",
  inputByte: 3,
  input16bit: true,
  outputAxis: "axis2",
  deadzone: 5,
  maxTravel: 95,
  curve: "exponential",
  invert: false,
  smoothing: 0.6,
  lockLimit: null,
  enabled: true,
} as const;
const button = {
  id: "btn-1",
  label: "Up",
  inputByte: 1,
  inputBit: 4,
  outputType: "keyboard",
  outputId: 0x26,
  inverted: true,
  enabled: false,
} as const;

describe("toVJoySettingsPayload", () => {
  it("copies every field into the native record, in its key order, with device 1", () => {
    const payload = native.toVJoySettingsPayload({
      ...defaultSettings,
      deadzone: 7,
      axes: [axis],
      buttons: [button],
    });
    expect(JSON.stringify(payload)).toBe(
      JSON.stringify({
        device_id: 1,
        deadzone: 7,
        max_travel: 100,
        curve: "linear",
        invert_axis: false,
        output_axis: "axis1",
        axes: [
          {
            id: "ax-1",
            label: "Brake",
            input_byte: 3,
            input_16bit: true,
            output_axis: "axis2",
            deadzone: 5,
            max_travel: 95,
            curve: "exponential",
            invert: false,
            smoothing: 0.6,
            lock_limit: null,
            enabled: true,
          },
        ],
        buttons: [
          {
            id: "btn-1",
            label: "Up",
            input_byte: 1,
            input_bit: 4,
            output_type: "keyboard",
            output_id: 38,
            inverted: true,
            enabled: false,
          },
        ],
      }),
    );
  });

  it("turns absent lists into empty ones and leaves values and absent fields as they are", () => {
    const { axes: _a, buttons: _b, ...bare } = defaultSettings;
    expect(native.toVJoySettingsPayload(bare as DeviceSettings)).toMatchObject({ axes: [], buttons: [] });
    const { lockLimit: _l, ...noLimit } = axis;
    const out = native.toVJoySettingsPayload({ ...defaultSettings, deadzone: 300, axes: [noLimit as never] });
    expect(out.deadzone).toBe(300);
    expect(JSON.parse(JSON.stringify(out)).axes[0]).not.toHaveProperty("lock_limit");
  });
});

describe("a button mapping whose input is not chosen yet", () => {
  it("goes to the native side disabled, so it presses nothing; every other mapping as it is", () => {
    const pending = { ...button, id: "new", enabled: true, inputChosen: false };
    const disabledPending = { ...pending, id: "new-off", enabled: false };
    const chosen = { ...button, id: "stored", enabled: true };
    const payload = native.toVJoySettingsPayload({ ...defaultSettings, buttons: [pending, disabledPending, chosen] });
    expect(payload.buttons.map((b) => [b.id, b.enabled])).toEqual([
      ["new", false],
      ["new-off", false],
      ["stored", true],
    ]);
    expect(payload.buttons[0]).not.toHaveProperty("inputChosen");
  });
});

describe("wrappers", () => {
  it.each([
    ["vjoyConnect", () => native.vjoyConnect(), "vjoy_connect", { deviceId: 1 }],
    ["scanDevices", () => native.scanDevices(), "scan_devices", {}],
    ["connectDevice", () => native.connectDevice("/dev/hidraw0"), "connect_device", { path: "/dev/hidraw0" }],
    ["hidhideHideDevice", () => native.hidhideHideDevice("p"), "hidhide_hide_device", { hidPath: "p" }],
    ["hidhideUnhideDevice", () => native.hidhideUnhideDevice("p"), "hidhide_unhide_device", { hidPath: "p" }],
    ["openDriverDownloadPage", () => native.openDriverDownloadPage("vigem"), "drivers_open_download_page", { driver: "vigem" }],
    ["updateTrayStatus unnamed", () => native.updateTrayStatus(false), "update_tray_status", { connected: false, deviceName: null }],
    ["updateTrayStatus named", () => native.updateTrayStatus(true, "Pedals"), "update_tray_status", { connected: true, deviceName: "Pedals" }],
    ["isAutostartEnabled", () => native.isAutostartEnabled(), "plugin:autostart|is_enabled", {}],
    ["enableAutostart minimised", () => native.enableAutostart(true), "plugin:autostart|enable", { args: ["--minimized"] }],
    ["enableAutostart shown", () => native.enableAutostart(false), "plugin:autostart|enable", { args: [] }],
    ["setCloseToTray", () => native.setCloseToTray(false), "set_close_to_tray", { enabled: false }],
    [
      "pushDeviceSettings",
      () => native.pushDeviceSettings(defaultSettings),
      "vjoy_update_settings",
      {
        settings: native.toVJoySettingsPayload(defaultSettings),
      },
    ],
  ] as const)("%s sends one call with its arguments", async (_, call, command, args) => {
    await call();
    expect(sent).toEqual([[command, args]]);
  });

  it("installers turn the outcome into a result and never reject", async () => {
    await expect(native.installVJoy()).resolves.toEqual({ success: true, message: "vJoy installed successfully" });
    await expect(native.installHidHide()).resolves.toEqual({ success: true, message: "HidHide installed successfully" });
    const restart = "RESTART_REQUIRED: vJoy installed but requires a system restart to complete setup.";
    answer = async () => Promise.reject(restart);
    await expect(native.installVJoy()).resolves.toEqual({ success: false, message: restart });
  });

  it("other wrappers pass a rejection on unchanged, inside the command's error", async () => {
    const error = { type: "notConnected", message: "No active connection" };
    answer = async () => Promise.reject(error);
    const failure = await native.stopButtonDetect().catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "CommandError", command: "stop_button_detect", value: error });
    expect(native.errorText(failure)).toBe('{"type":"notConnected","message":"No active connection"}');
  });
});

describe("startPolling", () => {
  it("hands on whole records, the last analysis received filling in where a message has none", async () => {
    const received: unknown[] = [];
    await native.startPolling((data) => received.push(data));
    const [[command, args]] = sent;
    expect(command).toBe("start_polling_vjoy");
    const channel = Number(String((args as { onData: string }).onData).replace("__CHANNEL__:", ""));
    const entry = { byteIndex: 1, minValue: 0, maxValue: 9, currentValue: 4, range: 9 };
    const message = (raw: number, analysis?: unknown[]) => ({
      rawData: [0, raw],
      normalizedValue: 0,
      outputValue: 0,
      virtualControllerActive: false,
      primaryAxis: null,
      ...(analysis ? { analysis } : {}),
      axisOutputs: [],
      buttonStates: [],
    });
    deliverChannel(channel, message(4), 0);
    deliverChannel(channel, message(4, [entry]), 1);
    deliverChannel(channel, message(5), 2);
    expect(received).toEqual([
      { ...message(4), analysis: [] },
      { ...message(4), analysis: [entry] },
      { ...message(5), analysis: [entry] },
    ]);
  });
});
