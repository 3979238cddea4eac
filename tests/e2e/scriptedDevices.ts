// Devices of the scripted hidapi that the end-to-end tests plug into the program.

import type { Page } from "@playwright/test";
import { expect } from "./fixtures";
import type { HidScriptDevice } from "./program";

/** A pedal set that reports `report` every 10 ms, found by the game-device filters by its class. */
export const scriptedPedals = (report: number[]): HidScriptDevice => ({
  path: "/dev/hidraw-scripted-0",
  vendor_id: 0x1b4f,
  product_id: 0x0009,
  manufacturer: "Brellik",
  product: "Scripted Pedals",
  usage_page: 1,
  usage: 4,
  interface_number: 0,
  report,
  interval_ms: 10,
});

/**
 * Waits until a scan has found the saved device `name`, then returns to the device list. A card's
 * Connect does nothing until a scan lists its device, and nothing on the list shows that moment;
 * the device's own page offers Connect only from then on.
 */
export async function awaitScanned(page: Page, name: string, backLabel = "Back") {
  await page.getByRole("button", { name, exact: true }).click();
  const detail = page.getByTestId("device-detail");
  await expect(detail.getByRole("button", { name: "Connect" })).toBeVisible();
  await detail.getByRole("button", { name: backLabel, exact: true }).click();
  await expect(detail).toBeHidden();
}
