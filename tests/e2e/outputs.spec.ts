// What the virtual joystick shows while mappings change under a held input: a new button mapping
// presses nothing before its input is chosen, and a button or axis that no mapping drives any
// more is released. The device's report id is odd (byte 0 is 1), as many button boxes send it.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { scriptedPedals } from "./scriptedDevices";
import { seedStorage } from "./storage";
import { axisPercent, readVJoyState, VJOY_AXIS_MIN } from "./vjoy";

/** A 13-byte report: byte 2 holds the buttons, bytes 11 and 12 the 16-bit axis (a fraction of full). */
const report = (buttons: number, axis: number) => {
  const word = Math.round(axis * 0xffff);
  return [1, 0, buttons, 0, 0, 0, 0, 0, 0, 0, 0, word & 0xff, word >> 8];
};

test.use({ programOptions: { hidScript: { devices: [scriptedPedals(report(0, 0.2))] } } });

const vjoy = (program: Program) => readVJoyState(program.vjoyStatePath).devices[0];

/**
 * The axes as a fresh connection leaves them: the device reset (X, Y and Z centred, the others
 * at 0), then the legacy output axis (X) at rest. Read from the state file they would depend on
 * the moment: the page's first connection is a check that lets the device go again, and its
 * reset then centres X.
 */
const fresh = [VJOY_AXIS_MIN, 16384, 16384, 0, 0, 0, 0, 0];

/** Opens the saved device's page and connects it. */
async function openConnected(page: Page, program: Program) {
  await offline(page);
  await seedStorage(page, {
    devices: [{ id: "bb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Box", lastConnected: 0, deviceType: "button-box" }],
  });
  await page.goto(program.url);
  await page.getByRole("button", { name: "Scripted Box" }).click();
  const detail = page.getByTestId("device-detail");
  await detail.getByRole("button", { name: "Connect" }).click();
  await expect(detail.getByTestId("connection-status")).toHaveText("Connected");
  // The calibration learns the 16-bit axis as it moves: 20 %, then 40 % of its travel is full.
  await expect.poll(() => program.log().includes("bytes: [1, 0, 0, 0")).toBe(true);
  await passWith(page, program, 0, 0.4, "100%");
  return { detail };
}

/** Waits until a report of the device's has gone through a pass: the page shows its input (the
 * position within the range the calibration has seen, 20 % to 40 % of the word). */
async function passWith(page: Page, program: Program, buttons: number, axis: number, shown: string) {
  program.setHidScript({ devices: [scriptedPedals(report(buttons, axis))] });
  await expect(page.getByTestId("live-input")).toHaveText(shown);
}

test("a new button mapping presses nothing until its input is chosen", async ({ page, program }) => {
  const { detail } = await openConnected(page, program);
  await detail.getByRole("button", { name: "Add Button" }).click();
  const row = detail.getByTestId("button-row");
  // The native side has the new mapping (disabled there), and the device has sent since.
  await expect.poll(() => /ButtonMapping \{ id: "btn-[^}]*enabled: false \}/.test(program.log())).toBe(true);
  await passWith(page, program, 0, 0.3, "50%");
  expect(vjoy(program).buttons[0]).toBe(false);

  await row.getByRole("button", { name: "Manual input" }).click();
  await row.getByLabel("Byte").fill("2");
  await row.getByLabel("Bit").fill("0");
  program.setHidScript({ devices: [scriptedPedals(report(0b1, 0.4))] });
  await expect.poll(() => vjoy(program).buttons[0]).toBe(true);
  await expect(row.getByTestId("button-state")).toHaveText("ON");
});

test("a button or axis that no mapping drives any more is released", async ({ page, program }) => {
  test.setTimeout(scaled(120_000));
  const { detail } = await openConnected(page, program);
  await detail.getByRole("button", { name: "Add Button" }).click();
  const row = detail.getByTestId("button-row");
  await row.getByRole("button", { name: "Manual input" }).click();
  await row.getByLabel("Byte").fill("2");
  program.setHidScript({ devices: [scriptedPedals(report(0b1, 0.7))] });
  await expect.poll(() => vjoy(program).buttons[0]).toBe(true);

  // Renumbered 1 to 5 while held: 1 goes up, 5 goes down.
  await row.getByLabel("vJoy Button Number (1-128)").fill("5");
  await expect.poll(() => [vjoy(program).buttons[0], vjoy(program).buttons[4]]).toEqual([false, true]);
  // Removed while held: 5 goes up, the bit still set.
  await row.getByRole("button", { name: "Remove this button mapping" }).click();
  await expect.poll(() => vjoy(program).buttons[4]).toBe(false);

  // The primary axis at 70 % on X, then moved to Y: X is back where a fresh connection puts it.
  await detail.getByRole("switch", { name: "Multi-Axis Mode" }).click();
  const axisRow = detail.getByTestId("axis-row");
  await expect.poll(() => axisPercent(vjoy(program).axes[0])).toBeCloseTo(70, 0);
  await axisRow.getByLabel("Output Axis").selectOption("axis2");
  await expect.poll(() => vjoy(program).axes[0]).toBe(fresh[0]);
  await expect.poll(() => axisPercent(vjoy(program).axes[1])).toBeCloseTo(70, 0);
  // Disabled: Y goes back too, and stays there while the device keeps sending.
  await axisRow.getByRole("button", { name: "Enabled" }).click();
  await expect.poll(() => vjoy(program).axes[1]).toBe(fresh[1]);
  program.setHidScript({ devices: [scriptedPedals(report(0b1, 0.9))] });
  await expect(axisRow.getByTestId("raw-value")).toHaveText(`Raw: ${Math.round(0.9 * 0xffff)}`);
  expect(vjoy(program).axes[1]).toBe(fresh[1]);
  expect(vjoy(program).buttons.slice(0, 8)).toEqual(Array(8).fill(false));
});

test("a mapping to a vJoy button the device lacks says so, and the log says it at most once a second", async ({ page, program }) => {
  const { detail } = await openConnected(page, program);
  await detail.getByRole("button", { name: "Add Button" }).click();
  const row = detail.getByTestId("button-row");
  await row.getByRole("button", { name: "Manual input" }).click();
  await row.getByLabel("Byte").fill("2");
  // The default installation's device 1 has 32 buttons.
  await row.getByLabel("vJoy Button Number (1-128)").fill("40");
  await expect(row.getByTestId("missing-button")).toHaveText(
    "Button 40 does not exist: the vJoy device has 32 buttons. Add buttons in the vJoy configuration or choose another number.",
  );
  const refusals = () =>
    program
      .log()
      .split("\n")
      .filter((line) => line.includes("Failed to set vJoy button 40")).length;
  await expect.poll(refusals).toBeGreaterThan(0);
  const since = Date.now();
  const before = refusals();
  // The device keeps reporting: every pass is refused again, and logged no more than once a second.
  await page.waitForTimeout(2_000);
  const seconds = (Date.now() - since) / 1000;
  expect(refusals() - before).toBeLessThanOrEqual(Math.ceil(seconds) + 1);
  await page.screenshot({ path: test.info().outputPath("missing-button-en.png"), animations: "disabled" });
});
