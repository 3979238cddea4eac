// The pages of the main shell in the real window: every sidebar entry and a device's page; then a
// race at Spa that a synthetic iRacing runs beside the program, recorded by the page's session
// tracking into the real store, shown in Session History and in its detail, whose links lead to
// the drivers and performance pages. Each page is kept as a screenshot.

import { startIRacing } from "../e2e/iracing";
import { scaled } from "../e2e/machine";
import { expect, test } from "./fixtures";
import type { AppWindow, Query } from "./window";
import { SIDEBAR_PAGES } from "../e2e/sidebar";

const mainShell = { testId: "page" };
const nav = (name: string): Query => ({ role: "button", name, within: { testId: "sidebar" } });
const marked = (win: AppWindow) =>
  win.driver.executeScript<string | null>(`return document.querySelector('[data-testid=sidebar] [aria-current=page]')?.textContent ?? null;`);

test("every sidebar page, and a saved device's page", async ({ win }, testInfo) => {
  await win.seed({
    devices: [{ id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" }],
  });
  await expect.poll(() => win.attribute(mainShell, "data-page")).toBe("home");
  await expect.poll(() => win.text({ testId: "device-status" })).toBe("No devices connected");
  await expect.poll(() => win.text({ testId: "sim-status" })).toBe("Waiting for racing sim");
  await win.shot(testInfo, "devices-en");

  await win.click({ role: "button", name: "Handbrake HB1" });
  await expect.poll(() => win.attribute(mainShell, "data-page")).toBe("device");
  await expect.poll(() => marked(win)).toBe("Devices");
  await win.waitFor({ testId: "device-detail" });
  await win.shot(testInfo, "device-detail-en");

  for (const [entry, id] of SIDEBAR_PAGES) {
    await win.click(nav(entry));
    await expect.poll(() => win.attribute(mainShell, "data-page")).toBe(id);
    await expect.poll(() => marked(win)).toBe(entry);
    await win.shot(testInfo, `${id}-en`);
  }
  await win.click(nav("Sessions"));
  await expect.poll(() => win.text({ testId: "empty-state" })).toContain("No sessions yet");
});

test.describe("a recorded iRacing session", () => {
  test.use({ windowOptions: { ownProcessList: true } });

  interface Summary {
    id: string;
    endedAt: string | null;
    lapCount: number;
  }

  test("is recorded with its laps, listed in Session History, and its detail leads to drivers and performance", async ({ win }, testInfo) => {
    test.setTimeout(scaled(180_000));
    const sessions = () => win.invoke<Summary[]>("plugin:session-store|session_list", { filter: {} });
    const navTop = () => win.driver.executeScript<number>("return document.querySelector('[data-testid=sidebar] nav').getBoundingClientRect().top");
    let navTopInSim = -1;
    const iracing = startIRacing(win);
    try {
      await win.seed();
      await expect.poll(() => win.text({ testId: "sim-status" }), { timeout: scaled(30_000) }).toContain("In iRacing now");
      await expect.poll(() => win.text({ testId: "sim-status" })).toContain("Spa-Francorchamps - Grand Prix");
      navTopInSim = await navTop();
      await win.shot(testInfo, "live-session-en");
      await expect.poll(async () => (await sessions()).length).toBe(1);
      const [{ id: sessionId }] = await sessions();
      const laps = () => win.invoke<{ lapNumber: number; lapTime: number }[]>("plugin:session-store|session_get_laps", { sessionId });
      // Two laps: the first began before the session, so both are recorded with their times.
      iracing.page.values({ Lap: 2, LapLastLapTime: 95.25, FuelLevel: 38.25 });
      await expect.poll(async () => (await laps()).map((l) => [l.lapNumber, l.lapTime])).toEqual([[1, 95.25]]);
      iracing.page.values({ Lap: 3, LapLastLapTime: 94.5, FuelLevel: 36 });
      await expect
        .poll(async () => (await laps()).map((l) => [l.lapNumber, l.lapTime]))
        .toEqual([
          [1, 95.25],
          [2, 94.5],
        ]);
    } finally {
      await iracing.stop();
    }
    await expect.poll(async () => (await sessions())[0].endedAt, { timeout: scaled(30_000) }).not.toBeNull();
    expect((await sessions())[0].lapCount).toBe(2);
    await expect.poll(() => win.text({ testId: "sim-status" })).toBe("Waiting for racing sim");
    // The simulator's box keeps its lines: the navigation under it did not move.
    expect(await navTop()).toBe(navTopInSim);

    await win.click(nav("Sessions"));
    await expect.poll(() => win.attribute(mainShell, "data-page")).toBe("sessions");
    const card = { testId: "session-card" };
    await expect.poll(() => win.text(card)).toContain("Spa-Francorchamps");
    expect(await win.text(card)).toContain("Mazda MX-5 Cup");
    await win.shot(testInfo, "session-history-en");

    await win.click({ role: "button", within: card });
    const detail = { testId: "session-detail" };
    await expect.poll(() => win.text(detail)).toContain("Spa-Francorchamps");
    const lapRows = async () => (await win.findAll({ testId: "lap-row", within: detail })).length;
    await expect.poll(lapRows).toBe(2);
    await expect.poll(() => win.text(detail)).toContain("1:34.500");
    await expect.poll(() => win.text(detail)).toContain("1:35.250");
    await win.shot(testInfo, "session-detail-en");

    for (const [link, id] of [
      ["Drivers", "drivers"],
      ["Performance", "performance"],
    ] as const) {
      // The first link is taken from the detail shown; the next from the detail opened again.
      if ((await win.findAll(detail)).length === 0) {
        await win.click(nav("Sessions"));
        await win.click({ role: "button", within: card });
      }
      await win.click({ role: "button", name: link, within: detail });
      await expect.poll(() => win.attribute(mainShell, "data-page")).toBe(id);
      await expect.poll(() => marked(win)).toBeNull();
      await win.shot(testInfo, `${id}-en`);
    }
  });
});
