// Each screen's first showing in a run against its second in the same window: from the press of
// the button that leads to it to the second frame after its heading is there, timed in the page
// (the driver's round trips left out). Screens: the wizard after the language screen's
// Continue, the main shell after the driver set-up's "Skip for now", and the first device page.
// The second showing comes after the page's storage is emptied and the page loaded again, in the
// same web process. Goal: first <= 2 x second for each.
//
// Each button is pressed as a person presses it, a moment after its screen has appeared
// (VANTOREL_BENCH_READ_MS, default 1000, in both showings alike). With 0 a button is pressed as
// soon as it is in the page, which on the language screen is before the window has drawn that
// screen: the wizard's first showing then also waits for the rest of the page's own start.
//
//   VANTOREL_BINARY=$PWD/build-bench/vantorel npx --prefix ui playwright test -c bench/window/playwright.config.ts screens

import { expect, test } from "../../tests/window/fixtures";
import type { AppWindow } from "../../tests/window/window";

const ROUNDS = Number(process.env.VANTOREL_BENCH_ROUNDS ?? 3);
const READ_MS = Number(process.env.VANTOREL_BENCH_READ_MS ?? 1000);

/** A person's look at the screen before pressing on it. */
const read = () => new Promise((resolve) => setTimeout(resolve, READ_MS));

/** Presses the button whose text is `button` and resolves with the ms until an element that `selector` selects, holding `text`, is drawn. */
const timed = (win: AppWindow, button: string, selector: string, text = "") =>
  win.driver.executeAsyncScript<number>(
    `const [label, selector, text, done] = arguments;
     const press = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label || b.getAttribute("aria-label") === label);
     if (!press) return done(-1);
     const start = performance.now();
     press.click();
     const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
     const there = () => [...document.querySelectorAll(selector)].some((e) => e.textContent.includes(text));
     if (there()) return drawn();
     new MutationObserver((_, observer) => {
       if (!there()) return;
       observer.disconnect();
       drawn();
     }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    button,
    selector,
    text,
  );

const SCREENS = ["wizard after Continue", "main shell after Skip for now", "first device page"] as const;

const handbrake = { id: "hb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Handbrake", lastConnected: 0, deviceType: "handbrake" };

/** One walk through the screens from the language screen; the times of the three. */
async function walk(win: AppWindow): Promise<number[]> {
  await win.waitFor({ role: "heading", name: "Choose your language" });
  await read();
  const times = [await timed(win, "Continue", "h1, h2", "Welcome to")];
  await win.click({ role: "button", name: "Skip and use defaults" });
  await win.waitFor({ role: "button", name: "Skip for now" });
  await read();
  times.push(await timed(win, "Skip for now", "[data-testid=page]"));
  // The saved device, then its page.
  await win.driver.executeScript(
    `const data = JSON.parse(localStorage.getItem("vantorel-data")); data.devices = [arguments[0]]; localStorage.setItem("vantorel-data", JSON.stringify(data));`,
    handbrake,
  );
  await win.driver.navigate().refresh();
  await win
    .waitFor({ role: "button", name: "Skip for now" })
    .then((b) => b.click())
    .catch(() => {});
  await win.waitFor({ role: "button", name: "Scripted Handbrake" });
  await read();
  times.push(await timed(win, "Scripted Handbrake", "[data-testid=device-detail]"));
  return times;
}

test.use({ windowOptions: { vjoyBackend: "none" } });

test("each screen's first showing in a run against its second", async ({ win }, testInfo) => {
  test.setTimeout(ROUNDS * 300_000);
  const first: number[][] = [];
  const second: number[][] = [];
  for (let round = 0; round < ROUNDS; round++) {
    // A fresh program for each round's first showings.
    const current = round === 0 ? win : await (await import("../../tests/window/window")).startWindow({ vjoyBackend: "none" });
    try {
      first.push(await walk(current));
      await current.driver.executeScript("localStorage.clear();");
      await current.driver.navigate().refresh();
      second.push(await walk(current));
    } finally {
      if (current !== win) await current.stop();
    }
  }
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const report = SCREENS.map((screen, i) => {
    const a = median(first.map((t) => t[i]));
    const b = median(second.map((t) => t[i]));
    return { screen, first_ms: Math.round(a), second_ms: Math.round(b), x_second: +(a / b).toFixed(2) };
  });
  console.log(`window screens: ${JSON.stringify({ read_ms: READ_MS, report, first, second })}`);
  testInfo.attach("screens.json", { body: JSON.stringify({ read_ms: READ_MS, report, first, second }, null, 2), contentType: "application/json" });
  for (const r of report) expect.soft(r.x_second, `${r.screen}: first / second`).toBeLessThanOrEqual(2);
});
