// The window as a desktop has it, read from the X display beside WebDriver: with no tray host
// (no panel, no StatusNotifierWatcher, as on these test displays) closing the window quits, and a
// --minimized start leaves it minimised, never hidden with no way back; with a panel's tray on the
// bus, closing hides it there when the user chose so and quits when not; its first frame is the
// page's dark colour; and the web view runs on the allocator the program chose for it. (A page
// that cannot be drawn: harness.spec.ts.)

import { readFileSync } from "node:fs";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { expect, test } from "./fixtures";
import { webProcesses, type AppWindow } from "./window";

const NO_TRAY = "vantorel_lib::tray: No tray shows the Vantorel icon";
const nav = (name: string) => ({ role: "button", name, within: { testId: "sidebar" } });
const checked = (win: AppWindow, name: string) => win.attribute({ role: "switch", name }, "aria-checked");
// How many times the program's log says `text`.
const said = (win: AppWindow, text: string) => win.log().split(text).length - 1;

test.describe("without a tray host, under a window manager", () => {
  test.use({ windowOptions: { windowManager: true } });

  test("closing the window quits Vantorel, whatever the choice, and Settings says so", async ({ win }, testInfo) => {
    await win.seed({ preferences: { ...PAST_FIRST_SCREENS, minimizeToTray: true } });
    // Said at the default level, and what close does with it.
    await expect.poll(() => win.log()).toContain(NO_TRAY);
    expect(win.log()).toContain("closing the window quits Vantorel");
    await win.click(nav("Settings"));
    await expect.poll(() => win.text({ testId: "no-tray" })).toContain("closing the window quits Vantorel.");
    expect(await checked(win, "Minimize to System Tray")).toBe("true");
    await win.shot(testInfo, "settings-no-tray-en");
    await win.click({ role: "button", name: /Deutsch/ });
    await expect.poll(() => win.text({ testId: "no-tray" })).toContain("beendet das Schließen des Fensters Vantorel.");
    await win.driver.executeScript(`document.querySelector("[data-testid=no-tray]").scrollIntoView({ block: "center" });`);
    await win.shot(testInfo, "settings-no-tray-de");
    expect(win.xWindow()).toMatchObject({ mapped: true, state: "normal" });

    win.expectEnd();
    win.xClose();
    expect(await win.ended()).toEqual({ code: 0, signal: null });
    expect(win.log()).toContain("Window main closed: quitting (no tray shows the Vantorel icon)");
  });
});

test.describe("started with --minimized, without a tray host", () => {
  test.use({ windowOptions: { windowManager: true, args: ["--minimized"] } });

  test("the window starts minimised, not hidden, and a second start brings it back", async ({ win }) => {
    await expect.poll(() => win.xWindow()?.state).toBe("iconic");
    // The page runs behind the minimised window all the same.
    await expect.poll(() => win.log()).toContain("invoke drivers_check_status answered: ok");
    expect(await win.secondStart()).toBe(0);
    await expect.poll(() => win.xWindow()).toMatchObject({ mapped: true, state: "normal" });
  });
});

