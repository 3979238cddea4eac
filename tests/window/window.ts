// The real desktop window under WebKitGTK's own WebDriver. Each window gets a display and a
// session bus of its own (Xvfb, dbus-daemon), the program is started by the test with its folders
// from tests/e2e/program.ts, automation switched on (VANTOREL_AUTOMATION=1) and WebKit's inspector
// server on a free port, and WebKitWebDriver attaches to that running program (--target), so the
// test keeps the program as its own child: its output, its memory and its end are the test's.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer, type AddressInfo, type Socket } from "node:net";
import { dirname, join } from "node:path";
import type { TestInfo } from "@playwright/test";
import { Builder, type WebDriver, type WebElement } from "selenium-webdriver";
import { prepareProgram, programPath, stopChild, type PreparedProgram, type ProgramOptions } from "../e2e/program";
import { scaled } from "../e2e/machine";
import { processes } from "../e2e/processes";
import { storageItems, type SeedData } from "../e2e/storage";

/** The name the program gives WebDriver for itself; a session asks for it. */
export const BROWSER_NAME = "Vantorel";

export interface WindowOptions extends ProgramOptions {
  /** false: the program starts as users start it, without automation (default true). */
  automation?: boolean;
  /** The program's arguments (e.g. "--minimized"). */
  args?: string[];
  /** Runs a window manager (openbox) on the display, which minimising needs (default none). */
  windowManager?: boolean;
  /** Runs a desktop panel's tray on the bus (tests/window/probe/tray_host): closing then hides the window (default none). */
  trayHost?: boolean;
  /** Watches the colour of the window's centre from the program's start (see `colours`). */
  watchColours?: boolean;
  /**
   * As users start it: no automation, no inspector server, no driver, the log at its default
   * filter (the window is then known to be up once the display shows it). Implies automation false.
   */
  asUsersStartIt?: boolean;
  /** The folders (and stored page data) of an earlier window of this test, kept by `keepFolders`. */
  folders?: Omit<PreparedProgram, "env"> & { env: NodeJS.ProcessEnv };
  /** The program's folders outlive the window, for a later one to start from. */
  keepFolders?: boolean;
}

/** The window as the X display has it (tests/window/probe). */
export interface XWindowState {
  id: string;
  mapped: boolean;
  /** The window manager's state of it: "iconic" is minimised. */
  state: "normal" | "iconic" | "withdrawn" | "none";
}

/** An element the page shows, found as a person finds it: by role and name, or by test id. */
export interface Query {
  testId?: string;
  /** button, heading, checkbox, switch, slider, meter, dialog, alertdialog, link, listitem, radio. */
  role?: string;
  /** The accessible name: the whole name, or a pattern. */
  name?: string | RegExp;
  /** For a heading. */
  level?: number;
  /** Searched inside the first visible match of this query. */
  within?: Query;
}

type WireQuery = Omit<Query, "name" | "within"> & { name?: string | { source: string; flags: string }; within?: WireQuery };

const wire = (q: Query): WireQuery => ({
  ...q,
  name: q.name instanceof RegExp ? { source: q.name.source, flags: q.name.flags } : q.name,
  within: q.within ? wire(q.within) : undefined,
});

export const describeQuery = (q: Query): string =>
  [q.within ? `${describeQuery(q.within)} >` : "", q.testId ? `[data-testid=${q.testId}]` : "", q.role ?? "", q.name !== undefined ? String(q.name) : ""]
    .filter(Boolean)
    .join(" ");

