// A button mapping to a keyboard key in the real window: a new one says that no key is chosen
// (not a code), the picker fits the part of the page in view and scrolls within, also at the
// window's least size, and the key picked is named. In English and German (the mapping editor
// reads in English in every language; the page around it is translated).

import { scriptedPedals } from "../e2e/scriptedDevices";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { expect, test } from "./fixtures";
import type { AppWindow } from "./window";

const handbrake = { id: "hb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Handbrake", lastConnected: 0, deviceType: "handbrake" };
const detail = { testId: "device-detail" };

// The picker's box against the part of the page in view, and whether it scrolls within.
const pickerPlace = (win: AppWindow) =>
  win.driver.executeScript<{ inView: boolean; scrolls: boolean; height: number; windowScrolled: number }>(`
    const picker = document.querySelector("[data-testid=key-picker]").getBoundingClientRect();
    const view = document.querySelector("[data-testid=page]").getBoundingClientRect();
    const el = document.querySelector("[data-testid=key-picker]");
    return {
      inView: picker.top >= view.top && picker.bottom <= Math.min(view.bottom, innerHeight) + 0.5,
      scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === "auto",
      height: Math.round(picker.height),
      // The window's own layout stays where it is (no box around the page's column scrolls, the
      // overflow-hidden ones included): only the column does.
      windowScrolled: Math.round(Math.abs(document.querySelector("[data-testid=sidebar]").getBoundingClientRect().top)),
    };`);

test.use({ windowOptions: { hidScript: { devices: [scriptedPedals([1, 0, 0, 0])] } } });

for (const language of ["en", "de"] as const) {
  test(`a new keyboard mapping names no code, and its key picker fits the window and scrolls (${language})`, async ({ win }, testInfo) => {
    await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language }, devices: [handbrake] });
    await win.click({ role: "button", name: "Scripted Handbrake" });
    await win.click({ role: "button", name: "Add Button", within: detail });
    const row = { testId: "button-row" };
    await win.click({ role: "button", name: "Keyboard Key", within: row });
    await expect.poll(() => win.text({ role: "button", name: "No key chosen", within: row })).toBe("No key chosen");
    expect(await win.text(row)).toContain("Keyboard Key (no key chosen)");
    expect(await win.text(row)).not.toMatch(/VK \d/);

    // Opened at the foot of the view, pressed where it stands as a person presses it (the
    // harness's click would scroll it first), the picker still fits.
    await win.driver.executeScript(`
      const button = [...document.querySelectorAll("[data-testid=button-row] button")].find((b) => b.textContent === "No key chosen");
      const page = document.querySelector("[data-testid=page]");
      page.scrollTop += button.getBoundingClientRect().bottom - page.getBoundingClientRect().bottom + 8;`);
    await win.xClick(await win.waitFor({ role: "button", name: "No key chosen", within: row }));
    await win.waitFor({ testId: "key-picker" });
    await expect.poll(() => pickerPlace(win)).toMatchObject({ inView: true, windowScrolled: 0 });
    await win.shot(testInfo, `key-picker-${language}`);

    // The window made as small as it goes while the picker is open: it still fits, and scrolls.
    await win.driver.manage().window().setRect({ width: 480, height: 580 });
    await expect.poll(() => win.driver.executeScript<number>("return innerHeight")).toBe(580);
    await expect.poll(() => pickerPlace(win)).toMatchObject({ inView: true, scrolls: true, windowScrolled: 0 });
    await win.shot(testInfo, `key-picker-least-size-${language}`);

    await win.click({ role: "button", name: "K", within: { testId: "key-picker" } });
    await expect.poll(() => win.text(row)).toContain('Key "K"');
  });
}