test.describe("with a desktop panel's tray", () => {
  test.use({ windowOptions: { windowManager: true, trayHost: true } });

  test("closing hides the window in the tray once Settings chose so, and quits once it no longer does", async ({ win }, testInfo) => {
    await win.seed({ preferences: { ...PAST_FIRST_SCREENS, minimizeToTray: false } });
    await expect.poll(() => win.log()).toContain("vantorel_lib::tray: A tray shows the Vantorel icon");
    // The page's start tells the stored choice.
    await expect.poll(() => said(win, "Closing the window quits Vantorel")).toBe(1);
    expect(win.log()).not.toContain(NO_TRAY);
    await win.click(nav("Settings"));
    await expect.poll(() => checked(win, "Minimize to System Tray")).toBe("false");
    expect(await win.findAll({ testId: "no-tray" })).toEqual([]);
    await win.click({ role: "switch", name: "Minimize to System Tray" });
    await expect.poll(() => win.log()).toContain("Closing the window hides it in the tray");
    await win.shot(testInfo, "settings-close-to-tray-en");

    win.xClose();
    await expect.poll(() => win.xWindow()?.mapped).toBe(false);
    expect(win.running()).toBe(true);
    expect(await win.secondStart()).toBe(0);
    await expect.poll(() => win.xWindow()).toMatchObject({ mapped: true, state: "normal" });
    await expect.poll(() => checked(win, "Minimize to System Tray")).toBe("true");
    win.xShot(testInfo, "back-from-tray");

    await win.click({ role: "button", name: /Français/ });
    await win.click({ role: "switch", name: "Réduire dans la zone de notification" });
    await expect.poll(() => said(win, "Closing the window quits Vantorel")).toBe(2);
    await win.shot(testInfo, "settings-close-quits-fr");
    win.expectEnd();
    win.xClose();
    expect(await win.ended()).toEqual({ code: 0, signal: null });
    expect(win.log()).toContain("Window main closed: quitting (minimize to tray is off)");
  });
});

test.describe("the first frame", () => {
  test.use({ windowOptions: { watchColours: true } });

  test("is the page's own dark colour, never the toolkit's light grey", async ({ win }, testInfo) => {
    await win.waitFor({ role: "heading", name: "Choose your language" });
    await win.shot(testInfo, "first-screen");
    const seen = win.colours();
    expect(seen.length, "frames seen from the window's start").toBeGreaterThan(0);
    // Before the page draws, the window shows its background: rgb(10 10 14), as the page's (the
    // display's own black may come first, before the toolkit draws anything).
    const first = seen.find(({ rgb }) => rgb.some((c) => c > 0));
    expect(first && first.rgb.every((c, i) => Math.abs(c - [10, 10, 14][i]) <= 2), `first drawn frame ${JSON.stringify(seen.slice(0, 5))}`).toBe(true);
    // No frame is light: GTK's window grey is rgb(246 245 244), WebKit's empty view white.
    const light = seen.filter(({ rgb }) => Math.min(...rgb) > 200);
    expect(light, "light frames at the window's centre").toEqual([]);
  });
});

test("a right click opens no browser menu; a text field keeps only its editing entries", async ({ win }, testInfo) => {
  const heading = await win.waitFor({ role: "heading", name: "Choose your language" });
  // The display's own right click: WebDriver's is the page's event alone, which opens no menu.
  await win.xClick(heading, 3);
  await expect.poll(() => win.log()).toContain("no context menu: nothing in it is the page's");
  expect(win.log()).not.toMatch(/context menu: \d+/);

  // A field of the page's own (none of the first screens has one): cut, copy and paste stay.
  const field = await win.driver.executeScript<import("selenium-webdriver").WebElement>(
    `const input = document.createElement("input"); input.value = "text"; input.style.cssText = "position:fixed;top:8px;left:8px;z-index:9999"; document.body.append(input); input.focus(); input.select(); return input;`,
  );
  await win.xClick(field, 3);
  await expect.poll(() => win.log()).toMatch(/context menu: \d+ of its entries kept/);
  await new Promise((r) => setTimeout(r, 300)); // for the eye: the menu's first frame
  win.xShot(testInfo, "field-menu", true);
  win.xKey("Escape");
});

test("the program and its web view's processes run on the system's allocator, which it chose", async ({ win }) => {
  await win.waitFor({ role: "heading", name: "Choose your language" });
  const environment = (pid: number) => readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  // The program was started without it: it is the program's own choice, made before WebKit began.
  expect(win.prepared.env.Malloc).toBeUndefined();
  const web = webProcesses(win.pid);
  expect(web.length).toBeGreaterThan(0);
  // Our own process too: it chose before WebKit's library started, by starting again with it,
  // under its own name.
  for (const pid of [win.pid, ...web]) expect(environment(pid)).toContain("Malloc=1");
  expect(readFileSync(`/proc/${win.pid}/comm`, "utf8").trim()).toBe("vantorel");
});
