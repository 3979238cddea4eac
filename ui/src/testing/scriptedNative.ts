// A scripted native side for unit tests: it records every command in order and answers each by
// its name from a table that a test can change as it goes. An unscripted command rejects with its
// name, as the shell does, unless the native side is made to answer null, as most native
// commands do.

import { expect } from "vitest";
import { setTransport, type Json, type Transport } from "../lib/ipc";
import type { DriverStatus } from "../lib/types";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Held {
  release(value?: unknown): void;
  fail(error: unknown): void;
  readonly waiting: number;
}

export class ScriptedNative implements Transport {
  /** Command names in call order. */
  readonly calls: string[] = [];
  /** Each call's command and arguments, in call order. */
  readonly args: [string, Record<string, unknown>][] = [];
  private readonly answers: Map<string, Answer>;

  constructor(
    answers: Record<string, Answer> = {},
    private readonly unscripted: "reject" | "null" = "reject",
  ) {
    this.answers = new Map(Object.entries(answers));
  }

  async invoke(cmd: string, a: Json) {
    const args = (a ?? {}) as Record<string, unknown>;
    this.calls.push(cmd);
    this.args.push([cmd, args]);
    const answer = this.answers.get(cmd);
    if (answer) return answer(args);
    if (this.unscripted === "reject") throw `unknown command ${cmd}`;
    return null;
  }
  listen() {}
  unlisten() {}

  count(cmd: string) {
    return this.calls.filter((c) => c === cmd).length;
  }
  /** The arguments of every call of `cmd`, in call order. */
  argsOf(cmd: string) {
    return this.args.filter(([c]) => c === cmd).map(([, a]) => a);
  }
  /** Replaces the answer of one command; a thrown value or a rejected promise rejects the call. */
  answer(command: string, answer: Answer) {
    this.answers.set(command, answer);
  }
  /** Holds the next calls of `command` until `release` is called with their answer. */
  hold(command: string): Held {
    const pending: { ok: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
    this.answers.set(command, () => new Promise((ok, fail) => pending.push({ ok, fail })));
    return {
      release: (value = null) => pending.shift()?.ok(value),
      fail: (error) => pending.shift()?.fail(error),
      get waiting() {
        return pending.length;
      },
    };
  }
}

/** Makes a native side whose unscripted commands answer null the page's transport. */
export function installScriptedNative(): ScriptedNative {
  const native = new ScriptedNative({}, "null");
  setTransport(native);
  return native;
}

export function driverStatus(change: Partial<DriverStatus> = {}): DriverStatus {
  return {
    vigem_installed: false,
    hidhide_installed: false,
    vjoy_installed: false,
    vjoy_device_configured: false,
    vigem_version: null,
    hidhide_version: null,
    vjoy_version: null,
    ...change,
  };
}

export const rejectWith = (error: unknown) => () => Promise.reject(error);

/** Matches what a command's rejection with `value` becomes: the CommandError the bridge makes of it. */
export const refusal = (value: unknown) => expect.objectContaining({ name: "CommandError", value });