// Runs in the page: the visible elements that answer the query, in document order. The names
// are the parts of the accessible name that these screens use: aria-label, aria-labelledby, a
// form field's label, else the text.
const FIND = `
const ROLES = {
  button: 'button, [role=button]', heading: 'h1, h2, h3, h4, h5, h6, [role=heading]',
  checkbox: 'input[type=checkbox], [role=checkbox]', switch: '[role=switch]', radio: 'input[type=radio], [role=radio]',
  slider: 'input[type=range], [role=slider]', meter: '[role=meter], meter', dialog: 'dialog, [role=dialog]',
  alertdialog: '[role=alertdialog]', link: 'a[href], [role=link]', listitem: 'li, [role=listitem]',
};
const text = (s) => (s || '').replace(/\\s+/g, ' ').trim();
const nameOf = (el) => {
  if (el.getAttribute('aria-label')) return text(el.getAttribute('aria-label'));
  const by = el.getAttribute('aria-labelledby');
  if (by) return text(by.split(/\\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' '));
  if (el.labels && el.labels.length) return text(Array.from(el.labels).map((l) => l.textContent).join(' '));
  return text(el.textContent);
};
const visible = (el) => {
  if (!el.getClientRects().length) return false;
  const style = getComputedStyle(el);
  return style.visibility !== 'hidden' && style.display !== 'none';
};
const find = (q, root) => {
  if (q.within) {
    const [outer] = find(q.within, root);
    if (!outer) return [];
    root = outer;
  }
  const selector = [q.testId ? '[data-testid="' + q.testId + '"]' : '', q.role ? (ROLES[q.role] ?? '[role=' + q.role + ']') : '']
    .filter(Boolean);
  let all = selector.length === 2
    ? Array.from(root.querySelectorAll(selector[1])).filter((el) => el.matches(selector[0]))
    : Array.from(root.querySelectorAll(selector[0] ?? '*'));
  if (q.level) all = all.filter((el) => el.tagName === 'H' + q.level || el.getAttribute('aria-level') === String(q.level));
  if (q.name !== undefined && q.name !== null) {
    const test = typeof q.name === 'string' ? (n) => n === q.name : ((re) => (n) => re.test(n))(new RegExp(q.name.source, q.name.flags));
    all = all.filter((el) => test(nameOf(el)));
  }
  return all.filter(visible);
};
`;

/** A window of the real program, driven by a WebDriver session. */
export interface AppWindow extends Omit<PreparedProgram, "env"> {
  /** The prepared folders and environment, for `folders` of a later window. */
  prepared: PreparedProgram;
  driver: WebDriver;
  /** WebKitWebDriver's address. */
  driverUrl: string;
  /** The program's process (the UI process; WebKit's web and network processes are its children). */
  pid: number;
  /** What the program wrote (its standard output and error, WebKit's processes' included). */
  log(): string;
  /** The page's console errors so far, as WebKit wrote them, less those a test said it expects. */
  consoleErrors(): string[];
  /** Console errors matching `pattern` are the test's own and fail nothing. */
  expectConsoleError(pattern: RegExp): void;
  /** The first line of each request that the window tried to send off the machine. */
  refused: string[];
  /** The program's log line telling that WebKit's web process ended under the page, if it did. */
  pageEnded(): string | null;
  /** The page's end is the test's own doing and fails nothing. */
  expectPageEnd(): void;
  /** Whether the program is still running. */
  running(): boolean;
  /** The program's own end (a close that quits) is the test's doing: it must end with status 0. */
  expectEnd(): void;
  /** Whether the test said the program ends by itself. */
  endExpected(): boolean;
  /** Resolves with how the program ended, once it has. */
  ended(): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  /** The visible elements that answer `q`. */
  findAll(q: Query): Promise<WebElement[]>;
  /** The first visible element that answers `q`, once there is one. */
  waitFor(q: Query, timeoutMs?: number): Promise<WebElement>;
  /** Waits for `q` and clicks it with the driver's own pointer. */
  click(q: Query): Promise<void>;
  /** The text of the first visible element that answers `q`, or null while there is none. */
  text(q: Query): Promise<string | null>;
  /** An attribute of the first visible element that answers `q`, or null. */
  attribute(q: Query, name: string): Promise<string | null>;
  /** Calls a native command on the page's own transport (its message handler and reply path). */
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Writes the page's records into its web storage, with no page of the app running, and loads the page again. */
  seed(data?: SeedData): Promise<void>;
  /** Keeps the window's pixels, once the page's latest change is drawn, as `<name>.png` in the test's output folder. */
  shot(testInfo: TestInfo, name: string): Promise<void>;
  /** RSS in KiB of the UI process and of its WebKit web process (0 when none is found). */
  memory(): { ui: number; web: number };
  /** Ends the session, the driver and the program (SIGTERM); resolves with how the program ended. */
  stop(): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  /** The program's top-level window on the display, or null while it has none. */
  xWindow(): XWindowState | null;
  /** The window's pixels as the display shows them (a notice of its own included), as `<name>.png`; `screen`: the whole screen, menus included. */
  xShot(testInfo: TestInfo, name: string, screen?: boolean): string;
  /** Starts the program a second time, as a launcher does; resolves with its exit code. */
  secondStart(args?: string[]): Promise<number | null>;
  /** The colours the window's centre showed from its first frame on, when started with `watchColours`. */
  colours(): { ms: number; rgb: [number, number, number] }[];
  /** Presses a key (an X keysym name, e.g. "Return") on the window, as a person does. */
  xKey(keysym: string): void;
  /** Clicks with the display's pointer (1 left, 3 right) at the middle of an element of the page. */
  xClick(element: WebElement, button?: number): Promise<void>;
  /** Asks the window manager to close the window, as its title bar's close button does. */
  xClose(): void;
  /** Asks the window manager to minimise the window, as its title bar's button does. */
  xMinimise(): void;
  /** Asks the window manager to show workspace `n` (from 0; the window is on the first). */
  xWorkspace(n: number): void;
  /** A game's full-screen window in front of every other on the display, until `end`. */
  xCover(): Promise<{ end(): Promise<void> }>;
  /** The display's name (":12"). */
  display: string;
}

