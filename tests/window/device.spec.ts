// A device's page in the real window with the scripted HID device: connected from its page, its
// live values follow the report the script sends, and a deadzone set with the keyboard on the
// page's slider reaches the virtual joystick's state file.

import { Key } from "selenium-webdriver";
import { scriptedPedals } from "../e2e/scriptedDevices";
import { axisPercent, readVJoyState } from "../e2e/vjoy";
import { expect, test } from "./fixtures";
import type { AppWindow } from "./window";

const scriptedHandbrake = {
  id: "hb1",
  vendorId: 0x1b4f,
  productId: 0x0009,
  name: "Scripted Handbrake",
  lastConnected: 0,
  deviceType: "handbrake",
};

test.use({ windowOptions: { hidScript: { devices: [scriptedPedals([1, 0, 0, 0])] } } });

const axis1 = (win: AppWindow) => readVJoyState(win.vjoyStatePath).devices[0].axes[0];
const detail = { testId: "device-detail" };

test("live values follow the scripted device, and a deadzone set on the page reaches the virtual joystick", async ({ win }, testInfo) => {
  await win.seed({ devices: [scriptedHandbrake] });
  await win.click({ role: "button", name: "Scripted Handbrake" });
  await win.click({ role: "button", name: "Connect", within: detail });
  await expect.poll(() => win.text({ testId: "connection-status", within: detail })).toBe("Connected");
  // The calibration learns byte 1's range as it moves: 0, then 255 is full travel. The page shows
  // 0 % before any report too, so the program's log says when the first one was read.
  await expect.poll(() => win.log().includes("bytes: [1, 0, 0, 0]")).toBe(true);
  await expect.poll(() => win.text({ testId: "live-input" })).toBe("0%");
  win.setHidScript({ devices: [scriptedPedals([1, 255, 0, 0])] });
  await expect.poll(() => win.text({ testId: "live-input" })).toBe("100%");
  win.setHidScript({ devices: [scriptedPedals([1, 128, 0, 0])] });
  await expect.poll(() => win.text({ testId: "live-input" })).toBe("50%");
  await expect.poll(() => axisPercent(axis1(win))).toBeCloseTo(50, 0);
  await win.shot(testInfo, "device-live-en");

  // Ten steps up from none with the slider's own keys: (0.5 - 0.1) / 0.9 of the travel.
  const deadzone = await win.waitFor({ role: "slider", name: "Deadzone", within: detail });
  await win.driver.executeScript(`arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus();`, deadzone);
  const keys = win.driver.actions().sendKeys(Key.HOME);
  for (let i = 0; i < 10; i++) keys.sendKeys(Key.ARROW_RIGHT);
  await keys.perform();
  await expect.poll(() => deadzone.getAttribute("aria-valuetext")).toBe("10%");
  await expect.poll(() => axisPercent(axis1(win))).toBeCloseTo(44.5, 0);
  await expect.poll(() => win.text({ testId: "live-output" })).toMatch(/^(44|45)%$/);
  await win.shot(testInfo, "device-deadzone-en");
});

test.describe("minimised while the device streams", () => {
  test.use({ windowOptions: { windowManager: true, hidScript: { devices: [scriptedPedals([1, 0, 0, 0])] } } });

  test("the page gets no stream while the window is minimised, and the latest values once it shows", async ({ win }) => {
    await win.seed({ devices: [scriptedHandbrake] });
    await win.click({ role: "button", name: "Scripted Handbrake" });
    await win.click({ role: "button", name: "Connect", within: detail });
    await expect.poll(() => win.text({ testId: "connection-status", within: detail })).toBe("Connected");
    // Counts the page's channel messages as its bridge receives them.
    await win.driver.executeScript(`
      const bridge = window.__vantorel; const pass = bridge.channel.bind(bridge);
      window.__channelCalls = 0; bridge.channel = (...args) => { window.__channelCalls++; return pass(...args); };`);
    const calls = () => win.driver.executeScript<number>("return window.__channelCalls;");
    // The pedal moves on every report.
    let step = 0;
    const moving = setInterval(() => win.setHidScript({ devices: [scriptedPedals([1, (step = (step + 7) % 250), 0, 0])] }), 10);
    try {
      const counted = async () => {
        const before = await calls();
        await new Promise((r) => setTimeout(r, 2000));
        return (await calls()) - before;
      };
      const shown = await counted();
      expect(shown, "messages while the window shows").toBeGreaterThan(20);
      win.xMinimise();
      await expect.poll(() => win.xWindow()?.state).toBe("iconic");
      const minimised = await counted();
      // Only what goes before a reply or event of the page's own timers (about one a second).
      expect(minimised, `messages while minimised (${shown} while shown)`).toBeLessThan(shown / 4);
    } finally {
      clearInterval(moving);
    }
    win.setHidScript({ devices: [scriptedPedals([1, 255, 0, 0])] });
    expect(await win.secondStart()).toBe(0);
    await expect.poll(() => win.xWindow()?.state).toBe("normal");
    await expect.poll(() => win.text({ testId: "live-input" })).toBe("100%");
  });
});
