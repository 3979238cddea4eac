// Starts the built program on the loopback host with folders of its own, and stops it.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { scaled } from "./machine";
import { processTree, waitEnded } from "./processes";

/** A stand-in command put first on PATH: it records its arguments, then runs `script` (bash). */
export interface StubCommand {
  /** Bash run after the call is recorded, with the call's arguments as "$@"; default: exit `exitCode`. */
  script?: string;
  /** The exit code when there is no script (default 0). */
  exitCode?: number;
}

/** One device of the scripted hidapi (the keys of its JSON script; omitted fields are absent). */
export interface HidScriptDevice {
  path: string;
  vendor_id?: number;
  product_id?: number;
  serial_number?: string;
  manufacturer?: string;
  product?: string;
  usage_page?: number;
  usage?: number;
  interface_number?: number;
  /** Sent every `interval_ms` (at every read without one); no report: a silent device. */
  report?: number[];
  interval_ms?: number;
  /** Sent once each time the script changes it, nothing in between (a button box). */
  on_change?: boolean;
}

export interface HidScript {
  devices: HidScriptDevice[];
}

export interface ProgramOptions {
  /** Extra environment over the defaults; a key set to undefined is removed. */
  env?: Record<string, string | undefined>;
  /** "memory" (default): vJoy's memory backend; "none": no backend is chosen for the program. */
  vjoyBackend?: "memory" | "none";
  /** Fills the platform root before the start (registry keys, a HidHide device, a drive root). */
  platformFixture?: (platformRoot: string) => void;
  /** Stand-in commands by name (e.g. "xdg-open", "pkexec"), put first on PATH. */
  path?: Record<string, StubCommand>;
  /**
   * Whether the program lists the processes in its own `procDir` in place of /proc (default: it
   * does), so a game started for one test (tests/e2e/iracing.ts) is seen by that test's program
   * only: never by the program of a test running beside it, nor by one of another run on the
   * same machine. false: the program lists /proc.
   */
  ownProcessList?: boolean;
  /** Loads libhidapi_scripted.so in place of the system's hidapi, serving these devices. */
  hidScript?: HidScript;
  /**
   * The data folder on a disk of its own of this size (tmpfs's "4m"), which the test fills and
   * frees (`Program.dataDisk`): mounted in a mount namespace of the program's own (see
   * `smallDiskCommand`), and gone with the program, so a program started again finds it empty.
   */
  dataDisk?: string;
}

/** The program's data folder on a small disk of its own. */
export interface DataDisk {
  /** Writes a file into the data folder until its disk has no room left. */
  fill(): void;
  /** Removes that file. */
  free(): void;
}

export interface Program extends Omit<PreparedProgram, "env"> {
  /** The address the program printed, token included. */
  url: string;
  /** With `dataDisk`: the data folder's disk. */
  dataDisk?: DataDisk;
  origin: string;
  token: string;
  /** What the program wrote to standard error so far. */
  stderr(): string;
  /** What the program logged (its standard output) so far. */
  log(): string;
  /** Calls a command as a tool would, without the page's client. */
  post(command: string, body?: unknown): Promise<{ status: number; body: unknown }>;
  /** Calls a command as `post` does and resolves with its reply; a refused call throws. */
  call<T>(command: string, body?: unknown): Promise<T>;
  /**
   * The program crashes (SIGKILL: no exit handling of any kind) and is started again on the same
   * folders, as a user starts it after a crash; `url`, `origin` and `token` are then the new
   * run's, and the logs start over.
   */
  crashAndRestart(): Promise<void>;
  /**
   * Ends the program with SIGTERM, as a session or a service manager does, and tells how it ended
   * (SIGKILL after 5 s); its folders stay for the test to read.
   */
  terminate(): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  stop(): Promise<void>;
}

const LISTENING = /^loopback: (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+)$/m;

export function programPath(): string {
  return process.env.VANTOREL_BINARY ?? resolve(__dirname, "../../build/vantorel");
}

