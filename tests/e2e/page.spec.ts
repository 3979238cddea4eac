// The embedded front end in chromium, served by the program's loopback host.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { LANGUAGES } from "../../ui/src/i18n/languages";
import { seedStorage } from "./storage";

// Nothing leaves the machine: the remote font sheet is refused, as without a network.
async function offline(page: Page) {
  await page.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
}

test("the page loads without errors and a first start shows the language screen", async ({ page, program }) => {
  await offline(page);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(program.url);
  await expect(page).toHaveTitle("Vantorel - Transform USB Devices");
  await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  expect(errors).toEqual([]);
});

test("the token leaves the address bar once read; a reload of the tab still reaches the program", async ({ page, program }) => {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await expect(page.getByTestId("sidebar")).toBeVisible();
  expect(page.url()).toBe(`${program.origin}/`);
  await page.reload();
  await expect(page.getByTestId("sidebar")).toBeVisible();
  await expect(page.getByTestId("sidebar-subtitle")).toHaveText(/^v\d+\.\d+\.\d+/);
});

// Opened at the bare address (a bookmark, the address typed), or with the token of an earlier
// run, the page says to open the address the program printed, instead of screens whose every call
// fails ("Sim detection unavailable", version "v…").
test("without its token, or with one of an earlier run, the page says to open the printed address", async ({ page, program }, testInfo) => {
  await offline(page);
  await seedStorage(page);
  const notice = page.getByRole("heading", { name: "Open the address Vantorel printed" });
  await page.goto(`${program.origin}/`);
  await expect(notice).toBeVisible();
  await expect(page.getByRole("alert")).toContainText(`loopback: ${program.origin}/?token=`);
  await expect(page.getByTestId("sidebar")).toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath("no-token-en.png") });

  await page.goto(`${program.origin}/?token=from-an-earlier-run`);
  await expect(notice).toBeVisible();
  await expect(page.getByRole("alert")).toContainText("it has been started again since this page was opened");
  await expect(page.getByTestId("sidebar")).toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath("earlier-token-en.png") });

  // In the stored language too.
  await page.evaluate(() => {
    const data = JSON.parse(localStorage.getItem("vantorel-data")!);
    localStorage.setItem("vantorel-data", JSON.stringify({ ...data, preferences: { ...data.preferences, language: "de" } }));
    sessionStorage.removeItem("vantorel-loopback-token");
  });
  await page.goto(`${program.origin}/`);
  await expect(page.getByRole("heading", { name: "Öffne die Adresse, die Vantorel ausgegeben hat" })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("no-token-de.png") });
});

test("the theme paints the palette, with fallback faces when the fonts cannot be fetched", async ({ page, program }) => {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await expect(page.getByTestId("sidebar")).toBeVisible();
  const look = await page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const pageArea = getComputedStyle(document.querySelector("[data-testid=page-column]")!);
    return {
      body: body.backgroundColor,
      text: body.color,
      page: pageArea.backgroundColor,
      border: body.borderTopColor,
      font: getComputedStyle(document.documentElement).fontFamily,
    };
  });
  expect(look).toEqual({
    body: "rgb(10, 10, 14)",
    text: "rgb(255, 255, 255)",
    // The page column paints the background itself: the same near-black, not transparent.
    page: "rgb(10, 10, 14)",
    border: "rgba(32, 32, 44, 0.5)",
    font: "Inter, system-ui, -apple-system, sans-serif",
  });
});

test("the first screen does not wait for the fonts' style sheet, which applies once it arrives", async ({ page, program }) => {
  // The web-font service answers only when the test lets it: until then the sheet is pending.
  let answer: () => void = () => {};
  const released = new Promise<void>((resolve) => (answer = resolve));
  let asked = false;
  await page.route(/^(?!http:\/\/127\.0\.0\.1:)/, async (route) => {
    asked = true;
    await released;
    await route.fulfill({ contentType: "text/css", body: ":root { --font-sheet-probe: arrived; }" });
  });
  await page.goto(program.url, { waitUntil: "commit" });
  await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  expect(asked).toBe(true);
  const probe = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--font-sheet-probe").trim());
  expect(await probe()).toBe("");
  answer();
  await expect.poll(probe).toBe("arrived");
});

