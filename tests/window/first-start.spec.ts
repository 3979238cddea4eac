// The first start and the settings page's language switch in the real window: the language
// screen, the welcome wizard with the real autostart entry, the driver set-up as the program's
// driver state leads to it, the main shell; then the language chosen on the settings page
// re-labels the window and outlives a reload. Each screen is kept as a screenshot.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "./fixtures";
import type { AppWindow } from "./window";

const autostartEntries = (win: AppWindow) => {
  const folder = join(win.configHome, "autostart");
  return existsSync(folder) ? readdirSync(folder).map((name) => readFileSync(join(folder, name), "utf8")) : [];
};
const stored = (win: AppWindow) => win.driver.executeScript<string | null>(`return localStorage.getItem("vantorel-data");`);
const mainShell = { testId: "page" };
// Whether the button of this text is wholly inside the window, without scrolling.
const inWindow = (win: AppWindow, text: string) =>
  win.driver.executeScript<boolean>(
    `const button = [...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]);
     const box = button?.getBoundingClientRect();
     return !!box && box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;`,
    text,
  );

test.describe("vJoy not installed", () => {
  // Without the memory backend and without /dev/uinput, vJoy counts as not installed.
  test.use({ windowOptions: { vjoyBackend: "none" } });

  test("a first start in German: language screen, wizard with launch at log-in but not hidden, driver set-up, main shell", async ({ win }, testInfo) => {
    await win.waitFor({ role: "heading", name: "Choose your language" });
    expect(await win.attribute({ role: "button", name: /English/ }, "aria-pressed")).toBe("true");
    await win.shot(testInfo, "language-en");

    await win.click({ role: "button", name: /Deutsch/ });
    await expect.poll(() => win.attribute({ role: "button", name: /Deutsch/ }, "aria-pressed")).toBe("true");
    expect(await stored(win)).toBeNull();
    await win.click({ role: "button", name: "Continue" });

    await win.waitFor({ role: "heading", name: "Willkommen bei Vantorel" });
    expect(await (await win.waitFor({ role: "checkbox", name: "Beim Windows-Start öffnen" })).isSelected()).toBe(true);
    await win.click({ role: "checkbox", name: "Minimiert im Infobereich starten" });
    await win.shot(testInfo, "wizard-startup-de");
    expect(await inWindow(win, "Überspringen und Standardwerte verwenden")).toBe(true);
    await win.click({ role: "button", name: "Weiter" });
    await win.waitFor({ role: "heading", name: "Alles bereit!" });
    expect(await win.text({ testId: "summary-startMinimized" })).toContain("Deaktiviert");
    await win.shot(testInfo, "wizard-summary-de");
    expect(autostartEntries(win)).toEqual([]);
    await win.click({ role: "button", name: "Los geht's!" });

    // The boot's driver check found no vJoy: the installation is offered.
    await win.waitFor({ role: "heading", name: "vJoy Virtual Joystick" });
    await expect.poll(() => win.text({ testId: "setup-status" })).toBe("Ready to install drivers");
    await win.shot(testInfo, "driver-setup-ready");
    await win.click({ role: "button", name: "Skip for now" });

    await expect.poll(() => win.attribute(mainShell, "data-page")).toBe("home");
    await win.waitFor({ role: "button", name: "Einstellungen", within: { testId: "sidebar" } });
    await win.shot(testInfo, "main-shell-de");

    // Started at log-in, the program shows its window: starting hidden was not chosen.
    const [entry, ...others] = autostartEntries(win);
    expect(others).toEqual([]);
    expect(entry).toMatch(/^Exec=/m);
    expect(entry).not.toContain("--minimized");
    expect(JSON.parse((await stored(win))!).preferences).toMatchObject({
      language: "de",
      languageChosen: true,
      launchOnStartup: true,
      startMinimized: false,
      firstRunComplete: true,
    });

    // Where the wizard says it can be changed: Settings' start-up section.
    await win.click({ role: "button", name: "Einstellungen", within: { testId: "sidebar" } });
    const startHidden = { role: "switch", name: "Minimiert im Infobereich starten" };
    await expect.poll(() => win.attribute(startHidden, "aria-disabled")).toBeNull();
    expect(await win.attribute(startHidden, "aria-checked")).toBe("false");
    await win.click(startHidden);
    // Never off while the entry starts the program hidden, neither while it is written nor after.
    await expect.poll(() => autostartEntries(win)[0]).toMatch(/^Exec=.*"--minimized"$/m);
    expect(await win.attribute(startHidden, "aria-checked")).toBe("true");
    await expect.poll(() => win.attribute(startHidden, "aria-disabled")).toBeNull();
    expect(await win.attribute(startHidden, "aria-checked")).toBe("true");
    await win.shot(testInfo, "settings-startup-de");
  });
});

test("the settings page's language switch re-labels the window, in Japanese too, and outlives a reload", async ({ win }, testInfo) => {
  await win.seed();
  const nav = (name: string) => ({ role: "button", name, within: { testId: "sidebar" } });
  await win.click(nav("Settings"));
  await expect.poll(() => win.attribute(mainShell, "data-page")).toBe("settings");
  await expect.poll(() => win.text({ role: "heading", level: 1 })).toBe("Settings");
  await win.shot(testInfo, "settings-en");

  await win.click({ role: "button", name: /日本語/ });
  await expect.poll(() => win.text({ role: "heading", level: 1 })).toBe("設定");
  await win.waitFor(nav("デバイス"));
  await win.shot(testInfo, "settings-ja");

  await win.driver.navigate().refresh();
  await win.click(nav("設定"));
  await expect.poll(() => win.text({ role: "heading", level: 1 })).toBe("設定");
  await win.click(nav("デバイス"));
  await expect.poll(() => win.attribute(mainShell, "data-page")).toBe("home");
  await win.shot(testInfo, "devices-ja");

  await win.click(nav("設定"));
  await win.click({ role: "button", name: /Deutsch/ });
  await expect.poll(() => win.text({ role: "heading", level: 1 })).toBe("Einstellungen");
  await win.shot(testInfo, "settings-de");
});
