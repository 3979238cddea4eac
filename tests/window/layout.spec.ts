// The screens as the window draws them, in English and German: the window's least size keeps the
// page usable (the sidebar a rail, the device page's name beside its buttons), the sliders' and
// choice lists' focus rings stand out from what is around them, and removing a device leaves the
// keyboard on the list, not at the window's start.

import { readFileSync } from "node:fs";
import { Key, until, type WebElement } from "selenium-webdriver";
import { scaled } from "../e2e/machine";
import { scriptedPedals } from "../e2e/scriptedDevices";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { expect, test } from "./fixtures";
import { contrast, readPng } from "./png";
import type { AppWindow } from "./window";

const handbrake = (id: string, name: string) => ({ id, vendorId: 0x1b4f, productId: 0x0009, name, lastConnected: 0, deviceType: "handbrake" });
const detail = { testId: "device-detail" };

const rect = (win: AppWindow, element: WebElement) =>
  win.driver.executeScript<{ left: number; top: number; right: number; bottom: number; width: number }>(
    "const r = arguments[0].getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };",
    element,
  );

test.use({ windowOptions: { hidScript: { devices: [scriptedPedals([1, 0, 0, 0])] } } });

for (const language of ["en", "de"] as const) {
  test(`at the window's least size (480 x 580) the page keeps its room (${language})`, async ({ win }, testInfo) => {
    await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language }, devices: [handbrake("hb1", "Scripted Handbrake with a long name")] });
    await win.driver.manage().window().setRect({ width: 480, height: 580 });
    await expect.poll(() => win.driver.executeScript<number>("return innerWidth")).toBe(480);
    await expect.poll(() => win.attribute({ testId: "sidebar" }, "data-collapsed")).toBe("true");
    await win.shot(testInfo, `least-size-devices-${language}`);

    await win.click({ role: "button", name: "Scripted Handbrake with a long name" });
    await win.click({ role: "button", name: "Connect", within: detail });
    const disconnect = await win.waitFor({ role: "button", name: "Disconnect", within: detail });
    const name = await win.waitFor({ role: "heading", level: 1, within: detail });
    const [button, title] = [await rect(win, disconnect), await rect(win, name)];
    expect(title.right, "the name ends before the button").toBeLessThanOrEqual(button.left);
    expect(title.width, "and keeps room to be read").toBeGreaterThan(60);
    // Nothing of the page reaches past the window's right edge.
    expect(await win.driver.executeScript<number>("const m = document.querySelector('main'); return m.scrollWidth - m.clientWidth")).toBe(0);
    await win.shot(testInfo, `least-size-device-${language}`);
  });
}

test("the slider's focus ring stands out from the card and the thumb (3:1), and a choice list shows one", async ({ win }, testInfo) => {
  await win.seed({ devices: [handbrake("hb1", "Scripted Handbrake")] });
  await win.click({ role: "button", name: "Scripted Handbrake" });
  const slider = await win.waitFor({ role: "slider", name: "Max Travel", within: detail });
  await win.driver.executeScript(`arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus();`, slider);
  // A key makes the focus the keyboard's (:focus-visible), as Tab does; Home puts the thumb inside.
  await win.driver.actions().sendKeys(Key.HOME).sendKeys(Key.ARROW_RIGHT).perform();
  expect(await win.driver.executeScript<boolean>("return arguments[0].matches(':focus-visible')", slider)).toBe(true);
  // The ring comes in by the thumb's transition (0.1 s). The thumb is in the range's inner tree,
  // whose animations the page's list leaves out, so the shot cannot wait for it: the transition
  // has begun by the second frame after the focus became the keyboard's, and is over well within
  // the page's 0.3 s after that, however slowly those frames come.
  await win.driver.executeAsyncScript(`
    const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));`);
  await win.shot(testInfo, "slider-focus-en");
  const picture = readPng(readFileSync(testInfo.outputPath("slider-focus-en.png")));
  const box = await rect(win, slider);
  // The thumb: the white pixels on the slider's middle row; the ring: just above and below it.
  const y = Math.round((box.top + box.bottom) / 2);
  const white: number[] = [];
  for (let x = Math.round(box.left); x < box.right; x++) if (picture.at(x, y).every((c) => c > 240)) white.push(x);
  expect(white.length, "the thumb is drawn").toBeGreaterThan(4);
  const cx = Math.round((white[0] + white[white.length - 1]) / 2);
  const ring = picture.at(cx, y - 9);
  const card = picture.at(cx, y - 16);
  expect(contrast(ring, card), `ring ${ring} on the card ${card}`).toBeGreaterThanOrEqual(3);
  expect(contrast(ring, [255, 255, 255]), `ring ${ring} beside the white thumb`).toBeGreaterThanOrEqual(3);

  // A choice list of the axis editor, reached with the keyboard, draws the page's ring.
  await win.click({ role: "switch", name: "Multi-Axis Mode" });
  // The axis mapping's choice list comes with the switch's change, once the page has drawn it.
  const select = await win.driver.wait(until.elementLocated({ css: "[data-testid=device-detail] select" }), scaled(15_000));
  await win.driver.executeScript(`arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus();`, select);
  await win.driver.actions().sendKeys(Key.SHIFT).perform();
  expect(await win.driver.executeScript<boolean>("return arguments[0].matches(':focus-visible')", select)).toBe(true);
  expect(await win.driver.executeScript<string>("return getComputedStyle(arguments[0]).appearance", select)).toBe("none");
  await win.shot(testInfo, "select-focus-en");
});

test("removing a device leaves the keyboard on the next card, then on the list's heading", async ({ win }, testInfo) => {
  await win.seed({ devices: [handbrake("a", "First Device"), { ...handbrake("b", "Second Device"), productId: 0x0010 }] });
  const active = () =>
    win.driver.executeScript<string>("const e = document.activeElement; return e.getAttribute('aria-label') || e.tagName + ':' + e.textContent");
  const remove = async (name: string) => {
    await win.click({ role: "button", name: "Remove", within: { testId: "device-card", name: new RegExp(name) } });
    await win.click({ role: "button", name: "Remove", within: { role: "alertdialog" } });
  };
  await remove("First Device");
  await expect.poll(active).toBe("Second Device");
  await win.shot(testInfo, "removed-first-en");
  await remove("Second Device");
  await expect.poll(active).toBe("H1:Devices");
});