/** Fixtures of the platform root for the driver states a test wants to start in. */
export const platformFixtures = {
  /** vJoy's uninstall entry without a configured device (with `vjoyBackend: "none"`). */
  vjoyInstalledNotConfigured(platformRoot: string) {
    writeFile(
      join(platformRoot, "registry/HKLM/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1/values.json"),
      JSON.stringify({ DisplayVersion: { type: "REG_SZ", data: "2.2.2.0" } }),
    );
  },
  /** HidHide's control device is there. */
  hidhideInstalled(platformRoot: string) {
    mkdirSync(join(platformRoot, "hidhide"), { recursive: true });
  },
};

function writeFile(path: string, text: string, mode?: number) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text, mode === undefined ? undefined : { mode });
  if (mode !== undefined) chmodSync(path, mode);
}

// Each call appends one JSON line (its arguments) to <name>.calls beside the stand-in.
function writeStub(folder: string, name: string, stub: StubCommand) {
  const log = join(folder, `${name}.calls`);
  const body = stub.script ?? `exit ${stub.exitCode ?? 0}`;
  const script = `#!/usr/bin/env bash
node -e 'process.stdout.write(JSON.stringify(process.argv.slice(1)) + "\\n")' -- "$@" >> ${JSON.stringify(log)}
${body}
`;
  writeFile(join(folder, name), script, 0o755);
}

/** The scripted hidapi, built beside the program. */
export function scriptedHidPath(): string {
  return process.env.VANTOREL_HID_SCRIPTED ?? join(dirname(programPath()), "libhidapi_scripted.so");
}

// One rename, so the program never reads half a script.
function writeHidScript(file: string, script: HidScript) {
  writeFileSync(`${file}.next`, JSON.stringify(script));
  renameSync(`${file}.next`, file);
}

/** A program's own folders and environment, made before it starts; shared by every way of starting it. */
export interface PreparedProgram {
  /** The program's folders, so tests can read what it wrote. */
  root: string;
  home: string;
  dataHome: string;
  configHome: string;
  platformRoot: string;
  shmDir: string;
  /** The program's process list (unless `ownProcessList` is false). */
  procDir: string;
  runtimeDir: string;
  /** The memory vJoy backend's state file (read it with tests/e2e/vjoy.ts). */
  vjoyStatePath: string;
  /** The memory keyboard's record file (read it with tests/e2e/keyboard.ts). */
  keyRecordPath: string;
  /** The environment to start the program with: the defaults, `backend`, then `options.env`. */
  env: NodeJS.ProcessEnv;
  /**
   * Replaces the scripted devices while the program runs: a device left out is unplugged, one
   * added is plugged, a changed report is sent from the next read on. Needs `hidScript`.
   */
  setHidScript(script: HidScript): void;
  /** The calls of a stand-in command so far, each as its argument list. */
  recorded(command: string): string[][];
}

/**
 * Makes the folders, stand-in commands and device script of `options` and the environment that
 * points the program at them; `backend` names the backend's own variables.
 */
