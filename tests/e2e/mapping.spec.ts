// The device page through the real program with a scripted HID device: the single-axis settings
// reach the virtual joystick, auto-detection fills in the button the device reports, a bit mapped
// to a key presses and releases it, and the binding signal holds the axis at full deflection until
// its release.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { lastKeyEvent, readKeyRecord } from "./keyboard";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { scriptedPedals } from "./scriptedDevices";
import { seedStorage } from "./storage";
import { axisPercent, readVJoyState, VJOY_AXIS_MAX, VJOY_AXIS_MIN } from "./vjoy";

const device = (deviceType: "handbrake" | "shifter" = "handbrake") => ({
  id: "hb1",
  vendorId: 0x1b4f,
  productId: 0x0009,
  name: "Scripted Handbrake",
  lastConnected: 0,
  deviceType,
});

/** The page's head: its column scrolls inside the shell, so a full-page shot shows only the part in view. */
async function shotOfTop(page: Page, path: string) {
  await page.getByTestId("device-detail").evaluate((element) => element.scrollIntoView({ block: "start" }));
  await page.screenshot({ path, animations: "disabled" });
}

test.use({ programOptions: { hidScript: { devices: [scriptedPedals([1, 0, 0, 0])] } } });

const axis1 = (program: Program) => readVJoyState(program.vjoyStatePath).devices[0].axes[0];

/** Opens the saved device's page and connects it; the report's byte 1 then sweeps its range. */
async function openConnected(page: Page, program: Program, language = "en") {
  await offline(page);
  await seedStorage(page, {
    preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, language },
    devices: [device()],
  });
  await page.goto(program.url);
  await page.getByRole("button", { name: "Scripted Handbrake" }).click();
  const detail = page.getByTestId("device-detail");
  await detail.getByRole("button", { name: "Connect" }).click();
  await expect(detail.getByTestId("connection-status")).toHaveText("Connected");
  // The calibration learns byte 1's range as it moves: 0, then 255 is full travel. The page shows
  // 0 % before any report too, so the program's log says when the first one was read.
  await expect.poll(() => program.log().includes("bytes: [1, 0, 0, 0]")).toBe(true);
  await expect(page.getByTestId("live-input")).toHaveText("0%");
  await teachTravel(page, program);
  return detail;
}

/** Byte 1 at its least, then at its most: the calibration then knows its whole travel. */
async function teachTravel(page: Page, program: Program) {
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0])] });
  await expect(page.getByTestId("live-input")).toHaveText("0%");
  program.setHidScript({ devices: [scriptedPedals([1, 255, 0, 0])] });
  await expect(page.getByTestId("live-input")).toHaveText("100%");
}

/**
 * Puts byte 1 at `value` and waits for the page to show it as `shown`. The calibration learns the
 * travel from the reports since the device was last connected, and on a starved machine the page
 * may miss the device's messages for longer than its watchdog allows, drop the device and connect
 * it again, which starts the calibration afresh: then the travel is taught again and the value
 * set anew. A value the page never shows as `shown` still fails.
 */
async function holdByte1(page: Page, program: Program, value: number, shown: string) {
  await expect(async () => {
    program.setHidScript({ devices: [scriptedPedals([1, value, 0, 0])] });
    try {
      await expect(page.getByTestId("live-input")).toHaveText(shown, { timeout: scaled(5_000) });
    } catch (error) {
      await teachTravel(page, program);
      throw error;
    }
  }).toPass({ timeout: scaled(60_000) });
}

test("deadzone and curve change what the virtual joystick gets", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  const detail = await openConnected(page, program);
  await holdByte1(page, program, 128, "50%");
  await expect.poll(() => axisPercent(axis1(program))).toBeCloseTo(50, 0);

  // Input at 50 % with a deadzone of 10 %: (0.5 - 0.1) / 0.9 of the travel.
  await detail.getByRole("slider", { name: "Deadzone" }).fill("10");
  await expect.poll(() => axisPercent(axis1(program))).toBeCloseTo(44.5, 0);
  // The exponential curve squares it.
  await detail.getByRole("button", { name: "Exponential" }).click();
  await expect.poll(() => axisPercent(axis1(program))).toBeCloseTo(19.8, 0);
  await expect(page.getByTestId("live-output")).toHaveText(/^(19|20)%$/);
  await expect(page.getByText("Active", { exact: true })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("device-single-axis-en.png"), fullPage: true, animations: "disabled" });
  await shotOfTop(page, testInfo.outputPath("device-single-axis-top-en.png"));
});

