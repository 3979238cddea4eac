// Starts the built program on the loopback host with folders of its own, and stops it.

import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export interface Program {
  /** The address the program printed, token included. */
  url: string;
  origin: string;
  token: string;
  /** Calls a command as a tool would, without the page's client. */
  post(command: string, body?: unknown): Promise<{ status: number; body: unknown }>;
  stop(): Promise<void>;
}

const LISTENING = /^loopback: (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+)$/m;

export function programPath(): string {
  return process.env.VANTOREL_BINARY ?? resolve(__dirname, "../../build/vantorel");
}

export async function startProgram(): Promise<Program> {
  const root = mkdtempSync(join(tmpdir(), "vantorel-e2e-"));
  const folder = (name: string, mode = 0o755) => {
    const path = join(root, name);
    mkdirSync(path, { mode });
    return path;
  };
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    HOME: folder("home"),
    NO_COLOR: "1",
    VANTOREL_BACKEND: "loopback",
    VANTOREL_LOOPBACK_PORT: "0",
    XDG_DATA_HOME: folder("data"),
    XDG_RUNTIME_DIR: folder("run", 0o700),
    XDG_CONFIG_HOME: folder("config"),
    VANTOREL_PLATFORM_ROOT: folder("platform"),
    VANTOREL_SHM_DIR: folder("shm"),
    VANTOREL_VJOY_BACKEND: "memory",
    VANTOREL_INPUT_BACKEND: "memory",
  };
  const child = spawn(programPath(), [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  const listening = await new Promise<RegExpMatchArray>((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`no loopback line within 30 s; stderr:\n${stderr}`)), 30_000);
    child.stderr!.setEncoding("utf8");
    child.stderr!.on("data", (chunk: string) => {
      stderr += chunk;
      const match = stderr.match(LISTENING);
      if (match) {
        clearTimeout(timer);
        ok(match);
      }
    });
    child.on("error", (error) => {
      clearTimeout(timer);
      fail(new Error(`cannot start ${programPath()}: ${error.message}`));
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`the program ended with ${code} before listening; stderr:\n${stderr}`));
    });
  });
  const [, origin, token] = listening;
  return {
    url: `${origin}/?token=${token}`,
    origin,
    token,
    async post(command, body = {}) {
      const response = await fetch(`${origin}/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      return { status: response.status, body: await response.json() };
    },
    stop: () => stopChild(child, root),
  };
}

async function stopChild(child: ChildProcess, root: string) {
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((done) => child.once("exit", done));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await ended;
    clearTimeout(timer);
  }
  rmSync(root, { recursive: true, force: true });
}