/** The X display helper, built beside the program. */
export function probePath(): string {
  return process.env.VANTOREL_WINDOW_PROBE ?? join(dirname(programPath()), "window_probe");
}

function trayHostPath(): string {
  return process.env.VANTOREL_TRAY_HOST ?? join(dirname(programPath()), "tray_host");
}

/** Runs the probe on `display`; its output, or null when it failed (no window yet). */
export function probe(display: string, args: string[]): string | null {
  const run = spawnSync(probePath(), args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
  if (run.error) throw new Error(`cannot run ${probePath()}: ${run.error.message} (build the target window_probe)`);
  return run.status === 0 ? run.stdout : null;
}

// The window's log line when WebKit's web process ends under the page.
const PAGE_ENDED = /shell::gtk: the web process of window \S+ ended: .*/;

// What a click on an element that is found but not yet ready (moving in, covered, re-drawn) ends in.
const UNREADY = new Set(["ElementNotInteractableError", "ElementClickInterceptedError", "StaleElementReferenceError"]);

// WebKit writes each console message of an automated page on a line of its own, "CONSOLE
// <source> <level> <text>" (no source for the console's own calls), after "<url>:<line>:<column>: "
// where the message has a place: "undefined:2:35: CONSOLE JS ERROR Error: ...".
const CONSOLE_ERROR = /^(?:\S*:\d+:\d+: )?CONSOLE (?:[A-Z]+ )?ERROR .*$/gm;

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? resolve(address.port) : reject(new Error("no port"))));
    });
  });
}

/** Resolves with the first value of `read` that is not undefined, checked every 100 ms. */
async function until<T>(what: string, timeoutMs: number, read: () => T | undefined | Promise<T | undefined>, failed?: () => string | null): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (value !== undefined) return value;
    const failure = failed?.();
    if (failure) throw new Error(`${what}: ${failure}`);
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs / 1000} s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** What a child wrote on one of its streams so far. */
function collect(stream: NodeJS.ReadableStream | null): () => string {
  let text = "";
  stream?.setEncoding("utf8");
  stream?.on("data", (chunk: string) => (text += chunk));
  return () => text;
}

/**
 * The window's only way out: a proxy on the loopback that answers nothing, so that no request of
 * WebKit or of the program's own HTTP (the remote font style sheet, the web service) leaves the
 * machine. Both take the proxy from http_proxy and https_proxy; each refused request is kept.
 */
