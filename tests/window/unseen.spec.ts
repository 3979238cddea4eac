// A window no one can see draws nothing: with a device's page open and the device moving, the
// window covered by a game's full-screen window, on another workspace, or minimised, tells its
// page that it is hidden (WebKit then runs no animation frame and paints nothing) and hands it no
// live message; seen again, it draws the device's values at once. In English and German. What it
// costs is bench/window's (cpu.bench.ts, beside a game).

import { scriptedPedals } from "../e2e/scriptedDevices";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { expect, test } from "./fixtures";
import type { AppWindow } from "./window";

const handbrake = { id: "hb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Handbrake", lastConnected: 0, deviceType: "handbrake", autoConnect: true };

const visibility = (win: AppWindow) => win.driver.executeScript<string>("return document.visibilityState");
const live = (win: AppWindow) => win.text({ testId: "live-input" });
const frames = (win: AppWindow) => win.driver.executeScript<number>("return window.__frames");
// How many times the program's log says `text`.
const said = (win: AppWindow, text: string) => win.log().split(text).length - 1;

test.use({ windowOptions: { windowManager: true, hidScript: { devices: [scriptedPedals([1, 40, 0, 0])] } } });

for (const language of ["en", "de"] as const) {
  test(`covered, on another workspace or minimised, the window draws nothing; seen again, it draws (${language})`, async ({ win }, testInfo) => {
    await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language }, devices: [handbrake] });
    await win.click({ role: "button", name: "Scripted Handbrake" });
    await win.waitFor({ testId: "device-detail" });
    await expect.poll(() => live(win)).not.toBe("0%");
    // The device moves at 1 kHz, a step every 10 ms.
    let step = 0;
    const moving = setInterval(() => {
      step = (step + 1) % 200;
      win.setHidScript({ devices: [{ ...scriptedPedals([1, step < 100 ? step * 2 : (200 - step) * 2, 0, 0]), interval_ms: 1 }] });
    }, 10);
    try {
      const unseen: Array<[string, string, () => Promise<() => Promise<void>>]> = [
        ["covered", "window main: covered", async () => (await win.xCover()).end],
        ["another-workspace", "window main: off the screen", async () => (win.xWorkspace(1), async () => win.xWorkspace(0))],
        ["minimised", "window main: minimised", async () => (win.xMinimise(), async () => void (await win.secondStart()))],
      ];
      for (const [name, line, hide] of unseen) {
        const before = said(win, line);
        const show = await hide();
        await expect.poll(() => visibility(win)).toBe("hidden");
        await expect.poll(() => said(win, line)).toBe(before + 1);
        // No frame is drawn while it is hidden: an animation frame asked for now waits, where a
        // page on screen gets one at the display's rate. (A second passes without one.)
        await win.driver.executeScript("window.__frames = 0; const f = () => { window.__frames++; requestAnimationFrame(f); }; requestAnimationFrame(f);");
        await new Promise((r) => setTimeout(r, 1000));
        expect(await frames(win)).toBe(0);
        const still = await live(win);
        if (name === "covered") win.xShot(testInfo, `covered-${language}`, true);

        await show();
        await expect.poll(() => visibility(win)).toBe("visible");
        await expect.poll(() => frames(win)).toBeGreaterThan(0);
        await expect.poll(() => live(win)).not.toBe(still);
        await expect.poll(() => win.xWindow()).toMatchObject({ mapped: true, state: "normal" });
        await win.shot(testInfo, `seen-again-after-${name}-${language}`);
      }
    } finally {
      clearInterval(moving);
    }
  });
}
