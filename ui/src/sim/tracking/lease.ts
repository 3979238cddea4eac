// The program's tracking lease. Every page client runs a tracker, but only the one that holds the
// lease records; it renews the lease on every tick, and the store grants it to one holder at a
// time for as long as its time to live.

import { newId } from "../../store/records";
import type { StoreOps } from "./env";
import { otherwise } from "./run";

/** Thrown by a write that finds the lease run out: another page records now. */
export const LEASE_LOST = Symbol("the tracking lease ran out");

type LeaseStore = Pick<StoreOps, "claimTracking" | "releaseTracking">;

export class TrackingLease {
  /** This page's own name for the lease, the same for every claim and release. */
  readonly holder = newId();
  /** Whether this page records: it was granted the lease and has not let it go since. */
  recording = false;
  /** Until when (by `monotonic`) the lease last granted lives. */
  private until = 0;

  /** `monotonic`: a clock that never steps, so that a wall clock set back cannot stretch the lease. */
  constructor(private readonly monotonic: () => number) {}

  /**
   * Claims or renews the lease; true when this page holds it now. A failed claim is no grant.
   * `asked`: when the claim was made, for one made ahead (the lease lives from then).
   */
  async claim(store: LeaseStore, asked = this.monotonic()): Promise<boolean> {
    const lease = await store.claimTracking(this.holder).catch(otherwise(() => null));
    if (lease?.granted !== true) return false;
    this.until = asked + (Number(lease.ttlMs) || 0);
    return true;
  }

  /**
   * Whether this page may write now: it holds the lease and its window has not passed. A
   * recording page whose window has passed (a slow tick, a bridge read that waited) claims it
   * again first: the lease may still be this page's.
   */
  async stillHeld(store: LeaseStore): Promise<boolean> {
    if (this.recording && this.monotonic() < this.until) return true;
    return this.recording && (await this.claim(store));
  }

  /** Before a write: the lease must still be this page's, else the write is not made. */
  async ensure(store: LeaseStore) {
    if (!(await this.stillHeld(store))) throw LEASE_LOST;
  }

  /** Gives the lease up at once, so another page records without waiting for it to run out. */
  release(store: LeaseStore) {
    if (!this.recording) return;
    this.recording = false;
    this.until = 0;
    store.releaseTracking(this.holder).catch(() => undefined);
  }
}
