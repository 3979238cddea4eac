// The root and the main shell in chromium against the real program: the screens a start goes
// through, the pages, the window title, the sidebar and tester mode. Each screen is kept as a
// screenshot in the test's output folder.

import type { Page, TestInfo } from "@playwright/test";
import { expect, test } from "./fixtures";
import { offline } from "./offline";
import { platformFixtures } from "./program";
import { seedStorage } from "./storage";
import { recordSessionAtSpa, SESSION_LINK_PAGES, SIDEBAR_PAGES } from "./sidebar";

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

/**
 * What a page keeps on screen that lets what scrolls under it through: a backdrop filter (which
 * WebKit paints again with each frame of whatever moves behind it) or a sticky box whose
 * background is not opaque (the text under it reads through its header).
 */
const seenThrough = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("body *")].flatMap((el) => {
      const style = getComputedStyle(el);
      const name = `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}`;
      return [
        ...(style.backdropFilter && style.backdropFilter !== "none" ? [`${name}: backdrop-filter ${style.backdropFilter}`] : []),
        ...(style.position === "sticky" && !style.backgroundColor.startsWith("rgb(") ? [`${name}: background ${style.backgroundColor}`] : []),
      ];
    }),
  );

const device = { id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" };

test("stored preferences lead straight to the main shell, and every page is reached", async ({ page, program }, testInfo) => {
  await offline(page);
  await page.setViewportSize({ width: 1200, height: 760 });
  await seedStorage(page, { devices: [device] });
  await page.goto(program.url);
  const pageId = page.getByTestId("page");
  await expect(pageId).toHaveAttribute("data-page", "home");
  await expect(page.getByTestId("device-status")).toHaveText("No devices connected");
  await expect(page.getByTestId("sim-status")).toHaveText("Waiting for racing sim");
  await expect(page.getByTestId("sidebar-subtitle")).toHaveText(/^v\d+\.\d+\.\d+/);
  await shot(page, testInfo, "devices-en");

  const nav = (name: string) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });
  const marked = page.getByTestId("sidebar").locator("[aria-current=page]");

  await page.getByRole("button", { name: "Handbrake HB1" }).click();
  await expect(pageId).toHaveAttribute("data-page", "device");
  await expect(marked).toHaveText("Devices");
  await shot(page, testInfo, "device-detail-en");
  expect(await seenThrough(page), "device").toEqual([]);

  // From a device's page, Sessions shows the sessions alone; Devices then shows the list.
  for (const [entry, id] of SIDEBAR_PAGES) {
    await nav(entry).click();
    await expect(pageId).toHaveAttribute("data-page", id);
    await expect(marked).toHaveText(entry);
    await shot(page, testInfo, `${id}-en`);
    expect(await seenThrough(page), id).toEqual([]);
  }
  // The drivers and performance pages are reached from a session's detail.
  await recordSessionAtSpa(program);
  for (const [link, id] of SESSION_LINK_PAGES) {
    await nav("Sessions").click();
    await page.getByTestId("session-card").first().getByRole("button", { name: /^Spa,/ }).click();
    await page.getByTestId("page").getByRole("button", { name: link, exact: true }).click();
    await expect(pageId).toHaveAttribute("data-page", id);
    await expect(marked).toHaveCount(0);
    await shot(page, testInfo, `${id}-en`);
    expect(await seenThrough(page), id).toEqual([]);
  }
});

test("the sidebar collapses to an icon rail with tooltips and expands again", async ({ page, program }, testInfo) => {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  const sidebar = page.getByTestId("sidebar");
  const expanded = await sidebar.boundingBox();
  await sidebar.getByRole("button", { name: "Collapse sidebar" }).click();
  await expect(sidebar).toHaveAttribute("data-collapsed", "true");
  await expect(sidebar.getByText("Devices")).toHaveCount(0);
  await expect.poll(async () => (await sidebar.boundingBox())!.width).toBeLessThan(expanded!.width / 2);
  await sidebar.getByRole("button", { name: "Sessions" }).hover();
  await expect(page.locator("[data-tooltip]")).toHaveText("Sessions");
  await shot(page, testInfo, "sidebar-collapsed-en");
  await sidebar.getByRole("button", { name: "Expand sidebar" }).click();
  await expect(sidebar).toHaveAttribute("data-collapsed", "false");
  await expect(sidebar.getByRole("button", { name: "Devices" })).toBeVisible();
  // A restart shows it expanded again.
  await page.reload();
  await expect(page.getByTestId("sidebar")).toHaveAttribute("data-collapsed", "false");
});

