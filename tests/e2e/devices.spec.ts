// The device road through the real program and its page: a scripted HID device is added from the
// dialog, connected, moves the card's live values and the virtual joystick's axis as its report
// changes, goes offline when unplugged and comes back by itself when plugged again.

import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import { awaitScanned, scriptedPedals as pedals } from "./scriptedDevices";
import { seedStorage } from "./storage";
import { axisPercent, readVJoyState } from "./vjoy";

test.use({ programOptions: { hidScript: { devices: [pedals([1, 255])] } } });

test("add, connect, live values and the virtual axis follow the report; unplugged it goes offline and comes back", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);

  await expect(page.getByTestId("connected-count")).toHaveText("0 of 0 connected");
  await expect(page.getByRole("heading", { name: "No devices configured" })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("devices-empty-en.png"), animations: "disabled" });

  // The dialog: the scripted device is offered, named after its product text.
  await page.getByRole("button", { name: "Add Your First Device" }).click();
  const dialog = page.getByRole("dialog", { name: "Add Device" });
  const candidate = dialog.getByRole("button", { name: /Scripted Pedals/ });
  await expect(candidate).toContainText("VID: 1B4F | PID: 0009");
  await page.screenshot({ path: testInfo.outputPath("add-device-select-en.png"), animations: "disabled" });
  await candidate.click();
  await expect(dialog.getByLabel("Device Name")).toHaveValue("Scripted Pedals");
  await dialog.getByRole("button", { name: /^Pedals/ }).click();
  await page.screenshot({ path: testInfo.outputPath("add-device-configure-en.png"), animations: "disabled" });
  await dialog.getByRole("button", { name: "Add Device" }).click();
  await expect(dialog).toBeHidden();

  const card = page.getByTestId("device-card");
  await expect(card).toHaveCount(1);
  await expect(card.getByTestId("card-status")).toHaveText("Offline");
  await card.getByRole("button", { name: "Connect" }).click();
  await expect(card.getByTestId("card-status")).toHaveText("Active");
  await expect(page.getByTestId("connected-count")).toHaveText("1 of 1 connected");

  // The byte's range is learnt as it moves (the connection starts it afresh): the first report
  // reads as full travel, then the rest position, then half of it.
  const input = card.getByRole("meter", { name: "Input" });
  const axis1 = () => readVJoyState(program.vjoyStatePath).devices[0].axes[0];
  await expect(input).toHaveAttribute("aria-valuenow", "100");
  await expect.poll(axis1).toBe(32768);
  program.setHidScript({ devices: [pedals([1, 0])] });
  await expect(input).toHaveAttribute("aria-valuenow", "0");
  await expect.poll(axis1).toBe(1);
  program.setHidScript({ devices: [pedals([1, 128])] });
  await expect(input).toHaveAttribute("aria-valuenow", "50");
  await expect.poll(() => Math.round(axisPercent(axis1()))).toBe(50);
  await expect(card.getByRole("meter", { name: "Output" })).toHaveAttribute("aria-valuenow", "50");
  await page.screenshot({ path: testInfo.outputPath("devices-connected-en.png"), animations: "disabled" });

  // Unplugged: offline. Plugged again: the reconnection connects it without a click (a rescan
  // within 10 s, then a pass 5 s after it).
  program.setHidScript({ devices: [] });
  await expect(card.getByTestId("card-status")).toHaveText("Offline", { timeout: scaled(30_000) });
  await expect(card.getByRole("meter")).toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath("devices-offline-en.png"), animations: "disabled" });
  program.setHidScript({ devices: [pedals([1, 200])] });
  await expect(card.getByTestId("card-status")).toHaveText("Active", { timeout: scaled(60_000) });
  // A fresh range again: a first report reads as its share of the byte's span (200 of 255).
  await expect(input).toHaveAttribute("aria-valuenow", "78");
});

test("the page in German: a connected device, the removal question and a dialog without new devices", async ({ page, program }, testInfo) => {
  // Screenshots of a dialog over its blurred page take seconds under software rendering.
  test.setTimeout(scaled(120_000));
  await offline(page);
  await seedStorage(page, {
    preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, language: "de" },
    devices: [{ id: "p1", vendorId: 0x1b4f, productId: 0x0009, name: "Pedale", lastConnected: 0, deviceType: "pedals" }],
  });
  await page.goto(program.url);
  const card = page.getByTestId("device-card");
  await expect(page.getByTestId("connected-count")).toHaveText("0 von 1 verbunden");
  await awaitScanned(page, "Pedale", "Zurück");
  await card.getByRole("button", { name: "Connect" }).click();
  await expect(card.getByTestId("card-status")).toHaveText("Active");
  await page.screenshot({ path: testInfo.outputPath("devices-connected-de.png"), animations: "disabled" });

  await page.getByRole("button", { name: "Gerät hinzufügen" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add Device" });
  await expect(dialog.getByText("You have 1 device already configured.")).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("add-device-none-de.png"), animations: "disabled" });
  await page.keyboard.press("Escape");
  await expect(dialog).toBeHidden();

  await card.getByRole("button", { name: "Entfernen" }).click();
  const question = page.getByRole("alertdialog");
  await expect(question).toContainText("Pedale");
  await page.screenshot({ path: testInfo.outputPath("remove-device-de.png"), animations: "disabled" });
  await question.getByRole("button", { name: "Entfernen" }).click();
  await expect(page.getByTestId("device-card")).toHaveCount(0);
  await expect(page.getByTestId("connected-count")).toHaveText("0 von 0 verbunden");
});
