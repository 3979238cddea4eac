// The native polling task as the page knows it. The native side runs one per start_polling_vjoy
// call, so the page starts one only when none runs (the running one reads whichever device is
// open), and before the next sequence goes on it waits for the task it stopped to say
// "device-disconnected".

import * as native from "../../lib/native";
import { warn } from "./tray";

// A polling task notices a closed device within one pass (a read of 16 ms, a pause of at most
// 100 ms); its "device-disconnected" is awaited this long before the sequence goes on.
export const POLLING_END_WAIT_MS = 1_000;
// At start, how long an earlier page load's polling task is given to end.
export const LEFTOVER_END_WAIT_MS = 250;

export class PollingTask {
  /** A task we started has not said "device-disconnected" yet. */
  running = false;
  private endWaiters: (() => void)[] = [];

  /** Resolves at the next "device-disconnected", or after `limit` ms. */
  ended(limit: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.endWaiters = this.endWaiters.filter((waiter) => waiter !== done);
        resolve();
      };
      const timer = setTimeout(done, limit);
      this.endWaiters.push(done);
    });
  }

  /** At "device-disconnected": the task has ended. */
  onEnded() {
    this.running = false;
    const waiters = this.endWaiters;
    this.endWaiters = [];
    waiters.forEach((done) => done());
  }

  // The native side outlives the page: after a reload a polling task of the old page may still
  // run and the vJoy device may still be held.
  async stopLeftovers() {
    const ended = this.ended(LEFTOVER_END_WAIT_MS);
    await native.stopPolling().catch(warn("[App] Stop polling failed:"));
    await native.vjoyDisconnect().catch(warn("[App] vJoy release failed:"));
    await ended;
    this.running = false;
  }
}