export function prepareProgram(options: ProgramOptions, backend: Record<string, string>): PreparedProgram {
  const root = mkdtempSync(join(tmpdir(), "vantorel-e2e-"));
  const folder = (name: string, mode = 0o755) => {
    const path = join(root, name);
    mkdirSync(path, { mode });
    return path;
  };
  const home = folder("home");
  const dataHome = folder("data");
  const configHome = folder("config");
  const platformRoot = folder("platform");
  const shmDir = folder("shm");
  const procDir = folder("proc");
  const runtimeDir = folder("run", 0o700);
  const stubs = folder("bin");
  for (const [name, stub] of Object.entries(options.path ?? {})) writeStub(stubs, name, stub);
  options.platformFixture?.(platformRoot);

  const env: NodeJS.ProcessEnv = {
    PATH: `${stubs}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    HOME: home,
    NO_COLOR: "1",
    XDG_DATA_HOME: dataHome,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: configHome,
    VANTOREL_PLATFORM_ROOT: platformRoot,
    VANTOREL_SHM_DIR: shmDir,
    VANTOREL_VJOY_BACKEND: "memory",
    VANTOREL_INPUT_BACKEND: "memory",
    ...backend,
  };
  // "none" names no backend the library knows, so neither memory nor (without /dev/uinput) uinput.
  if (options.vjoyBackend === "none") env.VANTOREL_VJOY_BACKEND = "none";
  if (options.ownProcessList !== false) env.VANTOREL_PROC_DIR = procDir;
  const hidScriptFile = join(root, "hid-script.json");
  if (options.hidScript) {
    const library = scriptedHidPath();
    if (!existsSync(library)) throw new Error(`no scripted hidapi at ${library}: build the target hidapi_scripted`);
    writeHidScript(hidScriptFile, options.hidScript);
    env.VANTOREL_HID_SCRIPT = hidScriptFile;
    env.LD_PRELOAD = library;
  }
  for (const [key, value] of Object.entries(options.env ?? {})) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  return {
    root,
    home,
    dataHome,
    configHome,
    platformRoot,
    shmDir,
    procDir,
    runtimeDir,
    vjoyStatePath: join(runtimeDir, "vantorel-vjoy.state"),
    keyRecordPath: join(runtimeDir, "vantorel-keyboard.record"),
    env,
    setHidScript(script) {
      if (!options.hidScript) throw new Error("setHidScript needs a program started with hidScript");
      writeHidScript(hidScriptFile, script);
    },
    recorded(command) {
      const log = join(stubs, `${command}.calls`);
      if (!existsSync(log)) return [];
      return readFileSync(log, "utf8")
        .split("\n")
        .filter((line) => line !== "")
        .map((line) => JSON.parse(line) as string[]);
    },
  };
}

// A user who is not root mounts in a user namespace where they are root, then runs the program in
// a namespace of its own again under their own uid, so that it runs as users run it.
function smallDiskCommand(size: string, folder: string): string[] {
  const mount = `mount -t tmpfs -o "size=$1,mode=0700" tmpfs "$2" && shift 2 && exec "$@"`;
  const uid = process.getuid?.() ?? 0;
  const gid = process.getgid?.() ?? 0;
  if (uid === 0) return ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", mount, "sh", size, folder];
  return [
    "unshare",
    "--map-root-user",
    "--mount",
    "--propagation",
    "private",
    "--",
    "/bin/sh",
    "-c",
    mount,
    "sh",
    size,
    folder,
    "unshare",
    `--map-user=${uid}`,
    `--map-group=${gid}`,
    "--",
  ];
}

/** Whether this machine lets a test mount a small disk of its own (root, or user namespaces). */
export function smallDisksMountable(): boolean {
  const probe = mkdtempSync(join(tmpdir(), "vantorel-disk-probe-"));
  try {
    const [command, ...args] = smallDiskCommand("64k", probe);
    return spawnSync(command, [...args, "true"], { stdio: "ignore" }).status === 0;
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
}

// The program's data folder as the test sees it: through the program's own root, in its mount
// namespace.
function dataDisk(running: Running, dataHome: string): DataDisk {
  const filler = () => `/proc/${running.child.pid}/root${dataHome}/filler`;
  return {
    fill() {
      const fd = openSync(filler(), "w", 0o600);
      const block = Buffer.alloc(64 * 1024, 0x78);
      try {
        for (;;) writeSync(fd, block);
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== "ENOSPC") throw error;
      } finally {
        closeSync(fd);
      }
    },
    free() {
      rmSync(filler());
    },
  };
}

export async function startProgram(options: ProgramOptions = {}): Promise<Program> {
  const prepared = prepareProgram(options, { VANTOREL_BACKEND: "loopback", VANTOREL_LOOPBACK_PORT: "0" });
  const { root, env } = prepared;
  const wrapper = options.dataDisk ? smallDiskCommand(options.dataDisk, prepared.dataHome) : [];
  const running = await launch(env, root, wrapper);
  const post = async (command: string, body: unknown = {}) => {
    const response = await fetch(`${running.origin}/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${running.token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return { status: response.status, body: (await response.json()) as unknown };
  };
  const { env: _env, ...folders } = prepared;
  const program: Program = {
    ...folders,
    url: `${running.origin}/?token=${running.token}`,
    origin: running.origin,
    token: running.token,
    dataDisk: options.dataDisk ? dataDisk(running, prepared.dataHome) : undefined,
    stderr: () => running.stderr(),
    log: () => running.log(),
    post,
    async call<T>(command: string, body: unknown = {}) {
      const reply = await post(command, body);
      if (reply.status !== 200) throw new Error(`${command}: ${reply.status} ${JSON.stringify(reply.body)}`);
      return reply.body as T;
    },
    async crashAndRestart() {
      const { child } = running;
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((done) => child.once("exit", done));
        child.kill("SIGKILL");
        await ended;
      }
      Object.assign(running, await launch(env, root, wrapper));
      program.url = `${running.origin}/?token=${running.token}`;
      program.origin = running.origin;
      program.token = running.token;
    },
    terminate: () => endChild(running.child),
    stop: async () => {
      await stopChild(running.child, root);
    },
  };
  return program;
}

