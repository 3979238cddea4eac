// The keyboard never falls to the page's body in the real window (WebKit drops the focus of a
// control that goes or is disabled): after choosing a device in Add Device, during and after a
// button's Auto-Detect, and when the driver installation fails; and the language grid takes the
// arrow keys. In English and German where the screen is translated (the driver set-up and the
// mapping editor read in English in every language).

import { Key } from "selenium-webdriver";
import { scriptedPedals } from "../e2e/scriptedDevices";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { expect, test } from "./fixtures";
import type { AppWindow } from "./window";

const handbrake = { id: "hb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Handbrake", lastConnected: 0, deviceType: "handbrake", autoConnect: true };
const detail = { testId: "device-detail" };

// The control that has the keyboard, by its name; "BODY" when it fell to the page's body.
const focused = (win: AppWindow) =>
  win.driver.executeScript<string>(`
    const e = document.activeElement;
    if (!e || e === document.body) return "BODY";
    const label = e.getAttribute("aria-label") || (e.labels && e.labels[0] && e.labels[0].textContent) || e.textContent;
    return (e.tagName === "INPUT" ? "INPUT " : "") + label.replace(/\\s+/g, " ").trim();`);
const press = (win: AppWindow, key: string) => win.driver.actions().sendKeys(key).perform();
// Puts the keyboard on a control as Tab would (:focus-visible follows a key).
const keyboardOn = async (win: AppWindow, q: Parameters<AppWindow["waitFor"]>[0]) => {
  const element = await win.waitFor(q);
  await win.driver.executeScript(`arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus();`, element);
  await press(win, Key.SHIFT);
};

test.describe("with a device to add", () => {
  test.use({ windowOptions: { hidScript: { devices: [scriptedPedals([1, 0, 0, 0])] } } });

  for (const [language, addDevice, name, back] of [
    ["en", "Add Device", "Device Name", "Back"],
    ["de", "Gerät hinzufügen", "Device Name", "Zurück"],
  ] as const) {
    test(`Add Device: choosing the device puts the keyboard on its name, Back on the device again (${language})`, async ({ win }, testInfo) => {
      await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language } });
      await win.click({ role: "button", name: addDevice, within: { testId: "page" } });
      await win.waitFor({ role: "button", name: /Scripted Pedals/, within: { role: "dialog" } });
      await expect.poll(() => focused(win)).toMatch(/^Scripted Pedals/);
      await press(win, Key.ENTER);
      await expect.poll(() => focused(win)).toBe(`INPUT ${name}`);
      await win.shot(testInfo, `add-device-name-${language}`);
      await win.click({ role: "button", name: back, within: { role: "dialog" } });
      await expect.poll(() => focused(win)).toMatch(/^Scripted Pedals/);
    });
  }

  test("Auto-Detect keeps the keyboard on its button while it listens, and after it found nothing", async ({ win }, testInfo) => {
    await win.seed({ devices: [handbrake] });
    await win.click({ role: "button", name: "Scripted Handbrake" });
    await expect.poll(() => win.text({ testId: "connection-status", within: detail })).toBe("Connected");
    await win.click({ role: "button", name: "Add Button", within: detail });
    await keyboardOn(win, { role: "button", name: "Auto-Detect", within: detail });
    await press(win, Key.ENTER);
    await expect.poll(() => focused(win)).toBe("Press a button on your device...");
    await win.shot(testInfo, "auto-detect-listening-en");
    // Nothing is pressed: after its three seconds the button is back, with the keyboard on it.
    await expect.poll(() => win.log()).toContain("Button detection mode stopped, found 0 buttons");
    await expect.poll(() => focused(win)).toBe("Auto-Detect");
    await win.shot(testInfo, "auto-detect-ended-en");
  });
});

test.describe("the driver installation fails", () => {
  // No vJoy, and the elevation is declined.
  test.use({ windowOptions: { vjoyBackend: "none", path: { pkexec: { exitCode: 126 } } } });

  test("the keyboard goes to the failure's first way on, and the failure is said once", async ({ win }, testInfo) => {
    await win.seed();
    await keyboardOn(win, { role: "button", name: "Install Required Drivers" });
    await press(win, Key.ENTER);
    await win.waitFor({ role: "heading", name: "Installation Failed" });
    await expect.poll(() => focused(win)).toBe("Download vJoy Manually");
    const said = await win.driver.executeScript<number>(`return document.body.innerText.split("Installation cancelled by user").length - 1;`);
    expect(said).toBe(1);
    await win.shot(testInfo, "installation-failed-en");
  });
});

test("the language grid is one Tab stop that the arrow keys move in, on the first screen and in Settings", async ({ win }, testInfo) => {
  await win.waitFor({ role: "heading", name: "Choose your language" });
  await keyboardOn(win, { role: "button", name: /English/ });
  // Two columns at the window's width: Down goes a row on, Right along the list.
  await press(win, Key.ARROW_DOWN);
  await expect.poll(() => focused(win)).toMatch(/Español/);
  await press(win, Key.ARROW_RIGHT);
  await expect.poll(() => focused(win)).toMatch(/Français/);
  await press(win, Key.ARROW_DOWN);
  await expect.poll(() => focused(win)).toMatch(/Italiano/);
  await press(win, Key.ENTER);
  await expect.poll(() => win.attribute({ role: "button", name: /Italiano/ }, "aria-pressed")).toBe("true");
  await win.shot(testInfo, "language-grid-it");
  // Tab leaves the grid at once: it is one stop.
  await press(win, Key.TAB);
  await expect.poll(() => focused(win)).toBe("Continue");
  await press(win, Key.ENTER);

  await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language: "de" } });
  await win.click({ role: "button", name: "Einstellungen", within: { testId: "sidebar" } });
  await keyboardOn(win, { role: "button", name: /Deutsch/, within: { role: "group", name: "Sprache" } });
  await press(win, Key.ARROW_DOWN);
  await expect.poll(() => focused(win)).toMatch(/Nederlands/);
  await press(win, Key.ARROW_UP);
  await press(win, Key.ARROW_RIGHT);
  await press(win, Key.ENTER);
  await expect.poll(() => win.text({ role: "heading", level: 1 })).toBe("Impostazioni");
  await win.shot(testInfo, "settings-language-it");
});