test.describe("the window title", () => {
  const title = async (program: { post: (c: string) => Promise<{ body: unknown }> }) => (await program.post("plugin:window|title")).body;

  test("is Vantorel without a partner configuration", async ({ page, program }) => {
    await offline(page);
    await seedStorage(page);
    await page.goto(program.url);
    await expect(page.getByTestId("sidebar")).toBeVisible();
    await expect.poll(() => title(program)).toBe("Vantorel");
    await expect(page.getByTestId("sign-in-prompt")).toBeVisible();
  });

  test("is the partner's application name, whose name and organisation the sidebar shows", async ({ page, program }, testInfo) => {
    await offline(page);
    await seedStorage(page, {
      partnerConfig: { partnerName: "Acme Motorsport", partnerAppName: "Acme Drive", authMode: "signin_optional", communityEnabled: false },
    });
    await page.goto(program.url);
    await expect.poll(() => title(program)).toBe("Acme Drive");
    const sidebar = page.getByTestId("sidebar");
    await expect(sidebar.getByText("Acme Drive", { exact: true })).toBeVisible();
    await expect(page.getByTestId("sidebar-subtitle")).toHaveText("by Acme Motorsport");
    await expect(sidebar.getByRole("button", { name: "Community" })).toHaveCount(0);
    await expect(page.getByTestId("sign-in-prompt")).toContainText("Sign in for the full experience");
    await shot(page, testInfo, "partner-en");
  });
});

test("a partner asking for sign-in shows the sign-in screen first; going on is remembered", async ({ page, program }, testInfo) => {
  await offline(page);
  await seedStorage(page, {
    preferences: { languageChosen: true, firstRunComplete: true },
    partnerConfig: { partnerName: "Acme", authMode: "signin_optional" },
  });
  await page.goto(program.url);
  await expect(page.getByRole("heading", { name: "Acme — Vantorel" })).toBeVisible();
  await shot(page, testInfo, "sign-in-en");
  await page.getByRole("button", { name: "Skip for now" }).click();
  await expect(page.getByTestId("sidebar")).toBeVisible();
  await page.reload();
  await expect(page.getByTestId("sidebar")).toBeVisible();
});

test.describe("with vJoy installed but not configured", () => {
  test.use({ programOptions: { vjoyBackend: "none", platformFixture: platformFixtures.vjoyInstalledNotConfigured } });

  test("the driver set-up screen follows the wizard", async ({ page, program }, testInfo) => {
    await offline(page);
    await seedStorage(page, { preferences: { languageChosen: true } });
    await page.goto(program.url);
    await expect(page.getByRole("heading", { name: "Welcome to Vantorel" })).toBeVisible();
    await page.getByRole("button", { name: "Skip and use defaults" }).click();
    await expect(page.getByRole("heading", { name: "vJoy Configuration Required" })).toBeVisible();
    await page.getByRole("button", { name: "Skip for now (limited functionality)" }).click();
    await expect(page.getByTestId("sidebar")).toBeVisible();
    // Settings' "Re-run Driver Setup" brings the screen back over the shell.
    await page.getByTestId("sidebar").getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Re-run Driver Setup" }).click();
    await expect(page.getByRole("heading", { name: "vJoy Configuration Required" })).toBeVisible();
    await shot(page, testInfo, "driver-setup-en");
  });
});

test("tester mode comes on with the code typed with Shift; Ctrl+Shift+D toggles its panel", async ({ page, program }, testInfo) => {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await expect(page.getByTestId("sidebar")).toBeVisible();
  // Ctrl+Shift+D does nothing while tester mode is off.
  await page.keyboard.press("Control+Shift+D");
  await expect(page.getByTestId("debug-panel")).toHaveCount(0);

  for (const letter of "TRUVEX") await page.keyboard.press(`Shift+${letter}`);
  const panel = page.getByTestId("debug-panel");
  await expect(panel).toBeVisible();
  await expect(page.getByTestId("tester-badge")).toBeVisible();
  await panel.getByRole("button", { name: "App Info" }).click();
  await expect(panel.getByText("Environment")).toBeVisible();
  await shot(page, testInfo, "debug-panel-en");

  await page.keyboard.press("Control+Shift+D");
  await expect(panel).toHaveCount(0);
  await page.keyboard.press("Control+Shift+D");
  await expect(panel).toBeVisible();

  // It stays on across a restart, with the panel closed.
  await page.reload();
  await expect(page.getByTestId("tester-badge")).toBeVisible();
  await expect(page.getByTestId("debug-panel")).toHaveCount(0);
  await page.keyboard.press("Control+Shift+D");
  await page.getByTestId("debug-panel").getByRole("button", { name: "Exit Tester Mode" }).click();
  await expect(page.getByTestId("tester-badge")).toHaveCount(0);
});

test("the shell in German", async ({ page, program }, testInfo) => {
  await offline(page);
  await page.setViewportSize({ width: 1200, height: 760 });
  await seedStorage(page, { preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, language: "de" }, devices: [device] });
  await page.goto(program.url);
  const sidebar = page.getByTestId("sidebar");
  await expect(page.getByTestId("device-status")).toHaveText("Keine Geräte verbunden");
  await expect(page.getByTestId("sign-in-prompt")).toBeVisible();
  await shot(page, testInfo, "devices-de");
  await sidebar.getByRole("button", { name: "Seitenleiste einklappen" }).click();
  await expect(sidebar.getByRole("button", { name: "Seitenleiste ausklappen" })).toBeVisible();
  await shot(page, testInfo, "sidebar-collapsed-de");
});