interface Running {
  child: ChildProcess;
  origin: string;
  token: string;
  log(): string;
  stderr(): string;
}

/**
 * Starts the program on the loopback host and waits for the line with its address; `wrapper` is
 * a command that runs it (with its arguments after).
 */
async function launch(env: NodeJS.ProcessEnv, root: string, wrapper: string[] = []): Promise<Running> {
  const [command, ...args] = [...wrapper, programPath()];
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stdout!.setEncoding("utf8");
  child.stdout!.on("data", (chunk: string) => {
    log += chunk;
  });
  let stderr = "";
  child.stderr!.setEncoding("utf8");
  child.stderr!.on("data", (chunk: string) => {
    stderr += chunk;
  });
  let listening: RegExpMatchArray;
  try {
    listening = await new Promise<RegExpMatchArray>((ok, fail) => {
      const limit = scaled(30_000);
      const timer = setTimeout(() => fail(new Error(`no loopback line within ${limit / 1000} s; stderr:\n${stderr}`)), limit);
      const check = () => {
        const match = stderr.match(LISTENING);
        if (!match) return;
        clearTimeout(timer);
        child.stderr!.off("data", check);
        ok(match);
      };
      child.stderr!.on("data", check);
      child.on("error", (error) => {
        clearTimeout(timer);
        fail(new Error(`cannot start ${programPath()}: ${error.message}`));
      });
      child.on("exit", (code) => {
        clearTimeout(timer);
        fail(new Error(`the program ended with ${code} before listening; stderr:\n${stderr}`));
      });
    });
  } catch (error) {
    await stopChild(child, root);
    throw error;
  }
  const [, origin, token] = listening;
  return { child, origin, token, log: () => log, stderr: () => stderr };
}

/**
 * Ends a program with SIGTERM (SIGKILL after 5 s) and tells how it ended. The processes it
 * started (WebKit's, in a window) end after it and may still write into its folders, so they are
 * waited for too, and killed if they outstay the same 5 s.
 */
async function endChild(child: ChildProcess) {
  if (child.exitCode === null && child.signalCode === null) {
    const below = child.pid === undefined ? [] : processTree(child.pid).slice(1);
    const ended = new Promise((done) => child.once("exit", done));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await ended;
    clearTimeout(timer);
    const stayed = await waitEnded(below, 5_000);
    for (const { pid } of stayed) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // it ended just now
      }
    }
    await waitEnded(stayed, 5_000);
  }
  return { code: child.exitCode, signal: child.signalCode };
}

/** Ends a program as endChild does, removes its folders unless `root` is null, and tells how it ended. */
export async function stopChild(child: ChildProcess, root: string | null) {
  const ended = await endChild(child);
  if (root !== null) rmSync(root, { recursive: true, force: true });
  return ended;
}
