// What session tracking is given: the bridge's and the store's operations it calls, its clocks,
// notifications and warnings. The program hands in the real ones; tests hand in scripted ones.

import type { CallRequest } from "../../lib/ipc";
import * as bridgeClient from "../bridge";
import * as storeClient from "../../store/client";
import type { KeptStorage } from "./writes";

/** Every operation tracking calls, by its name in the bridge's and the store's clients. */
export const BRIDGE_OPERATIONS = ["autoConnect", "getAvailableSims", "getSession", "getTelemetry", "getPlayer", "getStandings", "getExtras"] as const;

export const STORE_OPERATIONS = [
  "initStore",
  "startSession",
  "endSession",
  "addLap",
  "findDriverByName",
  "upsertDriver",
  "addSessionDrivers",
  "setFinishPositions",
  "getSessionDrivers",
  "listSessions",
  "getLaps",
  "claimTracking",
  "releaseTracking",
] as const;

// An operation may say which native call it makes (the clients' do; scripted ones need not).
type Operation<F> = F extends (...args: infer A) => infer R ? ((...args: A) => R) & { request?: (...args: A) => CallRequest } : F;
type Operations<M, K extends keyof M> = { -readonly [P in K]: Operation<M[P]> };

export type BridgeOps = Operations<typeof bridgeClient, (typeof BRIDGE_OPERATIONS)[number]>;
export type StoreOps = Operations<typeof storeClient, (typeof STORE_OPERATIONS)[number]>;

export interface TrackerEnv {
  bridge: BridgeOps;
  store: StoreOps;
  /**
   * Milliseconds since the epoch, as the store's times are: what is written is stamped by it, and
   * a session left open is aged by it against its stored times. It can step (a time server's
   * correction, the user setting the time), so nothing is timed on it.
   */
  now(): number;
  /**
   * Milliseconds on a clock that never steps: every duration, spacing and time-out of tracking
   * (the lease's time to live, the auto-connect and standings spacing, a lap's wait for its time).
   */
  monotonic(): number;
  /** Where writes the store did not take wait across a reload of the page; none: only while it runs. */
  storage?: KeptStorage;
  /** Shows a desktop notification when the user already allowed them; never asks. */
  notify(title: string, body: string): void;
  warn(...args: unknown[]): void;
}

/** What tracking's warnings start with. */
export const TAG = "[SimSessionTracking]";

export const defaultTrackerEnv = (): TrackerEnv => ({
  bridge: bridgeClient,
  store: storeClient,
  now: () => Date.now(),
  monotonic: () => performance.now(),
  storage: typeof localStorage === "undefined" ? undefined : localStorage,
  notify: (title, body) => {
    try {
      if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(title, { body });
    } catch {
      // A notification that cannot be shown is only a missed hint.
    }
  },
  warn: (...args) => console.warn(...args),
});
