// What a device at rest costs: pedals that send the same report every millisecond, connected in
// the real window, with the window shown (on the device list, and on the device's own page with
// its live view) and minimised (no tray host runs on the virtual display, so closing the window
// minimises it: the page is not visible either way),
// beside the least the same polling costs, the program on its loopback host with one client
// that takes its messages and draws nothing.
//
// Figures, each the median of VANTOREL_BENCH_ROUNDS turns (default 3) of VANTOREL_BENCH_SECONDS
// (default 10) taken in turn: the CPU share of one core of the program and of WebKit's web
// process, and their threads' wake-ups (context switches) a second.
//
// Goals, against the bare polling of the same run:
// - hidden_x_bare: program and web process together, minimised, at most 2 times the bare polling.
// - shown_x_bare: the same shown, on either page, at most 4 times.
//
//   VANTOREL_BINARY=build-bench/vantorel npx --prefix ui playwright test -c bench/window/playwright.config.ts

import { readdirSync, readFileSync } from "node:fs";
import { scriptedPedals } from "../../tests/e2e/scriptedDevices";
import { startProgram, type Program } from "../../tests/e2e/program";
import { withClient } from "../../tests/e2e/nativeClient";
import { connectDevice, scanDevices, startPolling } from "../../ui/src/lib/native";
import { webProcesses, type AppWindow } from "../../tests/window/window";
import { expect, test } from "../../tests/window/fixtures";

const SECONDS = Number(process.env.VANTOREL_BENCH_SECONDS ?? 10);
const ROUNDS = Number(process.env.VANTOREL_BENCH_ROUNDS ?? 3);
const TICKS = 100; // clock ticks a second of /proc/<pid>/stat

// The pedals at rest: one report, the same every millisecond.
const atRest = () => ({ ...scriptedPedals([1, 128, 0, 0]), interval_ms: 1 });
const saved = { id: "1b4f:9:0", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Pedals", lastConnected: 0, deviceType: "pedals" };

interface Usage {
  cpuTicks: number;
  switches: number;
}

function usage(pid: number): Usage {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const cpuTicks = Number(fields[11]) + Number(fields[12]);
  let switches = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${task}/status`, "utf8");
      for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) switches += Number(m[1]);
    } catch {
      // A thread that ended while the list was read.
    }
  }
  return { cpuTicks, switches };
}

/** The processes' CPU share of one core and wake-ups a second over `seconds`. */
async function sample(pids: number[], seconds: number): Promise<{ cpu: number; wakeups: number }> {
  const total = () => pids.map(usage).reduce((a, b) => ({ cpuTicks: a.cpuTicks + b.cpuTicks, switches: a.switches + b.switches }));
  const before = total();
  const began = performance.now();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const after = total();
  const elapsed = (performance.now() - began) / 1000;
  return { cpu: (after.cpuTicks - before.cpuTicks) / TICKS / elapsed, wakeups: (after.switches - before.switches) / elapsed };
}

/** The program of `program`'s folders: its process is the one whose environment names them. */
function pidOf(program: Program): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, "utf8").startsWith("vantorel")) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").includes(program.root)) return Number(entry);
    } catch {
      // Gone, or not ours to read.
    }
  }
  throw new Error("the loopback program's process is not found");
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Waits until nothing on the page animates: a status dot that lights pulses three times first. */
async function settled(win: AppWindow) {
  await expect.poll(() => win.driver.executeScript<number>("return document.getAnimations().length;")).toBe(0);
}

test.use({ windowOptions: { windowManager: true, hidScript: { devices: [atRest()] } } });

test("CPU of a device at rest: the window shown and minimised, beside the same polling with no page", async ({ win }, testInfo) => {
  await win.seed({ devices: [saved] });
  await win.click({ role: "button", name: "Scripted Pedals" });
  const detail = { testId: "device-detail" };
  await win.click({ role: "button", name: "Connect", within: detail });
  await expect.poll(() => win.text({ testId: "connection-status", within: detail })).toBe("Connected");
  await win.click({ role: "button", name: "Devices" });
  await expect.poll(() => win.text({ testId: "device-status" })).toMatch(/1\/1/);
  await settled(win);
  const windowPids = () => [win.pid, ...webProcesses(win.pid)];

  const bare = await startProgram({ hidScript: { devices: [atRest()] } });
  const figures: Record<string, { cpu: number[]; wakeups: number[]; ui: number[]; web: number[] }> = {};
  const keep = (name: string, all: { cpu: number; wakeups: number }, ui?: { cpu: number }) => {
    const f = (figures[name] ??= { cpu: [], wakeups: [], ui: [], web: [] });
    f.cpu.push(all.cpu);
    f.wakeups.push(all.wakeups);
    if (ui) {
      f.ui.push(ui.cpu);
      f.web.push(all.cpu - ui.cpu);
    }
  };
  try {
    await withClient(bare, async () => {
      const [device] = await scanDevices();
      await connectDevice(device.path);
      await startPolling(() => {});
      const bareProcess = pidOf(bare);
      // The page's start (its other screens' script, WebKit's first frames) is over first.
      await sample(windowPids(), SECONDS);
      for (let round = 0; round < ROUNDS; round++) {
        const shownUi = sample([win.pid], SECONDS);
        keep("device list shown", await sample(windowPids(), SECONDS), await shownUi);
        await win.click({ role: "button", name: "Scripted Pedals" });
        await win.waitFor({ testId: "live-input" });
        await settled(win);
        const pageUi = sample([win.pid], SECONDS);
        keep("device page shown", await sample(windowPids(), SECONDS), await pageUi);
        // Minimised; shown again by a second start, as a launcher does.
        win.xMinimise();
        await expect.poll(() => win.xWindow()?.state).toBe("iconic");
        const hiddenUi = sample([win.pid], SECONDS);
        keep("minimised", await sample(windowPids(), SECONDS), await hiddenUi);
        expect(await win.secondStart()).toBe(0);
        await expect.poll(() => win.xWindow()?.state).toBe("normal");
        await win.click({ role: "button", name: "Devices" });
        await expect.poll(() => win.text({ testId: "device-status" })).toMatch(/1\/1/);
        await settled(win);
        // The same polling with no page.
        keep("bare polling", await sample([bareProcess], SECONDS));
      }
    });
  } finally {
    await bare.stop();
  }

  const pct = (v: number) => `${(v * 100).toFixed(1)} %`;
  const m = Object.fromEntries(Object.entries(figures).map(([name, f]) => [name, { cpu: median(f.cpu), wakeups: median(f.wakeups), ui: f.ui.length ? median(f.ui) : null, web: f.web.length ? median(f.web) : null }]));
  const bareCpu = m["bare polling"].cpu;
  const lines = Object.entries(m).map(
    ([name, f]) =>
      `${name}: ${pct(f.cpu)} of a core (x_bare ${(f.cpu / bareCpu).toFixed(2)}; ${figures[name].cpu.map(pct).join(" ")})` +
      (f.ui !== null ? `, program ${pct(f.ui)}, web process ${pct(f.web!)}` : "") +
      `, ${f.wakeups.toFixed(0)} wake-ups a second`,
  );
  for (const line of lines) console.log(line);
  testInfo.annotations.push({ type: "device at rest", description: lines.join("; ") });
  expect(m.minimised.cpu / bareCpu, "hidden_x_bare").toBeLessThanOrEqual(2);
  for (const shown of ["device list shown", "device page shown"]) expect(m[shown].cpu / bareCpu, `shown_x_bare, ${shown}`).toBeLessThanOrEqual(4);
});
