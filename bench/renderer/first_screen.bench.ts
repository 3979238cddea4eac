// The page's first screen in chromium: its script bytes on the wire and the script time until
// the first screen is painted, beside a minimal React 19 page that draws one heading (built here
// with the same Vite and React as the page, served compressed as the program serves its own).
//
// Script time: chromium's own trace of the page's renderer, the time its main thread spent in
// script (compiling, evaluating, running callbacks and microtasks; nested events counted once)
// before the first contentful paint. Every page is measured VANTOREL_BENCH_ROUNDS times (default
// 7), the pages taking turns in fresh browser contexts; the medians are kept. Two first screens
// of the program: a first start (the language screen) and a later start (the main shell).
// VANTOREL_BENCH_BASELINES ("name=folder,...") adds earlier builds' ui/dist folders, served in
// place of the program's own files.
//
// Goals, against the minimal page of the same run, for the first screen of every later start
// (the main shell):
// - script_x_bare: the program's script time to its first screen is at most 2.5 times the
//   minimal page's (the build before the split: 2.2 to 3.3 times; after it, 1.9 to 2.3 times in
//   the same runs, on a machine loaded 15 to 20).
// - first_bytes_x_bare: the scripts it has sent before that screen are at most twice the minimal
//   page's (React and its renderer are most of both).
//
//   VANTOREL_BINARY=build-bench/vantorel npx --prefix ui playwright test -c bench/renderer/playwright.config.ts first_screen

import { mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync, existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { brotliCompressSync } from "node:zlib";
import type { Browser, Page } from "@playwright/test";
import { expect, test } from "../../tests/e2e/fixtures";
import type { Program } from "../../tests/e2e/program";
import { seedStorage } from "../../tests/e2e/storage";

const ROUNDS = Number(process.env.VANTOREL_BENCH_ROUNDS ?? 7);
const BASELINES = (process.env.VANTOREL_BENCH_BASELINES ?? "")
  .split(",")
  .filter((entry) => entry.includes("="))
  .map((entry) => entry.split("=", 2) as [string, string]);
const UI = resolve(__dirname, "../../ui");

const CONTENT_TYPES: Record<string, string> = { html: "text/html", js: "text/javascript", css: "text/css", png: "image/png" };
const contentType = (file: string) => CONTENT_TYPES[file.split(".").pop()!] ?? "application/octet-stream";

/** The minimal page: React 19 and one heading, built by Vite for production. */
async function buildMinimalPage(folder: string): Promise<string> {
  const source = join(folder, "src");
  mkdirSync(source, { recursive: true });
  // The page's own packages, so the build takes the same React.
  if (!existsSync(join(source, "node_modules"))) symlinkSync(join(UI, "node_modules"), join(source, "node_modules"));
  writeFileSync(
    join(source, "index.html"),
    '<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>minimal</title>' +
      '<script type="module" src="/main.js"></script></head><body><div id="root"></div></body></html>',
  );
  writeFileSync(
    join(source, "main.js"),
    'import { createElement } from "react";\nimport { createRoot } from "react-dom/client";\n' +
      'createRoot(document.getElementById("root")).render(createElement("h1", null, "Choose your language"));\n',
  );
  const { build } = (await import(pathToFileURL(join(UI, "node_modules/vite/dist/node/index.js")).href)) as {
    build(config: object): Promise<unknown>;
  };
  const dist = join(folder, "dist");
  await build({ root: source, logLevel: "silent", build: { outDir: dist, emptyOutDir: true } });
  return dist;
}

/** A build's files answered at the program's origin (decoded: an answer made here is not decoded again). */
async function serveDist(page: Page, program: Program, dist: string) {
  await page.route(`${program.origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.startsWith("/ipc/") || path.startsWith("/ws")) return route.fallback();
    const file = path === "/" || !path.includes(".") ? "index.html" : path.slice(1);
    let body: Buffer;
    try {
      body = readFileSync(join(dist, file));
    } catch {
      return route.fallback();
    }
    return route.fulfill({ body, contentType: contentType(file) });
  });
}

// What a script of a build folder costs on the wire: its Brotli stream, as the program stores
// and sends it (the minimal page's and the baselines' are answered by this test, so they are
// counted the same way).
const brBytes = (dist: string, path: string) => brotliCompressSync(readFileSync(join(dist, path))).length;
const distScriptBytes = (dist: string) =>
  readdirSync(join(dist, "assets"))
    .filter((file) => file.endsWith(".js"))
    .reduce((sum, file) => sum + brBytes(dist, join("assets", file)), 0);

interface Measure {
  scriptMs: number;
  /** The Brotli bytes of the scripts that had come before the first paint. */
  firstBytes: number;
}

// Merges the intervals [start, end) and sums them, so nested events count once.
function unionMs(intervals: Array<[number, number]>): number {
  const sorted = [...intervals].sort((a, b) => a[0] - b[0]);
  let total = 0;
  let [start, end] = [-Infinity, -Infinity];
  for (const [s, e] of sorted) {
    if (s > end) {
      if (end > start) total += end - start;
      [start, end] = [s, e];
    } else end = Math.max(end, e);
  }
  if (end > start) total += end - start;
  return total / 1000;
}

const SCRIPT_EVENTS = new Set([
  "EvaluateScript",
  "v8.compile",
  "v8.compileModule",
  "v8.evaluateModule",
  "FunctionCall",
  "TimerFire",
  "FireAnimationFrame",
  "FireIdleCallback",
  "EventDispatch",
  "RunMicrotasks",
  "V8.RunMicrotasks",
  "v8.run",
]);

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
}

/** Opens `url` in a fresh context and measures up to its first contentful paint. */
async function measure(
  browser: Browser,
  dist: string,
  open: (page: Page) => Promise<void>,
  firstScreen: (page: Page) => Promise<void>,
): Promise<Measure> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const scripts = new Map<string, { path: string; done?: number }>();
  cdp.on("Network.responseReceived", (e) => {
    if (e.type === "Script") scripts.set(e.requestId, { path: new URL(e.response.url).pathname });
  });
  cdp.on("Network.loadingFinished", (e) => {
    const script = scripts.get(e.requestId);
    if (script) script.done = e.timestamp;
  });
  await browser.startTracing(page, { categories: ["devtools.timeline", "v8.execute", "loading", "disabled-by-default-devtools.timeline"] });
  await open(page);
  await firstScreen(page);
  // The paint after the first screen's commit is in the trace once a frame has passed.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const trace = JSON.parse((await browser.stopTracing()).toString()) as { traceEvents: TraceEvent[] };
  const events = trace.traceEvents;
  const fcp = events.find((e) => e.name === "firstContentfulPaint");
  if (!fcp) throw new Error("no first contentful paint in the trace");
  const intervals = events
    .filter((e) => e.pid === fcp.pid && e.ph === "X" && SCRIPT_EVENTS.has(e.name) && e.ts < fcp.ts)
    .map((e): [number, number] => [e.ts, Math.min(e.ts + (e.dur ?? 0), fcp.ts)]);
  // Network times are in seconds of the same clock as the trace's microseconds.
  const firstBytes = [...scripts.values()]
    .filter((s) => s.done !== undefined && s.done * 1e6 <= fcp.ts)
    .reduce((sum, s) => sum + brBytes(dist, s.path.slice(1)), 0);
  await context.close();
  return { scriptMs: unionMs(intervals), firstBytes };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test("script bytes and script time to the first screen, beside a minimal React 19 page", async ({ browser, program }, testInfo) => {
  const minimalDist = await buildMinimalPage(testInfo.outputPath("minimal-react"));
  const heading = (page: Page) => expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  const mainShell = (page: Page) => expect(page.getByTestId("sidebar")).toBeVisible();
  const refuseOutside = (page: Page) => page.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
  const returning = { preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true } };

  const ownDist = join(UI, "dist");
  type Subject = [string, string, (page: Page) => Promise<void>, (page: Page) => Promise<void>];
  const subjects: Subject[] = [
    [
      "minimal React 19",
      minimalDist,
      async (page) => {
        await refuseOutside(page);
        await serveDist(page, program, minimalDist);
        await page.goto(`${program.origin}/minimal`);
      },
      heading,
    ],
    [
      "first start",
      ownDist,
      async (page) => {
        await refuseOutside(page);
        await page.goto(program.url);
      },
      heading,
    ],
    [
      "later start",
      ownDist,
      async (page) => {
        await refuseOutside(page);
        await seedStorage(page, returning);
        await page.goto(program.url);
      },
      mainShell,
    ],
    ...BASELINES.map(
      ([name, dist]): Subject => [
        `${name}, later start`,
        dist,
        async (page) => {
          await refuseOutside(page);
          await serveDist(page, program, dist);
          await seedStorage(page, returning);
          await page.goto(program.url);
        },
        mainShell,
      ],
    ),
  ];

  const runs: Record<string, Measure[]> = {};
  for (let round = 0; round < ROUNDS; round++)
    for (const [name, dist, open, firstScreen] of subjects) (runs[name] ??= []).push(await measure(browser, dist, open, firstScreen));

  const figures = Object.fromEntries(
    Object.entries(runs).map(([name, measures]) => [
      name,
      { scriptMs: median(measures.map((m) => m.scriptMs)), firstBytes: median(measures.map((m) => m.firstBytes)) },
    ]),
  );
  const bare = figures["minimal React 19"];
  const lines = [
    `script bytes of the whole build, br: page ${distScriptBytes(ownDist)} B, minimal ${distScriptBytes(minimalDist)} B` +
      BASELINES.map(([name, dist]) => `, ${name} ${distScriptBytes(dist)} B`).join(""),
    ...Object.entries(figures).map(
      ([name, f]) =>
        `${name}: script to first paint ${f.scriptMs.toFixed(1)} ms (x_bare ${(f.scriptMs / bare.scriptMs).toFixed(2)}; ` +
        `${runs[name].map((m) => m.scriptMs.toFixed(0)).join(" ")}), script bytes before it ${f.firstBytes} B ` +
        `(x_bare ${(f.firstBytes / bare.firstBytes).toFixed(2)})`,
    ),
  ];
  for (const line of lines) console.log(line);
  testInfo.annotations.push({ type: "first screen", description: lines.join("; ") });
  const later = figures["later start"];
  expect(later.scriptMs / bare.scriptMs, "script_x_bare").toBeLessThanOrEqual(2.5);
  expect(later.firstBytes / bare.firstBytes, "first_bytes_x_bare").toBeLessThanOrEqual(2);
});
