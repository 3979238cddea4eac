// What the window costs the machine, in shares of one core, each beside its limit measured in the
// same run (the pages take turns, ROUNDS times, and the medians are kept):
//
// - at rest: WebKit's web process on the device list with a connected device that sends nothing
//   new, and on the sessions page, against a bare WebKitGTK view showing a static page
//   (bench_bare_webkit_window). Goal: at most 1.5 times the static page. Beside it, for
//   reference, the web process of the same bare view whose page asks its native side once a
//   second (see below).
// - live: the web process on a device's page while the device reports at 1 kHz and its value
//   moves, against a minimal page in the same window that draws the same live values from the
//   same stream. Goal: at most 1.5 times the minimal page. Beside it, with no goal, the device
//   list while the same device moves: its card draws the input and output too.
// - beside a game: the program's processes with a device's page open and the device at 1 kHz,
//   the window shown, covered by a game's full-screen window, on another workspace and minimised,
//   against a bare WebKitGTK window that draws the same live figures every frame. Goals: covered
//   and on another workspace at most 1.2 times minimised (a window no one can see draws nothing);
//   shown at most 1.5 times the bare window.
// - idle, as users start it (no automation, the log at its default filter): the program's
//   processes (UI, web, network) with the window shown on the Devices page with no device and no
//   game, minimised, and hidden in the tray, against a bare WebKitGTK window plus the program with
//   no page at all (the loopback host with no client). Goals: hidden in the tray (a panel's tray
//   on the bus, tests/window/probe/tray_host) and minimised (no tray) at most 0.5 % of a core;
//   shown at most twice the bare window plus the program alone. Beside them, for reference, the
//   same bare window whose page asks its native side a question once a second and takes the
//   answer (bench_bare_webkit_window --ticking): the least the page's one-second tick costs in
//   this view.
//
//   VANTOREL_BINARY=$PWD/build-bench/vantorel npx --prefix ui playwright test -c bench/window/playwright.config.ts
//
// VANTOREL_BENCH_SECONDS (default 30) is each sample's length, VANTOREL_BENCH_ROUNDS (default 3)
// the number of turns, VANTOREL_BENCH_SETTLE (default 30) the seconds each window is left before
// a sample of it while nothing changes: a web view keeps compiling and collecting for a while
// after a page is shown, and a window left beside a game is measured once that has passed.
// /proc counts a process's time in hundredths of a second, so a sample can tell apart shares of
// a core only as far as one hundredth of a second over its length (`resolution` in the reports):
// 0.1 % over 10 s, more than a static page takes, so an idle sample wants 30 s or more.

import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { scriptedPedals } from "../../tests/e2e/scriptedDevices";
import { PAST_FIRST_SCREENS } from "../../tests/e2e/storage";
import { programPath, stopChild } from "../../tests/e2e/program";
import { processTree } from "../../tests/e2e/processes";
import { expect, test } from "../../tests/window/fixtures";
import { readPng } from "../../tests/window/png";
import { probe, startWindow, webProcesses, type AppWindow } from "../../tests/window/window";

// LIBGL_ALWAYS_SOFTWARE in the bench's environment reaches every window of it (the bare one
// too): 1 paints without compositing where a GPU would composite.
const webkitEnv: Record<string, string> = process.env.LIBGL_ALWAYS_SOFTWARE ? { LIBGL_ALWAYS_SOFTWARE: process.env.LIBGL_ALWAYS_SOFTWARE } : {};

const SAMPLE_S = Number(process.env.VANTOREL_BENCH_SECONDS ?? 30);
const ROUNDS = Number(process.env.VANTOREL_BENCH_ROUNDS ?? 3);
const SETTLE_S = Number(process.env.VANTOREL_BENCH_SETTLE ?? 30);
const TICKS = 100; // USER_HZ: /proc's times are in hundredths of a second

const handbrake = { id: "hb1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Handbrake", lastConnected: 0, deviceType: "handbrake", autoConnect: true };
const bareWindow = () => process.env.VANTOREL_BARE_WINDOW ?? join(dirname(programPath()), "bench", "bench_bare_webkit_window");

/** CPU seconds so far of `pid` (0 once it is gone). */
function cpuSeconds(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch {
    return 0;
  }
}