test("a stored language is used from the first screen on", async ({ page, program }) => {
  await offline(page);
  await seedStorage(page, { preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, language: "de" } });
  await page.goto(program.url);
  await expect(page.getByRole("button", { name: "Geräte" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Einstellungen" })).toBeVisible();
});

test("the page's files arrive compressed; a reload takes the content-named ones from the cache and checks only the page", async ({ page, program }) => {
  // A routed request would turn chromium's cache off: the font sheet is refused below it instead.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.setBlockedURLs", { urls: ["https://*"] });
  // The answers that came over the wire (a file taken from the cache has none), by request; the
  // two events of a request come in either order.
  const paths = new Map<string, string>();
  let wire: { id: string; status: number; headers: Record<string, string> }[] = [];
  cdp.on("Network.requestWillBeSent", (e) => paths.set(e.requestId, new URL(e.request.url).pathname));
  cdp.on("Network.responseReceivedExtraInfo", (e) => wire.push({ id: e.requestId, status: e.statusCode, headers: e.headers as Record<string, string> }));
  const answer = async (path: string) => {
    const find = () => wire.find((w) => paths.get(w.id) === path);
    await expect.poll(() => find() !== undefined, path).toBe(true);
    return find()!;
  };
  // The page's files from the cache: what the page took with nothing over the wire.
  const fromCache = () =>
    page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .map((entry) => entry as PerformanceResourceTiming)
        .filter((entry) => new URL(entry.name).pathname.startsWith("/assets/"))
        .map((entry) => [new URL(entry.name).pathname, entry.transferSize === 0])
        .sort(),
    );

  // Once the first screen is up the page loads the other screens' script too: a load is done
  // when that has come.
  const loadedAll = () => expect.poll(async () => (await fromCache()).some(([path]) => String(path).startsWith("/assets/screens-"))).toBe(true);

  await seedStorage(page);
  await page.goto(program.url);
  await expect(page.getByTestId("sidebar")).toBeVisible();
  await loadedAll();
  const files = (await fromCache()).map(([path]) => path as string);
  expect(files.filter((path) => path.endsWith(".js")).length).toBeGreaterThanOrEqual(1);
  expect(files.filter((path) => path.endsWith(".css")).length).toBeGreaterThanOrEqual(1);
  for (const path of files) {
    const { status, headers } = await answer(path);
    expect({ status, encoding: headers["Content-Encoding"], cache: headers["Cache-Control"] }, path).toEqual({
      status: 200,
      encoding: "br",
      cache: "max-age=31536000, immutable",
    });
  }
  expect((await answer("/")).headers["Cache-Control"]).toBe("no-cache");

  // The first reload asks for the address without its token, which is new to the cache.
  await page.reload();
  await expect(page.getByTestId("sidebar")).toBeVisible();
  wire = [];
  await page.reload();
  await expect(page.getByTestId("sidebar")).toBeVisible();
  expect((await answer("/")).status).toBe(304);
  await loadedAll();
  expect(await fromCache()).toEqual(files.map((path) => [path, true]));
});

test("a language's texts are loaded when it is chosen, and no other language's", async ({ page, program }) => {
  await offline(page);
  const scripts: string[] = [];
  page.on("request", (request) => scripts.push(new URL(request.url()).pathname));
  const languages = LANGUAGES.map((l) => l.code).filter((code) => code !== "en");
  const loaded = () => languages.filter((code) => scripts.some((path) => new RegExp(`^/assets/${code}-[\\w-]+\\.js$`).test(path)));
  await page.goto(program.url);
  await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  expect(loaded()).toEqual([]);
  await page.getByRole("button", { name: /Deutsch/ }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.getByRole("button", { name: "Weiter" })).toBeVisible();
  expect(loaded()).toEqual(["de"]);
});