async function startSink(): Promise<{ url: string; refused: string[]; close(): Promise<void> }> {
  const refused: string[] = [];
  const open = new Set<Socket>();
  const server = createServer((socket) => {
    open.add(socket);
    socket.on("close", () => open.delete(socket));
    socket.on("error", () => {});
    socket.once("data", (data) => {
      refused.push(data.toString("latin1").split("\r\n")[0]);
      socket.destroy();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  const close = () =>
    new Promise<void>((resolve) => {
      for (const socket of open) socket.destroy();
      server.close(() => resolve());
    });
  return { url: `http://127.0.0.1:${port}`, refused, close };
}

/**
 * A display of its own: Xvfb picks a free number and writes it on descriptor 3. It never resets:
 * by default it starts over each time its last client leaves, which the probe's short calls do
 * all along, and on a loaded machine a client that comes during that restart cannot open the
 * display (openbox then gives up with "Failed to open the display").
 */
async function startDisplay(): Promise<{ child: ChildProcess; display: string }> {
  const child = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const errors = collect(child.stderr);
  let number = "";
  (child.stdio[3] as NodeJS.ReadableStream).setEncoding("utf8");
  (child.stdio[3] as NodeJS.ReadableStream).on("data", (chunk: string) => (number += chunk));
  const display = await until(
    "Xvfb's display",
    scaled(30_000),
    () => (/\d+\n/.test(number) ? `:${number.trim()}` : undefined),
    () => (child.exitCode !== null ? `Xvfb ended: ${errors()}` : null),
  );
  return { child, display };
}

/** A session bus of its own, kept in the foreground so it is this test's child. */
async function startBus(): Promise<{ child: ChildProcess; address: string }> {
  const child = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const out = collect(child.stdout);
  const address = await until(
    "the session bus",
    scaled(30_000),
    () => out().match(/^(unix:\S+)\n/m)?.[1],
    () => (child.exitCode !== null ? `dbus-daemon ended: ${out()}` : null),
  );
  return { child, address };
}

/**
 * Starts the program in a window of its own and attaches a WebDriver session to it (unless
 * `automation` is false: then only the program and its inspector server run, and `driver` is
 * a session that a test may try to make itself).
 */
export async function startWindow(options: WindowOptions = {}): Promise<AppWindow> {
  const plain = options.asUsersStartIt ?? false;
  const automation = !plain && (options.automation ?? true);
  const inspectorPort = await freePort();
  // The window's own log lines (its calls and their answers, the page's loads) help a failure's
  // reading; a test may set VANTOREL_LOG itself.
  const sink = await startSink();
  const backend: Record<string, string> = {
    VANTOREL_BACKEND: "gtk",
    VANTOREL_LOG: "shell::gtk=debug",
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    http_proxy: sink.url,
    https_proxy: sink.url,
    no_proxy: "127.0.0.1,localhost,::1",
  };
  if (automation) backend.VANTOREL_AUTOMATION = "1";
  const prepared: PreparedProgram = options.folders
    ? { ...(options.folders as PreparedProgram), env: { ...options.folders.env, ...backend } }
    : prepareProgram(options, backend);
  delete prepared.env.VANTOREL_AUTOMATION;
  if (automation) prepared.env.VANTOREL_AUTOMATION = "1";
  if (plain) {
    delete prepared.env.VANTOREL_LOG;
    delete prepared.env.WEBKIT_INSPECTOR_SERVER;
  }
  const { env, ...folders } = prepared;
  const helpers: ChildProcess[] = [];
  let program: ChildProcess | null = null;
  let driverProcess: ChildProcess | null = null;
  let driver: WebDriver | null = null;
  const teardown = async () => {
    // A driver that does not answer its quit is ended below all the same: a teardown never
    // waits on it for good.
    await Promise.race([driver?.quit().catch(() => {}), new Promise((r) => setTimeout(r, scaled(10_000)))]);
    if (driverProcess) await stopChild(driverProcess, null);
    const status = program ? await stopChild(program, options.keepFolders ? null : folders.root) : null;
    for (const helper of helpers.reverse()) await stopChild(helper, null);
    await sink.close();
    return status ?? { code: null, signal: null };
  };
  try {
    const display = await startDisplay();
    helpers.push(display.child);
    const bus = await startBus();
    helpers.push(bus.child);
    if (options.windowManager) {
      const wm = spawn("openbox", ["--sm-disable"], {
        env: { ...process.env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
        stdio: ["ignore", "pipe", "pipe"],
      });
      helpers.push(wm);
      // GLib writes openbox's messages (why it gave up among them) to standard output.
      const wmOut = collect(wm.stdout);
      const wmErr = collect(wm.stderr);
      const wmErrors = () => wmOut() + wmErr();
      // Ready once it owns the screen: the manager's selection of screen 0 has an owner.
      await until(
        "the window manager",
        scaled(30_000),
        () =>
          spawnSync("xprop", ["-display", display.display, "-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" }).stdout.includes("window id")
            ? true
            : undefined,
        () => (wm.exitCode !== null || wm.signalCode !== null ? `openbox ended (${wm.exitCode ?? wm.signalCode}): ${wmErrors()}` : null),
      );
    }
    // A helper of the test's, kept as its child, once it says `word` on its standard output.
    const startHelper = async (what: string, path: string, args: string[], env: NodeJS.ProcessEnv, word: string) => {
      const helper = spawn(path, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
      helpers.push(helper);
      const said = collect(helper.stdout);
      await until(
        what,
        scaled(30_000),
        () => (said().includes(word) ? true : undefined),
        () => (helper.exitCode !== null || helper.signalCode !== null ? `${what} ended (${helper.exitCode ?? helper.signalCode})` : null),
      );
      return helper;
    };
    if (options.trayHost) await startHelper("the tray host", trayHostPath(), [], { DBUS_SESSION_BUS_ADDRESS: bus.address }, "ready");
    program = spawn(programPath(), options.args ?? [], {
      env: { ...env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const started = program;
    let watched = () => "";
    if (options.watchColours) {
      const watcher = spawn(probePath(), ["watch", String(started.pid), String(scaled(20_000))], {
        env: { ...process.env, DISPLAY: display.display },
        stdio: ["ignore", "pipe", "ignore"],
      });
      helpers.push(watcher);
      watched = collect(watcher.stdout);
    }
    // Apart, so that a line of one is never cut by a chunk of the other; WebKit writes the
    // page's console on standard error.
    const out = collect(started.stdout);
    const err = collect(started.stderr);
    const log = () => (err() ? `${out()}\n--- standard error\n${err()}` : out());
    let pageEndExpected = false;
    let endExpected = false;
    const pageEnded = () => out().match(PAGE_ENDED)?.[0] ?? null;
    const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) =>
      started.once("exit", (code, signal) => resolve({ code, signal })),
    );
    const gone = () => {
      if (endExpected) return null;
      if (started.exitCode !== null || started.signalCode !== null) return `the program ended (${started.exitCode ?? started.signalCode}):\n${log()}`;
      const ended = pageEnded();
      return ended && !pageEndExpected ? `the page is gone: ${ended}` : null;
    };
    // The inspector server listens from the web context's making on, which the program logs.
    await until(
      "the program's window",
      scaled(60_000),
      () =>
        /shell::gtk: (automation allowed|window main:)/.test(log()) || (plain && probe(display.display, ["find", String(started.pid)])?.includes("viewable"))
          ? true
          : undefined,
      gone,
    );

    let server = "";
    if (!plain) {
      const driverPort = await freePort();
      driverProcess = spawn("WebKitWebDriver", [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], { stdio: ["ignore", "ignore", "pipe"] });
      const driverLog = collect(driverProcess.stderr);
      server = `http://127.0.0.1:${driverPort}`;
      await until(
        "WebKitWebDriver",
        scaled(30_000),
        async () => ((await fetch(`${server}/status`).catch(() => null))?.ok ? true : undefined),
        () => (driverProcess!.exitCode !== null ? `WebKitWebDriver ended: ${driverLog()}` : null),
      );
      if (automation) {
        driver = await new Builder().usingServer(server).forBrowser(BROWSER_NAME).build();
        await driver.getSession();
      }
    }

    const expected: RegExp[] = [];
    const win: AppWindow = {
      ...folders,
      prepared,
      get driver() {
        if (!driver) throw new Error("this window was started without automation");
        return driver;
      },
      driverUrl: server,
      refused: sink.refused,
      pid: started.pid!,
      log,
      consoleErrors: () => (err().match(CONSOLE_ERROR) ?? []).filter((line) => !expected.some((e) => e.test(line))),
      expectConsoleError: (pattern) => void expected.push(pattern),
      running: () => started.exitCode === null && started.signalCode === null,
      expectEnd: () => void (endExpected = true),
      endExpected: () => endExpected,
      ended: () => exited,
      pageEnded: () => (pageEndExpected ? null : pageEnded()),
      expectPageEnd: () => void (pageEndExpected = true),
      async findAll(q) {
        return win.driver.executeScript<WebElement[]>(`${FIND}\nreturn find(arguments[0], document);`, wire(q));
      },
      async waitFor(q, timeoutMs = scaled(15_000)) {
        return until(`waiting for ${describeQuery(q)}`, timeoutMs, async () => (await win.findAll(q))[0], gone);
      },
      async click(q) {
        // As a person waits for a button that is still moving in or covered: an element that
        // the driver finds but cannot yet press is tried again until the page lets it be.
        let last: unknown = null;
        await until(
          `clicking ${describeQuery(q)}`,
          scaled(15_000),
          async () => {
            try {
              const element = await win.waitFor(q);
              // WebKit scrolls only the document to an element it judges out of view, and one half
              // hidden at the foot of the page's own scrolling column it judges in view: the column
              // is scrolled here, as a person scrolls to what they want to press. Only the column:
              // scrollIntoView would also scroll the boxes around it whose overflow is hidden (the
              // window's own layout), which no person can.
              await win.driver.executeScript(
                `const el = arguments[0];
                 let box = el.parentElement;
                 while (box && !/(auto|scroll)/.test(getComputedStyle(box).overflowY)) box = box.parentElement;
                 if (box) {
                   const b = box.getBoundingClientRect(), r = el.getBoundingClientRect();
                   box.scrollTop += r.top + r.height / 2 - (b.top + b.height / 2);
                 } else el.scrollIntoView({ block: "nearest", inline: "nearest" });`,
                element,
              );
              await element.click();
              return true;
            } catch (error) {
              if (!(error instanceof Error) || !UNREADY.has(error.name)) throw error;
              last = error;
              return undefined;
            }
          },
          () => gone(),
        ).catch((error: Error) => {
          throw last ? new Error(`${error.message} (${String(last)})`) : error;
        });
      },
      async text(q) {
        return win.driver.executeScript<string | null>(`${FIND}\nconst [el] = find(arguments[0], document); return el ? el.textContent : null;`, wire(q));
      },
      async attribute(q, name) {
        return win.driver.executeScript<string | null>(
          `${FIND}\nconst [el] = find(arguments[0], document); return el ? el.getAttribute(arguments[1]) : null;`,
          wire(q),
          name,
        );
      },
      async invoke<T>(command: string, args: Record<string, unknown> = {}) {
        const answer = await win.driver.executeAsyncScript<{ ok?: T; error?: unknown }>(
          `${CALLS}\ncall(arguments[0], arguments[1]).then(arguments[2]);`,
          command,
          args,
        );
        if (answer && "error" in answer) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
        return answer?.ok as T;
      },
      async seed(data = {}) {
        // Written from a document of the page's origin that runs none of the page's script (its
        // icon), and only then is the page loaded: WebKit may tell the driver that a page has
        // loaded before the page's script has read its storage, and a page that read storage
        // written under it would start as the seeded one too (and could write over it).
        const page = await win.driver.getCurrentUrl();
        await win.driver.navigate().to(new URL("/favicon.png", page).href);
        await win.driver.executeScript(
          "localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);",
          storageItems(data),
        );
        await win.driver.navigate().to(page);
      },
      async shot(testInfo, name) {
        // The window's pixels as the display shows them, once the page's latest change is drawn
        // (the second animation frame after it). WebDriver's own screenshot waits for a
        // composited frame, which never comes where the window paints without compositing.
        // A transition under way (a switch's knob, a panel sliding in) ends first; an animation
        // that repeats for good is taken as it stands.
        await win.driver.executeAsyncScript(`
          const done = arguments[0];
          const ending = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}));
          Promise.race([Promise.all(ending), new Promise((r) => setTimeout(r, 2000))]).then(() =>
            requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
        win.xShot(testInfo, name);
      },
      memory: () => processMemory(started.pid!),
      stop: teardown,
      display: display.display,
      xWindow() {
        const out = probe(display.display, ["find", String(started.pid)]);
        if (!out) return null;
        const [id, mapped, state] = out.trim().split(" ");
        return { id, mapped: mapped === "viewable", state: state as XWindowState["state"] };
      },
      xShot(testInfo, name, screen = false) {
        const file = testInfo.outputPath(`${name}.png`);
        if (probe(display.display, ["shot", screen ? "root" : String(started.pid), file]) === null)
          throw new Error("the window could not be read from the display");
        return file;
      },
      secondStart(args = []) {
        const second = spawn(programPath(), args, { env: { ...env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: "ignore" });
        return new Promise((resolve) => second.once("exit", (code) => resolve(code)));
      },
      colours: () =>
        watched()
          .split("\n")
          .filter((line) => line.trim() !== "")
          .map((line) => {
            const [ms, r, g, b] = line.split(" ").map(Number);
            return { ms, rgb: [r, g, b] as [number, number, number] };
          }),
      xKey(keysym) {
        if (probe(display.display, ["key", String(started.pid), keysym]) === null) throw new Error(`the key ${keysym} could not be pressed`);
      },
      async xClick(element, button = 1) {
        // The view fills the window, so the page's coordinates are the window's.
        const [x, y] = await win.driver.executeScript<[number, number]>(
          "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
          element,
        );
        if (probe(display.display, ["click", String(started.pid), String(x), String(y), String(button)]) === null)
          throw new Error("the click could not be made");
      },
      xClose() {
        if (probe(display.display, ["close", String(started.pid)]) === null) throw new Error("the program has no window to close");
      },
      xMinimise() {
        if (probe(display.display, ["minimise", String(started.pid)]) === null) throw new Error("the program has no window to minimise");
      },
      xWorkspace(n) {
        if (probe(display.display, ["desktop", String(n)]) === null) throw new Error(`workspace ${n} could not be shown`);
      },
      async xCover() {
        const game = await startHelper("the full-screen window", probePath(), ["cover", "0"], { DISPLAY: display.display }, "covering");
        return { end: () => stopChild(game, null).then(() => undefined) };
      },
    };
    return win;
  } catch (error) {
    await teardown();
    throw error;
  }
}

/**
 * Runs in the page: `call(cmd, args)` posts {id, cmd, args} to the window's message handler as
 * the page's transport does and resolves with the window's answer ({ok} or {error}); `send(message)`
 * posts any other message with its id (a sequence of calls: {calls: [...]}). The page makes its
 * bridge with its own first call, which may come after its first screen is drawn: the calls wait
 * for it. The bridge is wrapped once per page load so that answers to these ids come here and
 * every other answer goes on to the page.
 */
export const CALLS = `
const w = window;
const bridged = new Promise((resolve) => {
  const look = () => (w.__vantorel ? resolve(w.__vantorel) : setTimeout(look, 20));
  look();
});
const wrapped = bridged.then((bridge) => {
  if (!bridge.reply.e2e) {
    const pageReply = bridge.reply;
    const calls = new Map();
    const reply = (id, answer) => {
      const call = calls.get(id);
      if (call) { calls.delete(id); call(answer); } else pageReply(id, answer);
    };
    reply.e2e = { calls, next: 0 };
    bridge.reply = reply;
  }
  return bridge.reply.e2e;
});
const send = (message) => wrapped.then((e2e) => new Promise((resolve) => {
  const id = 'e2e:' + ++e2e.next;
  e2e.calls.set(id, resolve);
  w.webkit.messageHandlers.vantorel.postMessage(JSON.stringify({ id, ...message }));
}));
const call = (cmd, args) => send({ cmd, args });
`;

function rssOf(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/^VmRSS:\s+(\d+) kB/m)?.[1] ?? 0);
}

/** The WebKit web processes that the UI process `pid` started. */
export function webProcesses(pid: number): number[] {
  return processes()
    .filter((entry) => entry.ppid === pid && entry.comm.startsWith("WebKitWebProces"))
    .map((entry) => entry.pid);
}

/** The UI process's RSS and that of its web processes (KiB). */
export function processMemory(pid: number): { ui: number; web: number } {
  let web = 0;
  for (const child of webProcesses(pid)) {
    try {
      web += rssOf(child);
    } catch {
      // Ended since it was listed.
    }
  }
  return { ui: rssOf(pid), web };
}