test("auto-detect fills in the byte and bit of the button pressed on the device", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  await page.clock.install();
  const detail = await openConnected(page, program);
  await detail.getByRole("button", { name: "Add Button" }).click();
  const row = detail.getByTestId("button-row");
  await expect(row.getByTestId("detected-input")).toHaveText("Click detect, then press the physical button");

  const detected = (byte: number, bit: number) => program.log().includes(`Detected button: byte=${byte}, bit=${bit}`);
  const started = () => program.log().split("Button detection mode started").length - 1;
  const autoDetect = row.getByRole("button", { name: "Auto-Detect" });
  // The device at rest before detection is armed: its first report then is the baseline.
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0])] });
  await expect(page.getByTestId("live-input")).toHaveText("0%");

  // A window in which nothing is pressed ends without a detection and leaves the mapping as it was.
  await autoDetect.click();
  await expect(row.getByText("Press a button on your device...")).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("device-detecting-en.png"), fullPage: true, animations: "disabled" });
  await expect(autoDetect).toBeEnabled({ timeout: scaled(15_000) });
  await expect(row.getByTestId("detected-input")).toHaveText("Click detect, then press the physical button");
  expect(program.log()).toContain("Button detection mode stopped, found 0 buttons");

  // Detection compares each report with the one before and takes the first it scans as the
  // baseline, so a press written before the program has read a report since arming would be that
  // baseline. The device rests with its axis at half, after arming at zero (no bit goes from 0
  // to 1), and the virtual axis following it shows that a baseline was scanned: the same pass
  // writes the axis, then scans.
  program.setHidScript({ devices: [scriptedPedals([1, 128, 0, 0])] });
  await expect.poll(() => axisPercent(axis1(program))).toBeCloseTo(50, 0);
  // The page's window of three seconds is held still until the program has seen the press, so a
  // loaded machine cannot let it close first; then it runs out.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await autoDetect.click();
  await expect.poll(started).toBe(2);
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0])] });
  await expect.poll(() => axis1(program)).toBe(VJOY_AXIS_MIN);
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0b0010_0000])] });
  await expect.poll(() => detected(3, 5)).toBe(true);
  await page.clock.runFor(3000);
  await page.clock.resume();

  await expect(row.getByTestId("detected-input")).toHaveText("Detected: Byte 3, Bit 5", { timeout: scaled(10_000) });
  await expect(row.getByRole("button", { name: "Auto-Detect" })).toBeEnabled();
  // The detected input is the mapping's: its chip lights while the bit is set.
  await expect(detail.getByTestId("button-chips").getByRole("listitem")).toHaveAttribute("data-pressed", "true");
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0])] });
  await expect(detail.getByTestId("button-chips").getByRole("listitem")).toHaveAttribute("data-pressed", "false");
});

test("a bit mapped to a key presses and releases it", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  await page.clock.install();
  const detail = await openConnected(page, program);
  await detail.getByRole("button", { name: "Add Button" }).click();
  const row = detail.getByTestId("button-row");
  await row.getByRole("button", { name: "Manual input" }).click();
  await row.getByLabel("Byte").fill("2");
  await row.getByLabel("Bit").fill("2");
  await row.getByRole("button", { name: "Keyboard Key" }).click();
  await row.getByRole("button", { name: "No key chosen", exact: true }).click();
  await expect(row.getByTestId("key-picker")).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("device-key-picker-en.png"), fullPage: true, animations: "disabled" });
  await row.getByRole("button", { name: "K", exact: true }).click();
  await expect(row.getByTestId("key-picker")).toBeHidden();
  await expect(row.getByText('Key "K"')).toBeVisible();

  const K = 0x4b;
  const key = () => lastKeyEvent(readKeyRecord(program.keyRecordPath), K)?.down;
  await expect.poll(key).toBe(false);
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0b100, 0])] });
  await expect.poll(key).toBe(true);
  await expect(row.getByTestId("button-state")).toHaveText("ON");
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0])] });
  await expect.poll(key).toBe(false);
  await expect(row.getByTestId("button-state")).toHaveText("OFF");
});

