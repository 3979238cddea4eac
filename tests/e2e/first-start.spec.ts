// The first start and the settings page in chromium against the real program: the language
// screen, the welcome wizard with the real autostart entry, each panel of the driver set-up as
// the program's driver state leads to it, the settings page's autostart switch and the factory
// reset. Each screen is kept as a screenshot in the test's output folder.

import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Page, TestInfo } from "@playwright/test";
import { expect, test } from "./fixtures";
import { FakeGame, IRacingPage } from "./iracing";
import { scaled } from "./machine";
import { platformFixtures, programPath, type Program } from "./program";
import { awaitScanned, scriptedPedals } from "./scriptedDevices";
import { LANGUAGES } from "../../ui/src/i18n/languages";
import { RESOURCES } from "../../ui/src/i18n/resources";
import { seedStorage } from "./storage";

async function offline(page: Page) {
  await page.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
}

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`), fullPage: true });
}

// A page that scrolls inside the shell is kept whole: the window grows to the page's height.
async function shotWhole(page: Page, testInfo: TestInfo, name: string) {
  const size = page.viewportSize()!;
  const height = await mainShell(page).evaluate((el) => el.scrollHeight);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, height) });
  await shot(page, testInfo, name);
  await page.setViewportSize(size);
}

// The window's size.
test.use({ viewport: { width: 800, height: 700 } });

const autostartFolder = (program: Program) => join(program.configHome, "autostart");
const autostartEntries = (program: Program) => (existsSync(autostartFolder(program)) ? readdirSync(autostartFolder(program)) : []);
const mainShell = (page: Page) => page.getByTestId("page");
const stored = (page: Page) => page.evaluate(() => localStorage.getItem("vantorel-data"));

test("a first start in German: language screen, wizard with launch at log-in, driver set-up, main shell", async ({ page, program }, testInfo) => {
  await offline(page);
  await page.goto(program.url);
  await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  await expect(page.getByRole("button", { name: /English/ })).toHaveAttribute("aria-pressed", "true");
  await shot(page, testInfo, "language-en");

  await page.getByRole("button", { name: /Deutsch/ }).click();
  await expect(page.getByRole("button", { name: /Deutsch/ })).toHaveAttribute("aria-pressed", "true");
  expect(await stored(page)).toBeNull();
  await page.getByRole("button", { name: "Continue" }).click();

  await expect(page.getByRole("heading", { name: "Willkommen bei Vantorel" })).toBeVisible();
  await expect(page.getByRole("checkbox", { name: "Beim Windows-Start öffnen" })).toBeChecked();
  await shot(page, testInfo, "wizard-startup-de");
  await page.getByRole("button", { name: "Weiter" }).click();
  await expect(page.getByRole("heading", { name: "Alles bereit!" })).toBeVisible();
  await shot(page, testInfo, "wizard-summary-de");
  expect(autostartEntries(program)).toEqual([]);
  await page.getByRole("button", { name: "Los geht's!" }).click();

  // The program's memory vJoy backend counts as installed and configured, and the boot check
  // found so while the wizard was shown: no driver set-up screen.
  await expect(mainShell(page)).toHaveAttribute("data-page", "home");
  await shot(page, testInfo, "main-shell-de");

  const entries = autostartEntries(program);
  expect(entries).toHaveLength(1);
  expect(readFileSync(join(autostartFolder(program), entries[0]), "utf8")).toMatch(/^Exec=.*--minimized/m);
  expect(JSON.parse((await stored(page))!).preferences).toMatchObject({
    language: "de",
    languageChosen: true,
    launchOnStartup: true,
    startMinimized: true,
    minimizeToTray: true,
    firstRunComplete: true,
  });

  // The stored language outlives a reload; the first screens are not shown again.
  await page.reload();
  await expect(mainShell(page)).toBeVisible();
  await expect(page.getByTestId("sidebar").getByRole("button", { name: "Einstellungen", exact: true })).toBeVisible();
});

test("Skip and use defaults writes no autostart entry", async ({ page, program }, testInfo) => {
  await offline(page);
  await page.goto(program.url);
  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.getByRole("heading", { name: "Welcome to Vantorel" })).toBeVisible();
  await shot(page, testInfo, "wizard-startup-en");
  await page.getByRole("button", { name: "Continue" }).click();
  await shot(page, testInfo, "wizard-summary-en");
  await page.getByRole("button", { name: "Skip and use defaults" }).click();
  await expect(mainShell(page)).toBeVisible();
  expect(autostartEntries(program)).toEqual([]);
  expect(JSON.parse((await stored(page))!).preferences).toMatchObject({
    language: "en",
    launchOnStartup: false,
    startMinimized: false,
    minimizeToTray: false,
    firstRunComplete: true,
  });
});

test("at the window's size the wizard's way out stays in view on both steps, in every language", async ({ page, program }) => {
  await offline(page);
  await seedStorage(page, { preferences: { languageChosen: true, authSkipped: true } });
  await page.goto(program.url);
  for (const { code } of LANGUAGES) {
    await page.evaluate((language) => {
      const data = JSON.parse(localStorage.getItem("vantorel-data")!);
      data.preferences.language = language;
      localStorage.setItem("vantorel-data", JSON.stringify(data));
    }, code);
    await page.reload();
    const texts = RESOURCES[code].wizard;
    const skip = page.getByRole("button", { name: texts.skipDefaults, exact: true });
    await expect(page.getByRole("heading", { name: texts.startupSettings })).toBeVisible();
    await expect(skip, code).toBeInViewport({ ratio: 1 });
    await page.getByRole("button", { name: RESOURCES[code].common.continue, exact: true }).click();
    await expect(page.getByRole("heading", { name: texts.allSet })).toBeVisible();
    await expect(skip, code).toBeInViewport({ ratio: 1 });
  }
});

// The kept vJoy installer beside the program; the stand-in pkexec decides how its elevated run ends.
const keptInstaller = () => join(dirname(programPath()), "resources", "vjoy_setup.sh");

test.describe("driver set-up panels", () => {
  // Without the memory backend and without /dev/uinput, vJoy counts as not installed.
  test.use({ programOptions: { vjoyBackend: "none" } });

  async function open(page: Page, program: Program) {
    await offline(page);
    await seedStorage(page);
    await page.goto(program.url);
  }

  async function skipToShell(page: Page, skip: string) {
    await page.getByRole("button", { name: skip }).click();
    await expect(mainShell(page)).toHaveAttribute("data-page", "home");
  }

  test("vJoy not installed: the installation is offered", async ({ page, program }, testInfo) => {
    await open(page, program);
    await expect(page.getByRole("heading", { name: "vJoy Virtual Joystick" })).toBeVisible();
    await expect(page.getByTestId("setup-status")).toHaveText("Ready to install drivers");
    await expect(page.getByText("Not installed")).toBeVisible();
    await shot(page, testInfo, "driver-setup-ready");
    await skipToShell(page, "Skip for now");
  });

  test.describe("vJoy installed but not configured", () => {
    test.use({ programOptions: { vjoyBackend: "none", platformFixture: platformFixtures.vjoyInstalledNotConfigured } });
    test("the configuration is guided", async ({ page, program }, testInfo) => {
      await open(page, program);
      await expect(page.getByRole("heading", { name: "vJoy Configuration Required" })).toBeVisible();
      await expect(page.getByRole("button", { name: "Install Required Drivers" })).toHaveCount(0);
      await shot(page, testInfo, "driver-setup-configuring");
      await page.getByRole("button", { name: "Open vJoy Config" }).click();
      // No configurator under the drive root: the screen says where else to look.
      await expect(page.getByTestId("setup-status")).toHaveText("Could not open vJoy config. Try manually from Start Menu.");
      await skipToShell(page, "Skip for now (limited functionality)");
    });
  });

  test.describe("the elevation is declined", () => {
    test.use({ programOptions: { vjoyBackend: "none", path: { pkexec: { exitCode: 126 } } } });
    test("the native text is shown, and Retry only checks", async ({ page, program }, testInfo) => {
      await open(page, program);
      await page.getByRole("button", { name: "Install Required Drivers" }).click();
      await expect(page.getByRole("heading", { name: "Installation Failed" })).toBeVisible();
      await expect(page.getByTestId("setup-error")).toHaveText("Installation cancelled by user");
      await shot(page, testInfo, "driver-setup-cancelled");
      expect(program.recorded("pkexec")).toEqual([[keptInstaller(), "/SILENT"]]);
      await page.getByRole("button", { name: "Retry" }).click();
      await expect(page.getByRole("button", { name: "Install Required Drivers" })).toBeVisible();
      expect(program.recorded("pkexec")).toHaveLength(1);
      await skipToShell(page, "Skip for now");
    });
  });

  test.describe("vJoy is not detected after its installer", () => {
    test.use({ programOptions: { vjoyBackend: "none", path: { pkexec: { exitCode: 0 } } } });
    test("a restart is asked for and HidHide is not tried", async ({ page, program }, testInfo) => {
      await open(page, program);
      await page.getByRole("button", { name: "Install Required Drivers" }).click();
      await expect(page.getByText("Installing vJoy...")).toBeVisible();
      await shot(page, testInfo, "driver-setup-installing");
      // The native side looks for vJoy for up to 11 s after the installer ended.
      await expect(page.getByRole("heading", { name: "Restart Required" })).toBeVisible({ timeout: scaled(40_000) });
      await expect(page.getByTestId("setup-status")).toHaveText("System restart required");
      await shot(page, testInfo, "driver-setup-restart");
      expect(program.recorded("pkexec")).toEqual([[keptInstaller(), "/SILENT"]]);
      await page.getByRole("button", { name: "Restart Now" }).click();
      await expect(page.getByRole("alertdialog", { name: "Please restart your computer manually, then reopen Vantorel." })).toBeVisible();
      await page.getByRole("button", { name: "OK" }).click();
      await skipToShell(page, "Continue anyway (may not work)");
    });
  });
});

test.describe("settings page", () => {
  async function openSettings(page: Page, program: Program) {
    await offline(page);
    await seedStorage(page);
    await page.goto(program.url);
    await page.getByTestId("sidebar").getByRole("button", { name: "Settings", exact: true }).click();
    await expect(mainShell(page)).toHaveAttribute("data-page", "settings");
  }
  const autostartSwitch = (page: Page) => page.getByRole("switch", { name: "Run at Startup" });

  test("the autostart switch writes and removes the real entry, and shows the real state after a failure", async ({ page, program }, testInfo) => {
    await openSettings(page, program);
    const toggle = autostartSwitch(page);
    await expect(toggle).toBeEnabled();
    await expect(toggle).toHaveAttribute("aria-checked", "false");
    await expect(page.getByTestId("app-version")).toHaveText(/^Version \d+\.\d+\.\d+/);
    await expect(page.getByTestId("driver-vjoy")).toHaveText("vJoyInstalled & Configured");
    await shotWhole(page, testInfo, "settings-en");

    await toggle.click();
    await expect(toggle).toHaveAttribute("aria-checked", "true");
    await expect(toggle).toBeEnabled();
    expect(autostartEntries(program)).toHaveLength(1);
    await toggle.click();
    await expect(toggle).toHaveAttribute("aria-checked", "false");
    await expect.poll(() => autostartEntries(program)).toEqual([]);
    // The switch never writes the wizard's answer.
    expect(JSON.parse((await stored(page))!).preferences.launchOnStartup).toBe(false);

    // A file where the autostart folder belongs: the entry cannot be written, and the switch reads
    // the real state back instead of showing what was asked for.
    rmSync(autostartFolder(program), { recursive: true, force: true });
    writeFileSync(autostartFolder(program), "");
    const errors: string[] = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await toggle.click();
    await expect.poll(() => errors.some((e) => e.startsWith("Failed to toggle autostart:"))).toBe(true);
    await expect(toggle).toBeEnabled();
    await expect(toggle).toHaveAttribute("aria-checked", "false");
  });

  test("choosing a language re-labels the page and survives a reload", async ({ page, program }, testInfo) => {
    await openSettings(page, program);
    await page.getByRole("button", { name: /Deutsch/ }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Einstellungen");
    await expect(page.getByTestId("app-version")).toHaveText(/\d+\.\d+\.\d+/);
    await shotWhole(page, testInfo, "settings-de");
    await page.reload();
    await page.getByTestId("sidebar").getByRole("button", { name: "Einstellungen", exact: true }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Einstellungen");
  });

  test("Re-run Driver Setup shows the driver set-up, which completes by itself with vJoy ready", async ({ page, program }, testInfo) => {
    await openSettings(page, program);
    await page.getByRole("button", { name: "Re-run Driver Setup" }).click();
    await expect(page.getByRole("heading", { name: "All Set!" })).toBeVisible();
    await shot(page, testInfo, "driver-setup-complete");
    await expect(mainShell(page)).toHaveAttribute("data-page", "home");
  });

  test("the factory reset asks, then clears the stored records and starts again at the language screen", async ({ page, program }, testInfo) => {
    await openSettings(page, program);
    await page.evaluate(() => localStorage.setItem("vantorel-feature-flags", '{"debugPanel":true}'));
    await page.getByRole("button", { name: "Factory Reset" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Factory Reset" });
    await expect(dialog).toContainText("Are you sure you want to reset all application data?");
    await shot(page, testInfo, "settings-factory-reset");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect(await stored(page)).not.toBeNull();

    // The start at log-in goes with the reset, so that skipping the next wizard leaves none.
    const runAtStartup = page.getByRole("switch", { name: "Run at Startup" });
    await runAtStartup.click();
    await expect(runAtStartup).toHaveAttribute("aria-checked", "true");
    expect(autostartEntries(program)).toHaveLength(1);
    await page.getByRole("button", { name: "Factory Reset" }).click();
    await dialog.getByRole("button", { name: "Factory Reset" }).click();
    await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
    expect(await stored(page)).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem("vantorel-feature-flags"))).toBe('{"debugPanel":true}');
    expect(autostartEntries(program)).toEqual([]);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Skip and use defaults" }).click();
    await expect(mainShell(page)).toHaveAttribute("data-page", "home");
    expect(autostartEntries(program)).toEqual([]);
  });
});

test.describe("factory reset while a session is recorded", () => {
  test.use({ programOptions: { ownProcessList: true } });

  const SESSION_INFO = `---
