// The scripted HID device inside the real program (libhidapi_scripted.so preloaded): the device
// commands see it, its reports drive the memory vJoy device and the memory keyboard, and the
// script plugs and unplugs it while the program runs. The page's own client speaks to the host.

import { expect, test } from "./fixtures";
import * as native from "../../ui/src/lib/native";
import { copyDefaultSettings } from "../../ui/src/lib/settings";
import type { PollData } from "../../ui/src/lib/types";
import { lastKeyEvent, readKeyRecord } from "./keyboard";
import { scaled } from "./machine";
import { withClient } from "./nativeClient";
import type { HidScriptDevice, Program } from "./program";
import { scriptedPedals as pedals } from "./scriptedDevices";
import { axisPercent, readVJoyState } from "./vjoy";

test.use({ programOptions: { hidScript: { devices: [pedals([1, 0])] } } });

const axis1 = (program: Program) => readVJoyState(program.vjoyStatePath).devices[0].axes[0];

test("the scripted device is listed, drives the virtual joystick and follows its script", async ({ program }) => {
  await withClient(program, async () => {
    const [listed] = await native.scanDevices();
    expect(listed).toEqual({
      path: "/dev/hidraw-scripted-0",
      vendorId: 0x1b4f,
      productId: 0x0009,
      serialNumber: null,
      manufacturer: "Brellik",
      product: "Scripted Pedals",
      usagePage: 1,
      usage: 4,
      interfaceNumber: 0,
    });
    await native.connectDevice(listed.path);
    await native.vjoyConnect();
    await native.pushDeviceSettings(copyDefaultSettings());
    expect(readVJoyState(program.vjoyStatePath).devices[0].ownerPid).toBeGreaterThan(0);

    let latest: PollData | undefined;
    let lost = 0;
    const stopListening = await native.onDeviceDisconnected(() => lost++);
    await native.startPolling((data) => (latest = data));
    await expect.poll(() => latest?.rawData).toEqual([1, 0]);

    // The byte's range is learnt as it moves: full travel, then half of it.
    program.setHidScript({ devices: [pedals([1, 255])] });
    await expect.poll(() => latest?.normalizedValue).toBe(100);
    await expect.poll(() => axis1(program)).toBe(32768);
    program.setHidScript({ devices: [pedals([1, 128])] });
    await expect.poll(() => latest?.normalizedValue).toBe(50);
    await expect.poll(() => Math.round(axisPercent(axis1(program)))).toBe(50);
    expect(latest?.virtualControllerActive).toBe(true);

    // Unplugged: the polling task gives up and says so; the scan no longer finds it.
    program.setHidScript({ devices: [] });
    await expect.poll(() => lost, { timeout: scaled(30_000) }).toBe(1);
    await expect(native.scanDevices()).resolves.toEqual([]);

    // Plugged again: listed, and it opens and reports as a new device.
    program.setHidScript({ devices: [pedals([1, 200])] });
    await expect.poll(() => native.scanDevices().then((d) => d.length)).toBe(1);
    await native.connectDevice(listed.path);
    await native.startPolling((data) => (latest = data));
    await expect.poll(() => latest?.rawData).toEqual([1, 200]);
    stopListening();
  });
});

test("a keyboard mapping's key events reach the keyboard record", async ({ program }) => {
  const box = (pressed: boolean): HidScriptDevice => ({ ...pedals([1, 0, pressed ? 0b100 : 0]), product: "Scripted Box" });
  await withClient(program, async () => {
    program.setHidScript({ devices: [box(false)] });
    const [listed] = await native.scanDevices();
    await native.connectDevice(listed.path);
    await native.vjoyConnect();
    await native.pushDeviceSettings({
      ...copyDefaultSettings(),
      buttons: [
        {
          id: "key-a",
          label: "A",
          inputByte: 2,
          inputBit: 2,
          outputType: "keyboard",
          outputId: 0x41,
          inverted: false,
          enabled: true,
        },
      ],
    });
    await native.startPolling(() => {});
    const key = () => lastKeyEvent(readKeyRecord(program.keyRecordPath), 0x41);
    await expect.poll(key).toEqual({ virtualKey: 0x41, evdevCode: 30, down: false });
    program.setHidScript({ devices: [box(true)] });
    await expect.poll(key).toEqual({ virtualKey: 0x41, evdevCode: 30, down: true });
    program.setHidScript({ devices: [box(false)] });
    await expect.poll(key).toEqual({ virtualKey: 0x41, evdevCode: 30, down: false });
    await native.stopPolling();
  });
});