test("the binding signal puts the axis at full deflection and releases it", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  await page.clock.install();
  const detail = await openConnected(page, program);
  program.setHidScript({ devices: [scriptedPedals([1, 0, 0, 0])] });
  await expect.poll(() => axis1(program)).toBe(VJOY_AXIS_MIN);
  // A silent device: no report writes the axis again while the signal holds it.
  program.setHidScript({ devices: [{ ...scriptedPedals([]), report: undefined }] });
  const send = detail.getByRole("button", { name: "🎮 Send Binding Signal" });
  // The page's three seconds of holding stand still while the held state is looked at, so a
  // loaded machine cannot end the signal first; then they run out.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await send.click();
  await expect(detail.getByRole("button", { name: "⚡ Sending Signal..." })).toBeDisabled();
  await expect.poll(() => axis1(program)).toBe(VJOY_AXIS_MAX);
  await page.screenshot({ path: testInfo.outputPath("device-binding-en.png"), fullPage: true, animations: "disabled" });
  await page.clock.runFor(3000);
  await page.clock.resume();
  // The release brings it back (the page may meanwhile have declared the silent device lost;
  // the signal runs to its end all the same).
  await expect.poll(() => program.log().includes("vJoy: Releasing binding (0%)"), { timeout: scaled(15_000) }).toBe(true);
  await expect.poll(() => axis1(program)).toBe(VJOY_AXIS_MIN);
  await expect(detail.getByRole("button", { name: "🎮 Send Binding Signal" })).toBeVisible();
});

test("the multi-axis editor and the shifter, in German", async ({ page, program }, testInfo) => {
  test.setTimeout(scaled(120_000));
  await offline(page);
  await seedStorage(page, {
    preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, language: "de" },
    devices: [device("shifter")],
  });
  await page.goto(program.url);
  await page.getByRole("button", { name: "Scripted Handbrake" }).click();
  const detail = page.getByTestId("device-detail");
  await detail.getByRole("button", { name: "Connect" }).click();
  await expect(detail.getByTestId("connection-status")).toHaveText("Connected");
  await detail.getByRole("switch", { name: "Multi-Axis Mode" }).click();
  await detail.getByRole("button", { name: /Dual Axis/ }).click();
  await expect(detail.getByTestId("axis-row")).toHaveCount(2);
  await expect(detail.getByTestId("axis-row").first().getByRole("button").first()).toHaveAttribute("aria-expanded", "true");
  await detail.getByRole("button", { name: /Both/ }).click();
  await expect(detail.getByTestId("button-row")).toHaveCount(2);
  await expect(detail.getByRole("button", { name: /Both/ })).toHaveAttribute("aria-pressed", "true");
  // The shifter's buttons read byte 0, which is its report id (1): they press nothing until their
  // input is chosen, also once a report has gone through with them.
  await expect.poll(() => /ButtonMapping \{ id: "btn-shift-up"[^}]*enabled: false \}/.test(program.log())).toBe(true);
  const vjoy = () => readVJoyState(program.vjoyStatePath).devices[0];
  const axisWrites = () => vjoy().axisWrites.reduce((a, b) => a + b, 0);
  const written = axisWrites();
  await expect.poll(axisWrites).toBeGreaterThan(written + 1); // two passes with the buttons mapped
  expect(vjoy().buttons.slice(0, 2)).toEqual([false, false]);
  await page.screenshot({ path: testInfo.outputPath("device-multi-axis-de.png"), fullPage: true, animations: "disabled" });
  await shotOfTop(page, testInfo.outputPath("device-multi-axis-top-de.png"));
});
