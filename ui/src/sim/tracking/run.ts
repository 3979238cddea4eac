// One run of session tracking, from start() to stop(), and the calls it makes.
//
// A tick awaits the bridge and the store many times over, and tracking may be turned off (and on
// again) during any of those waits. A run's calls end with the run: once its signal is aborted,
// a call is not made, and a reply that arrives afterwards, success or failure, rejects with
// RUN_ENDED instead. So no step after an await ever acts for a run that is over, and no step
// needs to ask: the end travels up to the tick like any failure, past the handlers that stand a
// value in for a failed call (they let it through with `otherwise`).

import type { CallRequest } from "../../lib/ipc";
import { BRIDGE_OPERATIONS, STORE_OPERATIONS, type BridgeOps, type StoreOps, type TrackerEnv } from "./env";

/** What a run's calls reject with once the run has ended. */
export const RUN_ENDED = Symbol("the tracking run ended");

export class TrackingRun {
  private readonly controller = new AbortController();
  /** The bridge's and the store's operations, ending with the run. */
  readonly bridge: BridgeOps;
  readonly store: StoreOps;

  constructor(env: TrackerEnv) {
    const { signal } = this.controller;
    // Looked up at each call, so that an operation replaced meanwhile is the one called.
    this.bridge = endingWith(signal, () => env.bridge, BRIDGE_OPERATIONS);
    this.store = endingWith(signal, () => env.store, STORE_OPERATIONS);
  }

  get ended(): boolean {
    return this.controller.signal.aborted;
  }

  end() {
    this.controller.abort(RUN_ENDED);
  }

  /**
   * Awaits work that is done whether or not the run ends meanwhile, since nobody else would do
   * it (ending a session the tracker has let go of); then the run's end goes on up, as from a
   * call of the run.
   */
  async through<T>(work: Promise<T>): Promise<T> {
    const value = await work;
    if (this.ended) throw RUN_ENDED;
    return value;
  }
}

function endingWith<Ops, K extends keyof Ops>(signal: AbortSignal, ops: () => Ops, names: readonly K[]): Pick<Ops, K> {
  const ended = () => {
    if (signal.aborted) throw RUN_ENDED;
  };
  const bound = {} as Pick<Ops, K>;
  for (const name of names) {
    const call = async (...args: unknown[]) => {
      ended();
      const op = ops()[name] as unknown as (...args: unknown[]) => Promise<unknown>;
      return op(...args).then(
        (value) => {
          ended();
          return value;
        },
        (error: unknown) => {
          ended();
          throw error;
        },
      );
    };
    // Says which call the operation makes, where the operation itself says so, so that a run's
    // calls can go as one sequence (see ahead.ts).
    const request = (...args: unknown[]) => (ops()[name] as { request?: (...args: unknown[]) => CallRequest }).request?.(...args);
    bound[name] = Object.assign(call, { request }) as unknown as Ops[K];
  }
  return bound;
}

/** Lets the end of the run go on up from a handler of a failed call: it is no failure of the call. */
export function throwIfRunEnded(error: unknown) {
  if (error === RUN_ENDED) throw error;
}

/** A handler that stands `fallback` in for a failed call, and lets the end of the run go on up. */
export const otherwise =
  <T>(fallback: (error: unknown) => T) =>
  (error: unknown): T => {
    throwIfRunEnded(error);
    return fallback(error);
  };

/** For a step that has nothing left to do once its run ended: the end stops it quietly. */
export function ignoreRunEnd(error: unknown) {
  if (error !== RUN_ENDED) throw error;
}
