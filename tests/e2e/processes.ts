// The processes a test started, as /proc tells them. The program's window starts WebKit's web
// and network processes, which end a moment after the program does and may still write into its
// folders as they go.

import { readdirSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

export interface ProcessEntry {
  pid: number;
  ppid: number;
  comm: string;
  /** The kernel's one-letter state: Z for a zombie, which has ended and only awaits its reaping. */
  state: string;
  /** When it started, in clock ticks since boot: a pid used again is a different process. */
  started: number;
}

function read(pid: number): ProcessEntry | null {
  let stat: string;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null; // ended while listed
  }
  // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read after the last one.
  const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { pid, ppid: Number(fields[1]), comm, state: fields[0], started: Number(fields[19]) };
}

/** Every process running now. */
export function processes(): ProcessEntry[] {
  const found: ProcessEntry[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const listed = read(Number(entry));
    if (listed) found.push(listed);
  }
  return found;
}

/** `pid` and every process below it, `pid` first (empty once it is gone). */
export function processTree(pid: number): ProcessEntry[] {
  const all = processes();
  const tree = all.filter((entry) => entry.pid === pid);
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter((entry) => entry.ppid === tree[i].pid));
  return tree;
}

function running(listed: ProcessEntry): boolean {
  const now = read(listed.pid);
  return now !== null && now.started === listed.started && now.state !== "Z" && now.state !== "X";
}

/** Waits up to `limitMs` for `listed` to end; tells those still running then. */
export async function waitEnded(listed: ProcessEntry[], limitMs: number): Promise<ProcessEntry[]> {
  const deadline = performance.now() + limitMs;
  let left = listed.filter(running);
  while (left.length > 0 && performance.now() < deadline) {
    await sleep(20);
    left = left.filter(running);
  }
  return left;
}
