// The renderer on a device's page while the device reports: its CPU share of one core and how
// its memory moves. A scripted device's report changes every 10 ms (a pedal being worked), so
// every frame has something new to draw.
//
// Goals, each against a limit measured in the same run:
// - cpu: the renderer's share with the page under test is at most half that of the first
//   baseline page (VANTOREL_BENCH_BASELINES: "name=folder,..." of ui/dist folders of earlier
//   builds, each served in place of the program's own files), all beside a minimal page that
//   only counts the same stream's messages and one that changes one text every frame (the least
//   a page drawing at the display's rate costs).
// - memory: over VANTOREL_BENCH_MINUTES (default 3) the renderer's resident memory grows less
//   than 0.3 MB a minute after the first minute, as the minimal page's does.
//
//   VANTOREL_BINARY=build-bench/vantorel npx --prefix ui playwright test -c bench/renderer/playwright.config.ts

import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "@playwright/test";
import { expect, test } from "../../tests/e2e/fixtures";
import { offline } from "../../tests/e2e/offline";
import type { Program } from "../../tests/e2e/program";
import { scriptedPedals } from "../../tests/e2e/scriptedDevices";
import { seedStorage } from "../../tests/e2e/storage";

const SAMPLE_S = Number(process.env.VANTOREL_BENCH_SECONDS ?? 15);
// Each page is measured this many times, the pages taking turns, and the median is kept: the
// machine's other load changes within a run, and taking turns spreads it over every page alike.
const ROUNDS = Number(process.env.VANTOREL_BENCH_ROUNDS ?? 3);
const MINUTES = Number(process.env.VANTOREL_BENCH_MINUTES ?? 3);
const BASELINES = (process.env.VANTOREL_BENCH_BASELINES ?? "")
  .split(",")
  .filter((entry) => entry.includes("="))
  .map((entry) => entry.split("=", 2) as [string, string]);

const pedals = (value: number) => scriptedPedals([1, value]);
const saved = { id: "1b4f:9:0", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Pedals", lastConnected: 0, deviceType: "pedals", autoConnect: true };

test.use({ programOptions: { hidScript: { devices: [pedals(0)] } } });

/** Works the pedal: a new report value every 10 ms, up and down its travel. */
function workPedal(program: Program): () => void {
  let step = 0;
  const timer = setInterval(() => {
    step = (step + 1) % 200;
    program.setHidScript({ devices: [pedals(step < 100 ? step * 2 : (200 - step) * 2)] });
  }, 10);
  return () => clearInterval(timer);
}

interface Renderer {
  /** The busiest renderer: the page's. */
  pid: number;
  /** Of every renderer: chromium keeps spare ones, idle, beside the page's. */
  cpuSeconds: number;
}

// Chromium's own account of its renderer processes.
async function renderer(browser: Browser): Promise<Renderer> {
  const session = await browser.newBrowserCDPSession();
  try {
    const info = (await session.send("SystemInfo.getProcessInfo")) as { processInfo: { type: string; id: number; cpuTime: number }[] };
    const renderers = info.processInfo.filter((p) => p.type === "renderer").sort((a, b) => b.cpuTime - a.cpuTime);
    return { pid: renderers[0].id, cpuSeconds: renderers.reduce((sum, r) => sum + r.cpuTime, 0) };
  } finally {
    await session.detach();
  }
}

const residentMb = (pid: number) => {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB$/m);
  return Number(line![1]) / 1024;
};

/** The renderer's CPU share of one core over `seconds` of the page at work. */
async function cpuShare(browser: Browser, seconds: number): Promise<number> {
  const start = await renderer(browser);
  const began = performance.now();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const end = await renderer(browser);
  return (end.cpuSeconds - start.cpuSeconds) / ((performance.now() - began) / 1000);
}