/** `pid` and every process below it. */
const tree = (pid: number) => processTree(pid).map((entry) => entry.pid);

/** The share of one core that `pids()` take over `seconds`. */
async function share(pids: () => number[], seconds = SAMPLE_S): Promise<number> {
  const measured = pids();
  const before = measured.map(cpuSeconds);
  const began = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const spent = measured.reduce((sum, pid, i) => sum + cpuSeconds(pid) - before[i], 0);
  return spent / ((performance.now() - began) / 1000);
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const medians = (figures: Record<string, number[]>) => Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
/** One median over another, to two places. */
const ratio = (value: number, limit: number) => +(value / limit).toFixed(2);
const percent = (value: number) => `${(value * 100).toFixed(2)} %`;
/** The least share of a core that one sample can tell from none. */
const resolution = percent(1 / TICKS / SAMPLE_S);
const settle = (seconds = SETTLE_S) => new Promise((r) => setTimeout(r, seconds * 1000));

/** A bare WebKitGTK window on the window's display: a static page, whose page asks once a second
 * when `mode` is "ticking", or that draws a moving device's live figures every frame when "live";
 * resolves once it has settled. */
async function startBare(win: AppWindow, mode: "still" | "ticking" | "live" = "still"): Promise<{ child: ChildProcess; stop(): Promise<unknown> }> {
  const folder = mkdtempSync(join(tmpdir(), "vantorel-bare-"));
  const child = spawn(bareWindow(), mode === "still" ? [folder] : [folder, `--${mode}`], {
    env: { ...process.env, DISPLAY: win.display },
    stdio: ["ignore", "pipe", "ignore"],
  });
  await new Promise<void>((resolve, reject) => {
    let out = "";
    child.stdout!.on("data", (chunk) => (out += chunk) && out.includes("first screen") && resolve());
    child.once("exit", () => reject(new Error(`${bareWindow()} ended before its first screen`)));
  });
  await settle();
  return {
    child,
    stop: () => stopChild(child, folder),
  };
}

const webOf = (win: AppWindow) => () => webProcesses(win.pid);

const runtimeFolder = () => {
  const folder = mkdtempSync(join(tmpdir(), "vantorel-run-"));
  chmodSync(folder, 0o700);
  return folder;
};

/** The page replaced by one that draws only the live input and output numbers of the same stream. */
async function minimalLivePage(win: AppWindow) {
  await win.driver.executeScript(`
    const last = setTimeout(() => {});
    for (let id = 0; id <= last; id++) { clearTimeout(id); clearInterval(id); }
    document.head.innerHTML = "";
    document.body.innerHTML = '<p id="in">0%</p><p id="out">0%</p>';
    document.body.style.cssText = "background:#0a0a0e;color:#fff;font:24px monospace";
    const input = document.getElementById("in"), output = document.getElementById("out");
    window.__vantorel.channel = (id, data) => {
      if (!data || typeof data.normalizedValue !== "number") return;
      input.textContent = data.normalizedValue + "%";
      output.textContent = data.outputValue + "%";
    };`);
}

test.describe("pages at rest and live", () => {
  test.use({ windowOptions: { env: webkitEnv, hidScript: { devices: [scriptedPedals([1, 40, 0, 0])] } } });

  test("the web process on the device list, the sessions page and a device's page, against their limits", async ({ win }, testInfo) => {
    test.setTimeout((ROUNDS * (8 * SAMPLE_S + 4 * SETTLE_S) + 300) * 1000);
    const figures: Record<string, number[]> = { static: [], staticTicking: [], list: [], sessions: [], listLive: [], device: [], minimal: [] };
    for (let round = 0; round < ROUNDS; round++) {
      const current = round === 0 ? win : await startWindow({ env: webkitEnv, hidScript: { devices: [scriptedPedals([1, 40, 0, 0])] } });
      try {
        const bare = await startBare(current);
        figures.static.push(await share(() => webProcesses(bare.child.pid!)));
        await bare.stop();
        const ticking = await startBare(current, "ticking");
        figures.staticTicking.push(await share(() => webProcesses(ticking.child.pid!)));
        await ticking.stop();

        await current.seed({ devices: [handbrake] });
        await expect.poll(() => current.text({ testId: "card-status" }), { timeout: 30_000 }).toMatch(/Active/);
        await settle(); // the dots' pulse ends too
        figures.list.push(await share(webOf(current)));

        await current.click({ role: "button", name: "Sessions" });
        await current.waitFor({ role: "heading", name: "Session History" });
        await settle();
        figures.sessions.push(await share(webOf(current)));

        // The device at 1 kHz, its axis moving every 10 ms: on the device list, then on its page.
        await current.click({ role: "button", name: "Devices" });
        const stopMoving = moveDevice(current);
        try {
          const input = () => current.attribute({ role: "meter", name: "Input" }, "aria-valuenow");
          const before = await input();
          await expect.poll(input).not.toBe(before);
          figures.listLive.push(await share(webOf(current)));
          await current.click({ role: "button", name: "Scripted Handbrake" });
          await expect.poll(() => current.text({ testId: "live-input" })).not.toBe("0%");
          figures.device.push(await share(webOf(current)));
          await minimalLivePage(current);
          await expect.poll(() => current.driver.executeScript<string>("return document.getElementById('in').textContent")).not.toBe("0%");
          figures.minimal.push(await share(webOf(current)));
        } finally {
          stopMoving();
        }
      } finally {
        if (current !== win) await current.stop();
      }
    }
    const m = medians(figures);
    const report = {
      resolution,
      static: percent(m.static),
      staticTicking: percent(m.staticTicking),
      deviceList: percent(m.list),
      sessions: percent(m.sessions),
      deviceList1kHz: percent(m.listLive),
      devicePage1kHz: percent(m.device),
      minimalLivePage: percent(m.minimal),
      list_x_static: ratio(m.list, m.static),
      sessions_x_static: ratio(m.sessions, m.static),
      list_x_ticking: ratio(m.list, m.staticTicking),
      sessions_x_ticking: ratio(m.sessions, m.staticTicking),
      device_x_minimal: ratio(m.device, m.minimal),
      listLive_x_minimal: ratio(m.listLive, m.minimal),
      samples: figures,
    };
    console.log(`window cpu: ${JSON.stringify(report)}`);
    testInfo.attach("cpu.json", { body: JSON.stringify(report, null, 2), contentType: "application/json" });
    expect.soft(report.list_x_static, "device list / static page").toBeLessThanOrEqual(1.5);
    expect.soft(report.sessions_x_static, "sessions page / static page").toBeLessThanOrEqual(1.5);
    expect.soft(report.device_x_minimal, "device page / minimal live page").toBeLessThanOrEqual(1.5);
  });
});

/** The device of the page's benchmarks at 1 kHz, its axis moving every 10 ms, until the returned stop. */
function moveDevice(win: AppWindow): () => void {
  let step = 0;
  const moving = setInterval(() => {
    step = (step + 1) % 200;
    win.setHidScript({ devices: [{ ...scriptedPedals([1, step < 100 ? step * 2 : (200 - step) * 2, 0, 0]), interval_ms: 1 }] });
  }, 10);
  return () => clearInterval(moving);
}

// Beside a game, as users start it (no automation, no inspector server, the log at its default
// filter: an automated window costs a third more): the device's page open and the device at
// 1 kHz, the window shown, covered by a game's full-screen window, on another workspace, and
// minimised (every process of the program), against the bare WebKitGTK window that draws the same
// figures every frame (bench_bare_webkit_window --live). Goals: covered and on another workspace
// at most 1.2 times minimised; shown at most 1.5 times the bare window. For reference, the web
// processes alone of the shown window and of the bare one.
test.describe("beside a game", () => {
  const hidScript = { devices: [scriptedPedals([1, 40, 0, 0])] };
  test.use({ windowOptions: { env: webkitEnv, windowManager: true, hidScript, keepFolders: true } });

  test("the device's page shown, covered, on another workspace and minimised, against a bare window drawing its figures", async ({ win }, testInfo) => {
    test.setTimeout((ROUNDS * 5 * (SAMPLE_S + SETTLE_S) + 300) * 1000);
    const figures: Record<string, number[]> = { bareLive: [], bareLiveWeb: [], shown: [], shownWeb: [], covered: [], workspace: [], minimised: [] };
    // The automated window stores the device and finds where its card is; the window measured is
    // started from its folders as users start it, and opens the device's page with a click.
    await win.seed({ devices: [handbrake] });
    await expect.poll(() => win.text({ testId: "card-status" }), { timeout: 30_000 }).toMatch(/Active/);
    const card = await win.waitFor({ role: "button", name: "Scripted Handbrake" });
    const [x, y] = await win.driver.executeScript<[number, number]>(
      "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      card,
    );
    const folders = { ...win.prepared, env: { ...win.prepared.env, XDG_RUNTIME_DIR: runtimeFolder() } };
    await win.stop();
    win.expectEnd();

    const plain = await startWindow({ env: webkitEnv, asUsersStartIt: true, folders, windowManager: true, hidScript });
    const stop = moveDevice(plain);
    const all = () => tree(plain.pid);
    try {
      await settle(10);
      probe(plain.display, ["click", String(plain.pid), String(x), String(y), "1"]);
      await settle(5);
      // The device's page: its Disconnect button where the list has the blue Add Device.
      const look = readPng(readFileSync(plain.xShot(testInfo, "device-page-as-users-start-it")));
      expect(
        look.at(720, 40).every((c) => c < 90),
        `the device's page is shown: ${look.at(720, 40)}`,
      ).toBe(true);
      for (let round = 0; round < ROUNDS; round++) {
        const bare = await startBare(plain, "live");
        const bareTree = tree(bare.child.pid!);
        const [bareAll, bareWeb] = await Promise.all([share(() => bareTree), share(() => webProcesses(bare.child.pid!))]);
        figures.bareLive.push(bareAll);
        figures.bareLiveWeb.push(bareWeb);
        await bare.stop();

        await settle();
        const [shown, shownWeb] = await Promise.all([share(all), share(() => webProcesses(plain.pid))]);
        figures.shown.push(shown);
        figures.shownWeb.push(shownWeb);

        const game = await plain.xCover();
        await settle();
        figures.covered.push(await share(all));
        await game.end();

        plain.xWorkspace(1);
        await expect.poll(() => plain.xWindow()?.mapped).toBe(false);
        await settle();
        figures.workspace.push(await share(all));
        plain.xWorkspace(0);
        await expect.poll(() => plain.xWindow()?.mapped).toBe(true);

        plain.xMinimise();
        await expect.poll(() => plain.xWindow()?.state ?? "none").toBe("iconic");
        await settle();
        figures.minimised.push(await share(all));
        expect(await plain.secondStart()).toBe(0);
        await expect.poll(() => plain.xWindow()).toMatchObject({ mapped: true, state: "normal" });
      }
    } finally {
      stop();
      await plain.stop();
    }
    const m = medians(figures);
    const report = {
      resolution,
      bareLiveWindow: percent(m.bareLive),
      bareLiveWeb: percent(m.bareLiveWeb),
      shown: percent(m.shown),
      shownWeb: percent(m.shownWeb),
      covered: percent(m.covered),
      otherWorkspace: percent(m.workspace),
      minimised: percent(m.minimised),
      covered_x_minimised: ratio(m.covered, m.minimised),
      workspace_x_minimised: ratio(m.workspace, m.minimised),
      shown_x_bare_live: ratio(m.shown, m.bareLive),
      shown_web_x_bare_live_web: ratio(m.shownWeb, m.bareLiveWeb),
      samples: figures,
    };
    console.log(`window beside a game: ${JSON.stringify(report)}`);
    testInfo.attach("beside-a-game.json", { body: JSON.stringify(report, null, 2), contentType: "application/json" });
    expect.soft(report.covered_x_minimised, "covered / minimised").toBeLessThanOrEqual(1.2);
    expect.soft(report.workspace_x_minimised, "on another workspace / minimised").toBeLessThanOrEqual(1.2);
    expect.soft(report.shown_x_bare_live, "shown / bare window drawing the same figures").toBeLessThanOrEqual(1.5);
  });
});

test.describe("idle, as users start it", () => {
  test.use({ windowOptions: { env: webkitEnv, keepFolders: true } });

  test("the program shown, minimised and hidden in the tray, against a bare window and the program alone", async ({ win }, testInfo) => {
    test.setTimeout((ROUNDS * 8 * (SAMPLE_S + SETTLE_S) + 300) * 1000);
    // Past the first screens, no device: the Devices page; closing the window hides it in a tray.
    await win.seed({ preferences: { ...PAST_FIRST_SCREENS, minimizeToTray: true } });
    await expect.poll(() => win.attribute({ testId: "page" }, "data-page")).toBe("home");
    await win.shot(testInfo, "idle-devices");
    const figures: Record<string, number[]> = { bare: [], bareTicking: [], alone: [], shown: [], minimised: [], hidden: [] };
    for (let round = 0; round < ROUNDS; round++) {
      const bare = await startBare(win);
      figures.bare.push(await share(() => tree(bare.child.pid!)));
      await bare.stop();
      const ticking = await startBare(win, "ticking");
      figures.bareTicking.push(await share(() => tree(ticking.child.pid!)));
      await ticking.stop();

      // A runtime folder of its own: in the window's, the single instance would hand over to it.
      const aloneEnv: NodeJS.ProcessEnv = { ...win.prepared.env, XDG_RUNTIME_DIR: runtimeFolder(), VANTOREL_BACKEND: "loopback", VANTOREL_LOOPBACK_PORT: "0" };
      delete aloneEnv.VANTOREL_LOG;
      delete aloneEnv.VANTOREL_AUTOMATION;
      delete aloneEnv.WEBKIT_INSPECTOR_SERVER;
      const alone = spawn(programPath(), [], { env: aloneEnv, stdio: ["ignore", "ignore", "pipe"] });
      await new Promise<void>((resolve) => {
        let err = "";
        alone.stderr!.on("data", (chunk) => (err += chunk) && err.includes("loopback: ") && resolve());
      });
      await settle();
      figures.alone.push(await share(() => tree(alone.pid!)));
      alone.kill("SIGTERM");
      await new Promise((r) => alone.once("exit", r));

      // The window's stored page, with a runtime folder of its own (see above), on a desktop with
      // a window manager: without one the X server cannot minimise a window, which then stays
      // mapped, and on screen for WebKit.
      const folders = { ...win.prepared, env: { ...win.prepared.env, XDG_RUNTIME_DIR: runtimeFolder() } };
      const plain = await startWindow({ asUsersStartIt: true, folders, keepFolders: true, windowManager: true });
      try {
        await settle();
        figures.shown.push(await share(() => tree(plain.pid)));
        plain.xMinimise();
        await expect.poll(() => plain.xWindow()?.state ?? "none").toBe("iconic");
        await settle();
        figures.minimised.push(await share(() => tree(plain.pid)));
      } finally {
        await plain.stop();
      }
      // The same on a desktop whose panel shows the tray: closing hides the window there.
      const inTray = await startWindow({
        asUsersStartIt: true,
        folders: { ...folders, env: { ...folders.env, XDG_RUNTIME_DIR: runtimeFolder() } },
        keepFolders: true,
        windowManager: true,
        trayHost: true,
      });
      try {
        await settle();
        inTray.xClose();
        await expect.poll(() => inTray.xWindow()?.mapped).toBe(false);
        await settle();
        figures.hidden.push(await share(() => tree(inTray.pid)));
      } finally {
        await inTray.stop();
      }
    }
    const m = medians(figures);
    const report = {
      resolution,
      bareWindow: percent(m.bare),
      bareWindowTicking: percent(m.bareTicking),
      programAlone: percent(m.alone),
      shown: percent(m.shown),
      minimised: percent(m.minimised),
      hiddenInTray: percent(m.hidden),
      shown_x_bare_plus_alone: ratio(m.shown, m.bare + m.alone),
      shown_x_ticking_plus_alone: ratio(m.shown, m.bareTicking + m.alone),
      samples: figures,
    };
    console.log(`window idle: ${JSON.stringify(report)}`);
    testInfo.attach("idle.json", { body: JSON.stringify(report, null, 2), contentType: "application/json" });
    expect.soft(m.hidden, "hidden in the tray, share of a core").toBeLessThanOrEqual(0.005);
    expect.soft(m.minimised, "minimised, share of a core").toBeLessThanOrEqual(0.005);
    expect.soft(report.shown_x_bare_plus_alone, "shown / (bare window + program alone)").toBeLessThanOrEqual(2);
  });
});
