// A long session history at rest and while scrolling draws no card again: with hundreds of cards
// loaded, the page once drew every card each second (formatting each one's start four times),
// which blocked the page's thread for hundreds of milliseconds beside a game. A card that is drawn
// formats its dates, so the page's date formatting is counted: at rest and while scrolling it
// formats none. (How long the page's tasks take is bench/renderer/history.bench.ts's to measure.)

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { fillHistory, openHistory, scrollToTheEnd, trackingTick } from "./history";

const CARDS = 240;

// Every way the page can format a date, counted from the page's start.
const countDateFormatting = (page: Page) =>
  page.addInitScript(() => {
    const counter = window as unknown as { dateFormats: number };
    counter.dateFormats = 0;
    for (const name of ["toLocaleString", "toLocaleDateString", "toLocaleTimeString"] as const) {
      const original = Date.prototype[name];
      Date.prototype[name] = function (this: Date, ...args: Parameters<typeof original>) {
        counter.dateFormats++;
        return original.apply(this, args);
      };
    }
    const proto = Intl.DateTimeFormat.prototype;
    const format = Object.getOwnPropertyDescriptor(proto, "format")!.get!;
    Object.defineProperty(proto, "format", {
      configurable: true,
      get(this: Intl.DateTimeFormat) {
        const bound = format.call(this) as (date?: Date | number) => string;
        return (date?: Date | number) => {
          counter.dateFormats++;
          return bound(date);
        };
      },
    });
    const formatToParts = proto.formatToParts;
    proto.formatToParts = function (this: Intl.DateTimeFormat, date?: Date | number) {
      counter.dateFormats++;
      return formatToParts.call(this, date);
    };
  });
const dateFormats = (page: Page) => page.evaluate(() => (window as unknown as { dateFormats: number }).dateFormats);

test(`${CARDS} history cards: none is drawn again at rest or while scrolling`, async ({ page, program }, testInfo) => {
  await fillHistory(program, CARDS);
  await countDateFormatting(page);
  await openHistory(page, program, CARDS);
  // The cards were drawn: the count sees their dates.
  expect(await dateFormats(page)).toBeGreaterThanOrEqual(CARDS);

  await trackingTick(page);
  const drawn = await dateFormats(page);
  for (let tick = 0; tick < 3; tick++) await trackingTick(page);
  expect((await dateFormats(page)) - drawn, "dates formatted at rest over three tracking ticks").toBe(0);

  const took = await scrollToTheEnd(page);
  testInfo.annotations.push({ type: "scroll top to bottom", description: `${took} ms` });
  expect((await dateFormats(page)) - drawn, "dates formatted while scrolling").toBe(0);
});

test("the card that has the focus stays drawn while the list scrolls away, and Tab goes on from it to the next", async ({ page, program }) => {
  await fillHistory(program, 60);
  await openHistory(page, program, 60);
  // Newest first: s59 heads the list, s58 follows it.
  const card = (id: string) => page.locator(`[data-testid=session-card][data-session-id="${id}"]`);
  await page.getByTestId("page").evaluate((el) => (el.scrollTop = 0));
  await card("s59").getByRole("button").first().focus();
  await scrollToTheEnd(page);
  await expect(card("s30")).toHaveCount(0); // the window has moved on
  await expect(card("s59").getByRole("button").first()).toBeFocused();
  const focusedCard = () => page.evaluate(() => document.activeElement?.closest("[data-session-id]")?.getAttribute("data-session-id"));
  for (let press = 0; press < 4 && (await focusedCard()) === "s59"; press++) await page.keyboard.press("Tab");
  expect(await focusedCard()).toBe("s58");
});