// The files of an earlier build in place of the program's own: same program, same device, same run.
async function serveDist(page: Page, program: Program, dist: string) {
  await page.route(`${program.origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.startsWith("/ipc/") || path.startsWith("/ws")) return route.fallback();
    const file = path === "/" || !path.includes(".") ? "index.html" : path.slice(1);
    try {
      return route.fulfill({ body: readFileSync(join(dist, file)), contentType: contentType(file) });
    } catch {
      return route.fallback();
    }
  });
}

const contentType = (file: string) =>
  ({ html: "text/html", js: "text/javascript", css: "text/css", png: "image/png", svg: "image/svg+xml" })[file.split(".").pop()!] ??
  "application/octet-stream";

/** The device's page with its live data flowing. */
async function openDevicePage(page: Page, program: Program, dist?: string) {
  await offline(page);
  if (dist) await serveDist(page, program, dist);
  await seedStorage(page, { devices: [saved] });
  await page.goto(program.url);
  await expect(page.getByTestId("device-status")).toHaveText(/1\/1/);
  await page.getByRole("button", { name: "Scripted Pedals", exact: true }).click();
  const input = page.getByTestId("live-input");
  const first = await input.textContent();
  await expect(input).not.toHaveText(first!);
}

/** A page of the test's own at the program's origin. */
async function openOwnPage(page: Page, program: Program, html: string) {
  await offline(page);
  await page.route(`${program.origin}/minimal`, (route) => route.fulfill({ body: html, contentType: "text/html" }));
  await page.goto(`${program.origin}/minimal`);
}

/** One text changed at every frame, nothing else: what drawing at the display's rate costs at least. */
async function openFramePage(page: Page, program: Program) {
  await openOwnPage(page, program, "<body style='background:#000;color:#fff'><p id=n>0</p></body>");
  await page.evaluate(() => {
    let n = 0;
    const frame = () => {
      document.getElementById("n")!.textContent = `${n++ % 100}%`;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/** The least a page can do with the same stream: count its messages, draw nothing. */
async function openMinimalPage(page: Page, program: Program) {
  await openOwnPage(page, program, "<p>minimal</p>");
  await page.evaluate(async ({ origin, token }) => {
    const ws = new WebSocket(`${origin.replace("http", "ws")}/ws?token=${token}`);
    const client: string = await new Promise((ok) => (ws.onmessage = (e) => ok(JSON.parse(e.data).client)));
    let count = 0;
    ws.onmessage = () => count++;
    (window as unknown as { count: () => number }).count = () => count;
    const call = (cmd: string, args: unknown) =>
      fetch(`${origin}/ipc/${encodeURIComponent(cmd)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "X-Vantorel-Client": client },
        body: JSON.stringify(args),
      });
    const [device] = await (await call("scan_devices", {})).json();
    await call("connect_device", { path: device.path });
    await call("start_polling_vjoy", { onData: "__CHANNEL__:1" });
  }, { origin: program.origin, token: program.token });
  await expect.poll(() => page.evaluate(() => (window as unknown as { count: () => number }).count())).toBeGreaterThan(10);
}

test("renderer CPU on a device's page while its device reports", async ({ browser, program }, testInfo) => {
  const stop = workPedal(program);
  try {
    const shares: Record<string, number[]> = {};
    const pages: [string, (page: Page) => Promise<void>][] = [
      ["minimal", (page) => openMinimalPage(page, program)],
      ["one text a frame", (page) => openFramePage(page, program)],
      ...BASELINES.map(([name, dist]): [string, (page: Page) => Promise<void>] => [name, (page) => openDevicePage(page, program, dist)]),
      ["page", (page) => openDevicePage(page, program)],
    ];
    for (let round = 0; round < ROUNDS; round++) {
      for (const [name, open] of pages) {
        const context = await browser.newContext();
        const page = await context.newPage();
        await open(page);
        (shares[name] ??= []).push(await cpuShare(browser, SAMPLE_S));
        await context.close();
      }
    }
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const figures = Object.fromEntries(Object.entries(shares).map(([name, values]) => [name, median(values)]));
    const line = Object.entries(shares)
      .map(([name, values]) => `${name} ${(figures[name] * 100).toFixed(1)} % (${values.map((v) => (v * 100).toFixed(1)).join(" ")})`)
      .join(", ");
    console.log(`renderer CPU share of one core, median of ${ROUNDS} turns of ${SAMPLE_S} s: ${line}`);
    testInfo.annotations.push({ type: "renderer cpu", description: line });
    if (BASELINES.length > 0) expect(figures.page, `at most half of ${BASELINES[0][0]}'s`).toBeLessThanOrEqual(figures[BASELINES[0][0]] / 2);
  } finally {
    stop();
  }
});

test("renderer memory on a device's page while its device reports", async ({ browser, program }, testInfo) => {
  const stop = workPedal(program);
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await openDevicePage(page, program, process.env.VANTOREL_BENCH_MEMORY_DIST);
    const { pid } = await renderer(browser);
    const samples: [number, number][] = [];
    const began = Date.now();
    for (let minute = 0; minute <= MINUTES; minute++) {
      if (minute > 0) await new Promise((done) => setTimeout(done, began + minute * 60_000 - Date.now()));
      const heap = await page.evaluate(() => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize / 2 ** 20);
      const nodes = await page.evaluate(() => document.getElementsByTagName("*").length);
      samples.push([minute, residentMb(pid)]);
      console.log(`minute ${minute}: resident ${residentMb(pid).toFixed(1)} MB, JS heap ${heap.toFixed(1)} MB, ${nodes} elements`);
    }
    // From the first minute on: the start's own allocations are done by then.
    const [, firstMb] = samples[1] ?? samples[0];
    const [lastMinute, lastMb] = samples[samples.length - 1];
    const perMinute = lastMinute > 1 ? (lastMb - firstMb) / (lastMinute - 1) : 0;
    const line = `${perMinute.toFixed(2)} MB a minute over ${lastMinute - 1} minutes (${firstMb.toFixed(1)} -> ${lastMb.toFixed(1)} MB)`;
    console.log(`renderer resident memory: ${line}`);
    testInfo.annotations.push({ type: "renderer memory", description: line });
    expect(perMinute).toBeLessThan(0.3);
    await context.close();
  } finally {
    stop();
  }
});
