// The screens by keyboard and by eye: where the focus goes after each action that replaces the
// control that had it, and the contrast of every text each screen shows (tests/e2e/contrast.ts).

import type { Page } from "@playwright/test";
import { faintTexts } from "./contrast";
import { expect, test } from "./fixtures";
import { offline } from "./offline";
import { platformFixtures } from "./program";
import { PAST_FIRST_SCREENS, seedStorage } from "./storage";

const device = { id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" };
const session = { id: "s1", simulator: "iRacing", trackName: "Spa", sessionType: "race", startedAt: "2026-12-01T18:00:00.000Z", source: "vantorel" };

/** What has the focus: its role or tag and its text, so a failure says where it went. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the page body";
    return `${el.getAttribute("role") ?? el.tagName.toLowerCase()}: ${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40)}`;
  });

const nav = (page: Page, name: string) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });

test.describe("contrast", () => {
  const expectReadable = async (page: Page, screen: string) => expect(await faintTexts(page), screen).toEqual([]);

  test("the start screens' texts reach 4.5:1", async ({ page, program }) => {
    await offline(page);
    await page.goto(program.url);
    await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
    await expectReadable(page, "language screen");
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByRole("heading", { name: "Startup Settings" })).toBeVisible();
    await expectReadable(page, "wizard, first step");
    await page.getByRole("button", { name: "Continue" }).click();
    await expect(page.getByRole("heading", { name: "You're all set!" })).toBeVisible();
    await expectReadable(page, "wizard, summary");
  });

  test("the main shell's texts reach 4.5:1, the footer's among them", async ({ page, program }) => {
    expect((await program.post("plugin:session-store|session_start", { session })).status).toBe(200);
    expect((await program.post("plugin:session-store|session_end", { sessionId: "s1", endedAt: "2026-12-01T18:30:00.000Z" })).status).toBe(200);
    await offline(page);
    await page.setViewportSize({ width: 1200, height: 900 });
    await seedStorage(page, { devices: [device], preferences: { ...PAST_FIRST_SCREENS, testerMode: true } });
    await page.goto(program.url);
    await expect(page.getByText(`Vantorel © ${new Date().getFullYear()}`)).toBeVisible();
    await expectReadable(page, "devices");
    await page.getByRole("button", { name: "Handbrake HB1", exact: true }).click();
    await expect(page.getByTestId("device-detail")).toBeVisible();
    await expectReadable(page, "device page");
    await nav(page, "Sessions").click();
    await expect(page.getByTestId("session-card")).toHaveCount(1);
    await expectReadable(page, "sessions");
    await page.getByTestId("session-card").getByRole("button", { name: /^Spa,/ }).click();
    await expect(page.getByRole("heading", { name: "Spa" })).toBeVisible();
    await expectReadable(page, "session detail");
    for (const link of ["Drivers", "Performance"]) {
      if (link === "Performance") {
        await nav(page, "Sessions").click();
        await page.getByTestId("session-card").getByRole("button", { name: /^Spa,/ }).click();
      }
      await page.getByTestId("page").getByRole("button", { name: link, exact: true }).click();
      await expect(page.getByTestId("page")).toHaveAttribute("data-page", link.toLowerCase());
      await expectReadable(page, link);
    }
    for (const [entry, id] of [
      ["Community", "community"],
      ["Settings", "settings"],
    ] as const) {
      await nav(page, entry).click();
      await expect(page.getByTestId("page")).toHaveAttribute("data-page", id);
      await expectReadable(page, id);
    }
    await page.keyboard.press("Control+Shift+D");
    await expect(page.getByTestId("debug-panel")).toBeVisible();
    await expectReadable(page, "debug panel");
  });

  test.describe("with vJoy installed but not configured", () => {
    test.use({ programOptions: { vjoyBackend: "none", platformFixture: platformFixtures.vjoyInstalledNotConfigured } });
    test("the driver set-up screen's texts reach 4.5:1", async ({ page, program }) => {
      await offline(page);
      await seedStorage(page);
      await page.goto(program.url);
      await expect(page.getByRole("heading", { name: "vJoy Configuration Required" })).toBeVisible();
      await expectReadable(page, "driver set-up");
    });
  });
});

test.describe("focus", () => {
  test("after each screen and wizard step it rests on the new heading, never on the page body", async ({ page, program }) => {
    await offline(page);
    await page.goto(program.url);
    await page.getByRole("button", { name: "Continue" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("h1: Welcome to Vantorel");
    await page.getByRole("button", { name: "Continue" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("h2: You're all set!");
    await page.getByRole("button", { name: "Back" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("h2: Startup Settings");
    await page.getByRole("button", { name: "Skip and use defaults" }).focus();
    await page.keyboard.press("Enter");
    await expect(page.getByTestId("page")).toHaveAttribute("data-page", "home");
    await expect.poll(() => focused(page)).toBe("h1: Devices");
  });

  test("opening and leaving a device and a session, collapsing the sidebar, leaving tester mode", async ({ page, program }) => {
    expect((await program.post("plugin:session-store|session_start", { session })).status).toBe(200);
    await offline(page);
    await seedStorage(page, { devices: [device], preferences: { ...PAST_FIRST_SCREENS, testerMode: true } });
    await page.goto(program.url);
    const press = async (name: string | RegExp) => {
      await page
        .getByRole("button", { name, exact: typeof name === "string" })
        .first()
        .focus();
      await page.keyboard.press("Enter");
    };

    await press("Handbrake HB1");
    await expect.poll(() => focused(page)).toBe("h1: Handbrake HB1");
    await press("Back");
    await expect.poll(() => focused(page)).toBe("h1: Devices");

    await press("Collapse sidebar");
    await expect(page.getByTestId("sidebar")).toHaveAttribute("data-collapsed", "true");
    await expect.poll(() => focused(page)).toBe("button: Expand sidebar");
    await expect(page.locator("[data-tooltip]"), "the keyboard's focus shows the label").toHaveText("Expand sidebar");
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("button: Collapse sidebar");

    await nav(page, "Sessions").click();
    await press(/^Spa,/);
    await expect.poll(() => focused(page)).toBe("h2: Spa");
    await press("Back to sessions");
    await expect.poll(() => focused(page)).toBe("h1: Session History");

    await page.keyboard.press("Control+Shift+D");
    await press("Exit Tester Mode");
    await expect(page.getByTestId("debug-panel")).toHaveCount(0);
    await expect.poll(() => focused(page)).toBe("h1: Session History");
  });

  test("the Run at Startup switch keeps the focus while it is busy, so a second Space turns it back", async ({ page, program }) => {
    await offline(page);
    await seedStorage(page);
    await page.goto(program.url);
    await nav(page, "Settings").click();
    const runAtStartup = page.getByRole("switch", { name: "Run at Startup" });
    await expect(runAtStartup).not.toHaveAttribute("aria-disabled", "true");
    await runAtStartup.focus();
    for (const state of ["true", "false"]) {
      await page.keyboard.press("Space");
      await expect(runAtStartup).toHaveAttribute("aria-checked", state);
      await expect(runAtStartup).not.toHaveAttribute("aria-disabled", "true");
      expect(await focused(page)).toBe("switch: ");
    }
    expect(await program.call<boolean>("plugin:autostart|is_enabled")).toBe(false);
  });
});

test.describe("long names", () => {
  // What the element draws beyond its own box, in pixels: 0 when its text wraps inside it.
  const overflow = (locator: import("@playwright/test").Locator) => locator.evaluate((el) => el.scrollWidth - el.clientWidth);

  test("a device name of 5,000 characters wraps inside the removal question, whose title and answers stay in view", async ({ page, program }, testInfo) => {
    await offline(page);
    await page.setViewportSize({ width: 1024, height: 700 });
    const name = "Handbrake-".repeat(500);
    await seedStorage(page, { devices: [{ ...device, name }] });
    await page.goto(program.url);
    await page.getByTestId("device-card").getByRole("button", { name: "Remove", exact: true }).click();
    const dialog = page.getByRole("alertdialog", { name: "Remove Device" });
    await expect(dialog.getByRole("heading", { name: "Remove Device" })).toBeInViewport({ ratio: 1 });
    await expect(dialog.getByRole("button", { name: "Cancel" })).toBeInViewport({ ratio: 1 });
    expect(await overflow(dialog)).toBeLessThanOrEqual(0);
    expect(await overflow(dialog.getByText(name))).toBeLessThanOrEqual(0);
    await page.screenshot({ path: testInfo.outputPath("remove-long-name-en.png") });
  });

  test("at 1024 px a long track name in the session detail stays whole", async ({ page, program }, testInfo) => {
    const trackName = "Circuit de Spa-Francorchamps Grand Prix with the old Bus Stop chicane";
    expect((await program.post("plugin:session-store|session_start", { session: { ...session, trackName } })).status).toBe(200);
    await offline(page);
    await page.setViewportSize({ width: 1024, height: 700 });
    await seedStorage(page);
    await page.goto(program.url);
    await nav(page, "Sessions").click();
    await page
      .getByTestId("session-card")
      .getByRole("button", { name: /^Circuit/ })
      .click();
    const title = page.getByRole("heading", { name: trackName });
    await expect(title).toBeVisible();
    expect(await overflow(title)).toBeLessThanOrEqual(0);
    expect((await title.boundingBox())!.width).toBeGreaterThan(250);
    await page.screenshot({ path: testInfo.outputPath("session-long-track-en.png") });
  });
});
