// What the program lets go of when nobody is left to release it: the last page client closing,
// a termination signal, and a start after the program was killed. A button and a key held on the
// device must not stay held in a game (the memory vJoy backend's state file and the memory
// keyboard's record show what a game would see).

import { expect, test } from "./fixtures";
import * as native from "../../ui/src/lib/native";
import { copyDefaultSettings, type DeviceSettings } from "../../ui/src/lib/settings";
import { lastKeyEvent, readKeyRecord } from "./keyboard";
import { withClient } from "./nativeClient";
import type { HidScriptDevice, Program } from "./program";
import { scriptedPedals } from "./scriptedDevices";
import { readVJoyState, VJOY_AXIS_MIN } from "./vjoy";

/** A button box whose ignition switch (byte 2, bit 0) and A key (bit 1) are on. */
const box: HidScriptDevice = { ...scriptedPedals([1, 0, 0b11]), product: "Scripted Box" };
test.use({ programOptions: { hidScript: { devices: [box] } } });

const held: DeviceSettings = {
  ...copyDefaultSettings(),
  buttons: [
    { id: "ignition", label: "Ignition", inputByte: 2, inputBit: 0, outputType: "vjoy-button", outputId: 1, inverted: false, enabled: true },
    { id: "key-a", label: "A", inputByte: 2, inputBit: 1, outputType: "keyboard", outputId: 0x41, inverted: false, enabled: true },
  ],
};

const vjoy = (program: Program) => readVJoyState(program.vjoyStatePath).devices[0];
const keyDown = (program: Program) => lastKeyEvent(readKeyRecord(program.keyRecordPath), 0x41)?.down;

/** Connects the box as the page does and waits until its switch and key are held. */
async function holdInputs(program: Program) {
  const [listed] = await native.scanDevices();
  await native.connectDevice(listed.path);
  await native.vjoyConnect();
  await native.pushDeviceSettings(held);
  await native.startPolling(() => {});
  await expect.poll(() => vjoy(program).buttons[0]).toBe(true);
  await expect.poll(() => keyDown(program)).toBe(true);
}

test("the last page client closing releases every output", async ({ program }) => {
  await withClient(program, () => holdInputs(program));
  await expect.poll(() => vjoy(program).buttons[0]).toBe(false);
  await expect.poll(() => keyDown(program)).toBe(false);
  expect(vjoy(program).axes[0]).toBe(VJOY_AXIS_MIN);
});

test("a termination signal releases every output and the device", async ({ program }) => {
  await withClient(program, async () => {
    await holdInputs(program);
    expect(await program.terminate()).toEqual({ code: 0, signal: null });
  });
  expect(vjoy(program).buttons[0]).toBe(false);
  expect(vjoy(program).ownerPid).toBe(0);
  expect(keyDown(program)).toBe(false);
});

test("a start after the program was killed begins with the device released", async ({ program }) => {
  await withClient(program, async () => {
    await holdInputs(program);
    await program.crashAndRestart();
  });
  // Killed, it released nothing: the state file keeps what it held.
  expect(vjoy(program).buttons[0]).toBe(true);
  // The new run's first look at vJoy, as the page's start makes it.
  expect(await program.call("vjoy_check_driver")).toBe(true);
  expect(vjoy(program).buttons[0]).toBe(false);
  expect(vjoy(program).ownerPid).toBe(0);
});
