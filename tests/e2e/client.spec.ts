// The page's command client against the real loopback host: it resolves and rejects as the
// native side answers, and channels and events reach it.

import WebSocket from "ws";
import { expect, test } from "./fixtures";
import { invoke, LoopbackTransport, setTransport } from "../../ui/src/lib/ipc";
import * as native from "../../ui/src/lib/native";
import * as platform from "../../ui/src/lib/platform";
import { defaultSettings } from "../../ui/src/lib/settings";
import type { Program } from "./program";

// What a command's rejection with `value` is on the page: the one error type the bridge makes.
const refusal = (value: unknown) => ({ name: "CommandError", value });

function connect(program: Program, token = program.token) {
  const transport = new LoopbackTransport({
    origin: program.origin,
    token,
    WebSocket: WebSocket as unknown as ConstructorParameters<typeof LoopbackTransport>[0]["WebSocket"],
  });
  setTransport(transport);
  return transport;
}

test.afterEach(() => setTransport(null));

test("application commands resolve with their replies and reject with their texts", async ({ program }) => {
  const transport = connect(program);
  try {
    const status = await native.checkDriverStatus();
    expect(Object.keys(status)).toEqual([
      "vigem_installed",
      "hidhide_installed",
      "vjoy_installed",
      "vjoy_device_configured",
      "vigem_version",
      "hidhide_version",
      "vjoy_version",
    ]);
    await expect(native.scanDevices()).resolves.toEqual([]);
    await expect(native.updateTrayStatus(false)).resolves.toBeNull();
    await expect(native.pushDeviceSettings({ ...defaultSettings })).resolves.toBeNull();
    await expect(native.connectDevice("/dev/no-such-hidraw")).rejects.toMatchObject(refusal("Device not found"));
    // The conversion copies; the native reader refuses what is out of its range.
    await expect(native.pushDeviceSettings({ ...defaultSettings, deadzone: 300 })).rejects.toMatchObject(
      refusal("invalid args `settings` for command `vjoy_update_settings`: invalid value: integer `300`, expected u8"),
    );
  } finally {
    transport.close();
  }
});

test("plug-in commands reject with the bridge's record or the access list's refusal", async ({ program }) => {
  const transport = connect(program);
  try {
    await expect(invoke("plugin:sim-bridge|get_session")).rejects.toMatchObject(
      refusal({
        message: "No active connection",
        type: "notConnected",
      }),
    );
    await expect(invoke("plugin:sim-bridge|connect_sim", { simulator: "iRacing" })).rejects.toMatchObject(
      refusal(expect.stringMatching(/^sim-bridge\.connect_sim not allowed on window "main"/)),
    );
  } finally {
    transport.close();
  }
});

test("a polling task without a device ends with device-disconnected, which reaches the listener", async ({ program }) => {
  const transport = connect(program);
  try {
    await transport.ready();
    let disconnected = 0;
    let done = () => {};
    const got = new Promise<void>((resolve) => (done = resolve));
    const stopListening = await native.onDeviceDisconnected(() => {
      disconnected++;
      done();
    });
    const polled: unknown[] = [];
    await expect(native.startPolling((data) => polled.push(data))).resolves.toBeNull();
    await got;
    stopListening();
    expect(disconnected).toBe(1);
    expect(polled).toEqual([]);
  } finally {
    transport.close();
  }
});

test("a wrong token is refused before any command runs", async ({ program }) => {
  const transport = connect(program, "0".repeat(64));
  try {
    await expect(native.scanDevices()).rejects.toThrow("loopback connection");
  } finally {
    transport.close();
  }
});

test("the shell's services: launch at start-up, version and window title", async ({ program }) => {
  const transport = connect(program);
  try {
    await expect(native.isAutostartEnabled()).resolves.toBe(false);
    await native.enableAutostart(false);
    await expect(native.isAutostartEnabled()).resolves.toBe(true);
    await native.disableAutostart();
    await expect(native.isAutostartEnabled()).resolves.toBe(false);
    await expect(platform.getAppVersion()).resolves.toMatch(/^\d+\.\d+\.\d+/);
    await expect(platform.setWindowTitle("Partner App")).resolves.toBeNull();
    await expect(invoke("plugin:window|title")).resolves.toBe("Partner App");
    await expect(platform.openUrl("file:///etc/passwd")).rejects.toMatchObject(refusal("Not allowed to open url file:///etc/passwd"));
  } finally {
    transport.close();
  }
});
