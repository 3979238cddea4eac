// The lease as a page holds it: granted, renewed, given up.
import { describe, expect, it } from "vitest";
import { TrackingLease } from "./lease";

// A store that grants the lease to whoever asks, and records the releases.
function store() {
  const releases: string[] = [];
  return {
    releases,
    claimTracking: async () => ({ granted: true, ttlMs: 5000 }),
    releaseTracking: async (holder: string) => void releases.push(holder),
  };
}

describe("the tracking lease", () => {
  it("once given up, lets the page write no more until it is granted and recording again", async () => {
    let now = 1000;
    const s = store();
    const lease = new TrackingLease(() => now);
    expect(await lease.claim(s)).toBe(true);
    lease.recording = true;
    expect(await lease.stillHeld(s)).toBe(true);
    lease.release(s);
    expect(lease.recording).toBe(false);
    expect(s.releases).toEqual([lease.holder]);
    // The store would grant it again at once; the page must not take that for still holding it.
    now += 1;
    expect(await lease.stillHeld(s)).toBe(false);
    await expect(lease.ensure(s)).rejects.toBeDefined();
    // A second release sends nothing.
    lease.release(s);
    expect(s.releases).toHaveLength(1);
  });
});
