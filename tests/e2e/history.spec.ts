// A long session history at rest and while scrolling. The page runs beside a game, so with
// hundreds of cards loaded nothing may block the page's thread for long: the browser's own long-task
// entries (tasks over 50 ms) are collected while session tracking ticks and while the list is
// scrolled from top to bottom.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { seedStorage } from "./storage";

const CARDS = 240;
const HOUR = 3_600_000;

async function fillHistory(program: Program) {
  const start = Date.now() - CARDS * HOUR;
  for (let n = 0; n < CARDS; n++) {
    const startedAt = new Date(start + n * HOUR).toISOString();
    const session = { id: `s${n}`, simulator: "iRacing", trackName: `Track ${n}`, sessionType: "race", startedAt, source: "vantorel" };
    await program.call("plugin:session-store|session_start", { session });
    await program.call("plugin:session-store|session_end", { sessionId: `s${n}`, endedAt: new Date(start + n * HOUR + 1_800_000).toISOString() });
  }
}

// The long tasks the page has had since the observer began, each as its duration in ms. A task
// is timed by the wall clock, so on a machine with fewer cores or beside other work the same task
// takes longer while the browser waits for a core: the browser's 50 ms follow the machine.
const LONG_TASK_MS = scaled(50);
const collectLongTasks = (page: Page) =>
  page.evaluate((longer) => {
    const tasks: number[] = [];
    new PerformanceObserver((list) =>
      list.getEntries().forEach((e) => e.duration > longer && tasks.push(Math.round(e.duration))),
    ).observe({ type: "longtask" });
    (window as unknown as { longTasks: number[] }).longTasks = tasks;
  }, LONG_TASK_MS);
const longTasks = (page: Page) => page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks.splice(0));

// Session tracking asks the bridge for its simulators once a tick.
const trackingTick = (page: Page) => page.waitForRequest((r) => decodeURIComponent(r.url()).endsWith("plugin:sim-bridge|get_available_sims"));

test(`${CARDS} history cards: no long task at rest or while scrolling`, async ({ page, program }, testInfo) => {
  await fillHistory(program);
  await offline(page);
  await page.setViewportSize({ width: 1200, height: 760 });
  await seedStorage(page);
  await page.goto(program.url);
  await page.getByTestId("sidebar").getByRole("button", { name: "Sessions", exact: true }).click();
  const cards = page.getByTestId("session-card");
  for (let loaded = 20; loaded < CARDS; loaded += 20) {
    await expect(cards).toHaveCount(loaded);
    await page.getByRole("button", { name: "Load more sessions" }).click();
  }
  await expect(cards).toHaveCount(CARDS);

  await collectLongTasks(page);
  for (let tick = 0; tick < 3; tick++) await trackingTick(page);
  expect(await longTasks(page), "long tasks at rest over three tracking ticks").toEqual([]);

  // Down the whole list with the wheel, one step after the other; each step is awaited.
  const scroller = page.getByTestId("page");
  await scroller.hover();
  const began = Date.now();
  while (await scroller.evaluate((el) => el.scrollTop + el.clientHeight < el.scrollHeight - 1)) {
    const before = await scroller.evaluate((el) => el.scrollTop);
    await page.mouse.wheel(0, 600);
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(before);
  }
  await expect(cards.last()).toBeInViewport();
  testInfo.annotations.push({ type: "scroll top to bottom", description: `${Date.now() - began} ms` });
  expect(await longTasks(page), "long tasks while scrolling").toEqual([]);
});
