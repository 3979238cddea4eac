// A scripted native side for the screens' unit tests: it records every command in order and
// answers each by its name. Unscripted commands answer null, as most native commands do.

import { useTransport } from "../lib/ipc";
import type { DriverStatus } from "../lib/types";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeNative {
  /** Command names in call order. */
  readonly calls: string[];
  readonly args: [string, Record<string, unknown>][];
  /** Replaces the answer of one command; a thrown value or a rejected promise rejects the call. */
  answer(command: string, answer: Answer): void;
  /** Holds the next calls of `command` until `release` is called with their answer. */
  hold(command: string): { release(value?: unknown): void; fail(error: unknown): void; readonly waiting: number };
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

export function installFakeNative(): FakeNative {
  const answers = new Map<string, Answer>();
  const calls: string[] = [];
  const args: [string, Record<string, unknown>][] = [];
  useTransport({
    invoke: async (cmd, a) => {
      calls.push(cmd);
      args.push([cmd, a as Record<string, unknown>]);
      const answer = answers.get(cmd);
      return answer ? answer(a as Record<string, unknown>) : null;
    },
    listen() {},
    unlisten() {},
  });
  return {
    calls,
    args,
    answer: (command, answer) => void answers.set(command, answer),
    hold(command) {
      const pending: { ok: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
      answers.set(command, () => new Promise((ok, fail) => pending.push({ ok, fail })));
      return {
        release: (value = null) => pending.shift()?.ok(value),
        fail: (error) => pending.shift()?.fail(error),
        get waiting() {
          return pending.length;
        },
      };
    },
  };
}

export const rejectWith = (error: unknown) => () => Promise.reject(error);