WeekendInfo:
 TrackDisplayName: Monza
 TrackLength: 5.79 km
 SubSessionID: 77
SessionInfo:
 Sessions:
 - SessionNum: 0
   SessionName: PRACTICE
DriverInfo:
 DriverCarIdx: 0
 Drivers:
 - CarIdx: 0
   UserName: Anna Kowalski
   CarScreenName: Mazda MX-5 Cup
...
`;

  interface Summary {
    id: string;
    startedAt: string;
    endedAt: string | null;
  }

  test("the session is ended before the stored records go", async ({ page, program }) => {
    const iracing = IRacingPage.create(program.shmDir)
      .sessionInfo(SESSION_INFO)
      .values({ PlayerCarIdx: 0, IsOnTrack: true, SessionNum: 0, SessionState: 4, Lap: 1, LapCurrentLapTime: 3, FuelLevel: 30, Speed: 40 })
      .publish()
      .run();
    const game = new FakeGame(program.procDir);
    const sessions = async () => (await program.post("plugin:session-store|session_list", { filter: {} })).body as Summary[];
    try {
      await offline(page);
      await seedStorage(page);
      await page.goto(program.url);
      await expect(page.getByTestId("sim-status")).toContainText("In iRacing now", { timeout: scaled(30_000) });
      await expect.poll(sessions).toHaveLength(1);
      const [recorded] = await sessions();
      expect(recorded.endedAt).toBeNull();

      await page.getByTestId("sidebar").getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("button", { name: "Factory Reset" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Factory Reset" }).click();
      await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();

      // Ended by the reset itself, at the moment of the reset: a session that a reload left open
      // would be ended at its start (it has no lap), and only when tracking starts again.
      const ended = (await sessions()).find((s) => s.id === recorded.id)!;
      expect(ended.endedAt).not.toBeNull();
      expect(Date.parse(ended.endedAt!)).toBeGreaterThan(Date.parse(recorded.startedAt));
    } finally {
      iracing.stop();
      await game.stop();
    }
  });
});

test.describe("factory reset with a connected device", () => {
  test.use({ programOptions: { hidScript: { devices: [scriptedPedals([1, 0])] }, platformFixture: platformFixtures.hidhideInstalled } });

  test("the device is disconnected and unhidden before the stored records go", async ({ page, program }) => {
    const hidden = async () => ((await program.post("hidhide_get_status")).body as { hidden_devices: string[] }).hidden_devices;
    await offline(page);
    await seedStorage(page, {
      devices: [{ id: "1b4f:9:0", vendorId: 0x1b4f, productId: 0x0009, name: "Pedals", lastConnected: 0, deviceType: "pedals" }],
    });
    await page.goto(program.url);
    await awaitScanned(page, "Pedals");
    const card = page.getByTestId("device-card");
    await card.getByRole("button", { name: "Connect" }).click();
    await expect(card.getByTestId("card-status")).toHaveText("Active");
    await expect.poll(hidden).toEqual(["/dev/hidraw-scripted-0"]);

    await page.getByTestId("sidebar").getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Factory Reset" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Factory Reset" }).click();
    await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
    expect(await hidden()).toEqual([]);
  });
});
