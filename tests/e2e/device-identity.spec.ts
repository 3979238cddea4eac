// Which device a saved one is, and how long it stays connected: two identical boards are two
// devices, a wheel base listed once per interface is the interface chosen, and a button box that
// reports only when a switch moves is not lost while it is silent.

import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Page } from "@playwright/test";
import type { HidScriptDevice, Program } from "./program";
import { seedStorage } from "./storage";
import { readVJoyState } from "./vjoy";

/** A board of one make (2341:8036, no serial number) whose byte 1 reads `value`. */
const board = (n: number, value: number): HidScriptDevice => ({
  path: `/dev/hidraw-scripted-${n}`,
  vendor_id: 0x2341,
  product_id: 0x8036,
  product: "Button Box",
  usage_page: 1,
  usage: 4,
  interface_number: 2,
  report: [1, value],
  interval_ms: 10,
});

test.use({ programOptions: { hidScript: { devices: [board(0, 10), board(1, 200)] } } });

/** The page without saved devices, its add-device dialog open. */
async function openAddDialog(page: Page, program: Program) {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await page.getByRole("button", { name: "Add Your First Device" }).click();
  return page.getByRole("dialog", { name: "Add Device" });
}

test("two identical boards are added as two devices and each connects to its own", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  const dialog = await openAddDialog(page, program);
  await expect(dialog.getByRole("listitem")).toHaveText([
    "Button BoxVID: 2341 | PID: 8036 | IF: 2 | /dev/hidraw-scripted-0",
    "Button BoxVID: 2341 | PID: 8036 | IF: 2 | /dev/hidraw-scripted-1",
  ]);
  await page.screenshot({ path: testInfo.outputPath("add-device-twins-en.png"), animations: "disabled" });
  await dialog.getByRole("button", { name: /hidraw-scripted-0/ }).click();
  await dialog.getByLabel("Device Name").fill("Left Box");
  await dialog.getByRole("button", { name: "Add Device" }).click();

  // The second board is still offered.
  await page.getByRole("button", { name: "Add Device" }).first().click();
  await expect(dialog.getByRole("listitem")).toHaveText(["Button BoxVID: 2341 | PID: 8036"]);
  await dialog.getByRole("button", { name: /Button Box/ }).click();
  await dialog.getByLabel("Device Name").fill("Right Box");
  await dialog.getByRole("button", { name: "Add Device" }).click();
  await expect(dialog).toBeHidden();

  // Each card connects its own board: its first report shows as its share of the byte's span.
  const right = page.getByTestId("device-card").filter({ hasText: "Right Box" });
  await right.getByRole("button", { name: "Connect" }).click();
  await expect(right.getByTestId("card-status")).toHaveText("Active");
  await expect(right.getByRole("meter", { name: "Input" })).toHaveAttribute("aria-valuenow", "78");
  const left = page.getByTestId("device-card").filter({ hasText: "Left Box" });
  await left.getByRole("button", { name: "Connect" }).click();
  await expect(left.getByTestId("card-status")).toHaveText("Active");
  await expect(left.getByRole("meter", { name: "Input" })).toHaveAttribute("aria-valuenow", "3");
  await expect(right.getByTestId("card-status")).toHaveText("Offline");
});

test("a wheel base listed once per interface connects the interface chosen", async ({ page, program }) => {
  const wheel = (iface: number, value: number, n: number): HidScriptDevice => ({
    ...board(n, value),
    vendor_id: 0x0eb7,
    product_id: 0x0020,
    product: "Wheel Base",
    serial_number: "W1",
    interface_number: iface,
    usage_page: iface === 0 ? 1 : 0xff00,
    usage: iface === 0 ? 4 : 1,
  });
  // The vendor interface first, as the system may list it.
  program.setHidScript({ devices: [wheel(3, 10, 0), wheel(0, 200, 1)] });
  const dialog = await openAddDialog(page, program);
  await expect(dialog.getByRole("listitem")).toHaveText([
    "Wheel BaseVID: 0EB7 | PID: 0020 | IF: 3 | SN: W1",
    "Wheel BaseVID: 0EB7 | PID: 0020 | IF: 0 | SN: W1",
  ]);
  await dialog.getByRole("button", { name: /IF: 0/ }).click();
  await dialog.getByRole("button", { name: "Add Device" }).click();
  await expect(dialog).toBeHidden();

  const card = page.getByTestId("device-card");
  await card.getByRole("button", { name: "Connect" }).click();
  await expect(card.getByTestId("card-status")).toHaveText("Active");
  await expect(card.getByRole("meter", { name: "Input" })).toHaveAttribute("aria-valuenow", "78");
  // Its other interface is not a device to add.
  await page.getByRole("button", { name: "Add Device" }).first().click();
  await expect(dialog.getByTestId("no-candidates")).toBeVisible();
});

test("a button box that reports only when a switch moves stays connected while it is silent", async ({ page, program }) => {
  test.setTimeout(scaled(90_000));
  const box = (switches: number): HidScriptDevice => ({ ...board(0, 0), report: [1, switches], on_change: true, interval_ms: undefined });
  program.setHidScript({ devices: [box(0)] });
  await offline(page);
  await seedStorage(page, {
    devices: [{ id: "bb", vendorId: 0x2341, productId: 0x8036, name: "Box", lastConnected: 0, deviceType: "button-box" }],
  });
  await page.goto(program.url);
  await page.getByRole("button", { name: "Box", exact: true }).click();
  const detail = page.getByTestId("device-detail");
  await detail.getByRole("button", { name: "Connect" }).click();
  await expect(detail.getByTestId("connection-status")).toHaveText("Connected");
  await detail.getByRole("button", { name: "Add Button" }).click();
  const row = detail.getByTestId("button-row");
  await row.getByRole("button", { name: "Manual input" }).click();
  await row.getByLabel("Byte").fill("1");
  await expect.poll(() => /ButtonMapping \{ id: "btn-[^}]*input_byte: 1, [^}]*enabled: true \}/.test(program.log())).toBe(true);

  // The ignition switch goes on, then the box says nothing for longer than the page waits for a
  // message before it takes a device for lost (2 s).
  program.setHidScript({ devices: [box(1)] });
  const vjoy = () => readVJoyState(program.vjoyStatePath).devices[0];
  await expect.poll(() => vjoy().buttons[0]).toBe(true);
  await page.waitForTimeout(4_000);
  await expect(detail.getByTestId("connection-status")).toHaveText("Connected");
  expect(vjoy().buttons[0]).toBe(true);
  expect(program.log().match(/Connected to HID device/g)).toHaveLength(1);
});
