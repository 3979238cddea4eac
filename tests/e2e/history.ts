// A long session history, stored through the program's own commands and loaded into Session
// History card by card, for the tests and the benchmark of the page at rest and scrolling.

import type { Page } from "@playwright/test";
import { expect } from "./fixtures";
import { offline } from "./offline";
import type { Program } from "./program";
import { seedStorage } from "./storage";

const HOUR = 3_600_000;

/** `cards` ended sessions, an hour apart, the newest an hour ago. */
export async function fillHistory(program: Program, cards: number) {
  const start = Date.now() - cards * HOUR;
  for (let n = 0; n < cards; n++) {
    const startedAt = new Date(start + n * HOUR).toISOString();
    const session = { id: `s${n}`, simulator: "iRacing", trackName: `Track ${n}`, sessionType: "race", startedAt, source: "vantorel" };
    await program.call("plugin:session-store|session_start", { session });
    await program.call("plugin:session-store|session_end", { sessionId: `s${n}`, endedAt: new Date(start + n * HOUR + 1_800_000).toISOString() });
  }
}

/**
 * Session History with all `cards` of the stored history loaded (20 a page). The list draws only
 * the cards near the view, so the sessions loaded are counted by the page's own line.
 */
export async function openHistory(page: Page, program: Program, cards: number) {
  await offline(page);
  await page.setViewportSize({ width: 1200, height: 760 });
  await seedStorage(page);
  await page.goto(program.url);
  await page.getByTestId("sidebar").getByRole("button", { name: "Sessions", exact: true }).click();
  const loadedLine = (loaded: number) => expect(page.getByTestId("page-line")).toHaveText(new RegExp(`^${loaded} visible sessions `));
  for (let loaded = 20; loaded < cards; loaded += 20) {
    await loadedLine(loaded);
    await page.getByRole("button", { name: "Load more sessions" }).click();
  }
  await loadedLine(cards);
}

/** Session tracking asks the bridge for its simulators once a tick. */
export const trackingTick = (page: Page) => page.waitForRequest((r) => decodeURIComponent(r.url()).endsWith("plugin:sim-bridge|get_available_sims"));

/** Down the whole list with the wheel, one step after the other, each step awaited; the time it took in ms. */
export async function scrollToTheEnd(page: Page): Promise<number> {
  const scroller = page.getByTestId("page");
  await scroller.hover();
  const began = Date.now();
  while (await scroller.evaluate((el) => el.scrollTop + el.clientHeight < el.scrollHeight - 1)) {
    const before = await scroller.evaluate((el) => el.scrollTop);
    await page.mouse.wheel(0, 600);
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(before);
  }
  await expect(page.getByTestId("session-card").last()).toBeInViewport();
  return Date.now() - began;
}
