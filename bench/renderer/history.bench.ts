// Session History with a long history: the page's long tasks (the browser's own entries for tasks
// over 50 ms) while session tracking ticks at rest, and while the list is scrolled from top to
// bottom, with the time the scroll took. The page runs beside a game, so nothing may block its
// thread for long.
//
// Goal: with 240 cards no long task at rest or while scrolling. Long tasks are timed by the wall
// clock, so run it on a quiet machine.
//
//   VANTOREL_BINARY=build-bench/vantorel npx --prefix ui playwright test -c bench/renderer/playwright.config.ts history

import type { Page } from "@playwright/test";
import { expect, test } from "../../tests/e2e/fixtures";
import { fillHistory, openHistory, scrollToTheEnd, trackingTick } from "../../tests/e2e/history";

const CARDS = Number(process.env.VANTOREL_BENCH_CARDS ?? 240);

const collectLongTasks = (page: Page) =>
  page.evaluate(() => {
    const tasks: number[] = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(Math.round(e.duration)))).observe({ type: "longtask" });
    (window as unknown as { longTasks: number[] }).longTasks = tasks;
  });
const longTasks = (page: Page) => page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks.splice(0));

test(`long tasks of Session History with ${CARDS} cards, at rest and scrolling`, async ({ page, program }, testInfo) => {
  await fillHistory(program, CARDS);
  await openHistory(page, program, CARDS);
  await collectLongTasks(page);
  for (let tick = 0; tick < 3; tick++) await trackingTick(page);
  const atRest = await longTasks(page);
  const took = await scrollToTheEnd(page);
  const scrolling = await longTasks(page);
  const line = `at rest over three ticks: ${atRest.length ? atRest.join(", ") + " ms" : "none"}; scrolling top to bottom in ${took} ms: ${
    scrolling.length ? scrolling.join(", ") + " ms" : "none"
  }`;
  console.log(`long tasks with ${CARDS} cards, ${line}`);
  testInfo.annotations.push({ type: "long tasks", description: line });
  expect(atRest, "long tasks at rest").toEqual([]);
  expect(scrolling, "long tasks while scrolling").toEqual([]);
});
