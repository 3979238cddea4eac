// The real window kept up under load: the page's own periodic commands, the scripted HID device
// streaming at 1 kHz to the device page (whose live value is checked to follow it), and every 20 s
// a burst of 2,000 commands posted at once from the page on its own transport. The window must
// stay up and answer every call, and the UI process's memory must be flat after the first minute.
// The web process's memory (sampled into memory.csv beside the UI process's) rises and falls with
// the page's garbage collections by some 70 MiB, over minutes: a run of at least
// WEB_BOUND_FROM_S bounds its growth too, where a short one could not tell a leak from a rise.
// (With a script for every device message it grew 197 MiB in the nine minutes after the first.)
// VANTOREL_SOAK_SECONDS sets the length (180 unless set; 600 for the long run).

import { writeFileSync } from "node:fs";
import { scriptedPedals } from "../e2e/scriptedDevices";
import { expect, test } from "./fixtures";
import { scaled } from "../e2e/machine";
import { CALLS } from "./window";

const SECONDS = Number(process.env.VANTOREL_SOAK_SECONDS ?? 180);
const BURST = 2000;
const BURST_EVERY_MS = 20_000;
const FIRST_MINUTE_MS = 60_000;
// The UI process grew 1.1 MiB over the two minutes after its first (the 3-minute run) and 2.0 MiB
// over nine (the 10-minute run), single samples 5 MiB at most above the first minute's median;
// the same program keeping 1 KiB more for every answer it sends grew 11 MiB in the 3-minute run.
const GROWTH_BOUND_KIB = 8 * 1024;
// The web process over the nine minutes after the first, in batches of scripts: +45 MiB between
// the medians, 73 MiB at its highest.
const WEB_BOUND_FROM_S = 480;
const WEB_GROWTH_BOUND_KIB = 120 * 1024;

// The device at 1 kHz; byte 1 is the handbrake's axis.
const streaming = (axis: number) => ({ ...scriptedPedals([1, axis, 0, 0]), interval_ms: 1 });

// A burst's calls: answered, refused (no simulator runs) and read from the store, in turn.
const COMMANDS: Array<[string, Record<string, unknown>]> = [
  ["plugin:sim-bridge|get_available_sims", {}],
  ["plugin:sim-bridge|get_session", {}],
  ["plugin:session-store|session_list", { filter: {} }],
  ["drivers_check_status", {}],
];

interface Sample {
  s: number;
  ui: number;
  web: number;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

test.use({
  windowOptions: {
    hidScript: { devices: [streaming(0)] },
  },
});

test(`the window stays up for ${SECONDS} s of periodic commands, 1 kHz device data and bursts of ${BURST} commands, its memory flat after the first minute`, async ({
  win,
}, testInfo) => {
  test.setTimeout(SECONDS * 1000 + scaled(180_000));
  expect(SECONDS * 1000, "the run must outlast its first minute by two bursts").toBeGreaterThanOrEqual(FIRST_MINUTE_MS + 2 * BURST_EVERY_MS);
  await win.driver.manage().setTimeouts({ script: scaled(120_000) });
  await win.seed({ devices: [{ id: "hb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Handbrake", lastConnected: 0, deviceType: "handbrake" }] });
  await win.click({ role: "button", name: "Scripted Handbrake" });
  const detail = { testId: "device-detail" };
  await win.click({ role: "button", name: "Connect", within: detail });
  await expect.poll(() => win.text({ testId: "connection-status", within: detail })).toBe("Connected");
  // The calibration learns the range from 0 and 255; from then on a byte reads as its share. The
  // page shows 0 % before any report too, so the program's log says when the first was read.
  await expect.poll(() => win.log().includes("bytes: [1, 0, 0, 0]")).toBe(true);
  win.setHidScript({ devices: [streaming(255)] });
  await expect.poll(() => win.text({ testId: "live-input" })).toBe("100%");

  const samples: Sample[] = [];
  const start = Date.now();
  const elapsed = () => Date.now() - start;
  const sample = () => samples.push({ s: elapsed() / 1000, ...win.memory() });
  sample();
  const sampler = setInterval(sample, 1000);
  const bursts: Array<{ at: number; ok: number; error: number; ms: number }> = [];
  let moves = 0;
  try {
    let nextBurst = 0;
    while (elapsed() < SECONDS * 1000) {
      expect(win.running(), "the window is up").toBe(true);
      if (elapsed() >= nextBurst) {
        const answers = await win.driver.executeAsyncScript<{ ok: number; error: number; ms: number }>(
          `${CALLS}
          const [count, commands, done] = arguments;
          const started = performance.now();
          const calls = Array.from({ length: count }, (_, i) => call(...commands[i % commands.length]));
          Promise.all(calls).then((answers) => done({
            ok: answers.filter((a) => a && "ok" in a).length,
            error: answers.filter((a) => a && "error" in a).length,
            ms: performance.now() - started,
          }));`,
          BURST,
          COMMANDS,
        );
        bursts.push({ at: elapsed() / 1000, ...answers });
        // get_session is refused while no simulator runs; the other three are answered.
        expect(answers).toMatchObject({ ok: (BURST * 3) / 4, error: BURST / 4 });
        nextBurst += BURST_EVERY_MS;
      }
      // The live value follows the stream between bursts: a quarter, then three quarters.
      const [axis, shown] = moves++ % 2 === 0 ? [64, "25%"] : [192, "75%"];
      win.setHidScript({ devices: [streaming(axis)] });
      await expect.poll(() => win.text({ testId: "live-input" })).toBe(shown);
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  } finally {
    clearInterval(sampler);
    writeFileSync(
      testInfo.outputPath("memory.csv"),
      ["seconds,ui_rss_kib,web_rss_kib", ...samples.map((m) => `${m.s.toFixed(1)},${m.ui},${m.web}`)].join("\n") + "\n",
    );
    writeFileSync(testInfo.outputPath("bursts.json"), JSON.stringify(bursts, null, 1));
  }

  // After the first minute (the page's start, WebKit's caches and the first bursts): the UI
  // process's RSS over the last half minute against that over the half minute after minute one.
  const over = (from: number, to: number, key: "ui" | "web") => median(samples.filter((m) => m.s >= from && m.s < to).map((m) => m[key]));
  const end = elapsed() / 1000;
  const figures = {
    seconds: Math.round(end),
    bursts: bursts.length,
    burstMs: median(bursts.map((b) => b.ms)),
    uiAfterMinuteKiB: over(60, 90, "ui"),
    uiEndKiB: over(end - 30, end + 1, "ui"),
    uiMaxKiB: Math.max(...samples.filter((m) => m.s >= 60).map((m) => m.ui)),
    webAfterMinuteKiB: over(60, 90, "web"),
    webEndKiB: over(end - 30, end + 1, "web"),
  };
  writeFileSync(testInfo.outputPath("figures.json"), JSON.stringify(figures, null, 1));
  console.log(`soak: ${JSON.stringify(figures)}`);
  const growth = figures.uiEndKiB - figures.uiAfterMinuteKiB;
  expect(growth, `UI process RSS growth after the first minute (KiB), ${JSON.stringify(figures)}`).toBeLessThan(GROWTH_BOUND_KIB);
  if (end >= WEB_BOUND_FROM_S) {
    const web = figures.webEndKiB - figures.webAfterMinuteKiB;
    expect(web, `web process RSS growth after the first minute (KiB), ${JSON.stringify(figures)}`).toBeLessThan(WEB_GROWTH_BOUND_KIB);
  }
});
