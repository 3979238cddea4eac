// A tick's first calls through the real clients: what reaches the native side, and when.

import { afterEach, describe, expect, it } from "vitest";
import { setTransport, type Json, type WireCall } from "../../lib/ipc";
import { SessionTracker, defaultTrackerEnv } from "../tracker";

const NOT_CONNECTED = { type: "notConnected", message: "No active connection" };

// The native side with no simulator running: each message is recorded, each call answered.
function nativeSide() {
  const messages: string[][] = [];
  const answer = (cmd: string): { ok?: Json; error?: Json } => {
    if (cmd.endsWith("|session_tracking_claim")) return { ok: { granted: true, ttlMs: 5000 } };
    if (cmd.endsWith("|auto_connect")) return { ok: { simulator: "iRacing", detected: false, connected: false, adapter: "iRacing" } };
    if (cmd.endsWith("|get_available_sims")) return { ok: [] };
    if (cmd.endsWith("|session_list")) return { ok: [] };
    if (cmd.endsWith("|session_store_init")) return { ok: true };
    return { error: NOT_CONNECTED };
  };
  setTransport({
    invoke: async (cmd) => {
      messages.push([cmd]);
      const { ok, error } = answer(cmd);
      if (error) throw error;
      return ok;
    },
    invokeInOrder: async (calls: WireCall[]) => (messages.push(calls.map((c) => c.cmd)), calls.map((c) => answer(c.cmd))),
    listen() {},
    unlisten() {},
  });
  return messages;
}

const bridge = (name: string) => `plugin:sim-bridge|${name}`;
const READS = ["get_available_sims", "get_session", "get_telemetry", "get_player", "get_extras"].map(bridge);

afterEach(() => setTransport(null));

describe("a tick's first calls", () => {
  it("go to the native side as one message, the auto-connect among them when it is due", async () => {
    const messages = nativeSide();
    let elapsed = 0;
    const tracker = new SessionTracker({ ...defaultTrackerEnv(), monotonic: () => elapsed, warn: () => {} }, () => {});
    tracker.start();
    await tracker.tick();
    const claim = "plugin:session-store|session_tracking_claim";
    expect(messages).toContainEqual([claim, bridge("auto_connect"), ...READS]);
    for (const seconds of [1, 2, 3, 4]) {
      messages.length = 0;
      elapsed += 1000;
      await tracker.tick();
      // The auto-connect keeps its spacing: the next is due five seconds after the first.
      expect(messages, `${seconds + 1} s`).toEqual([[claim, ...READS]]);
    }
    messages.length = 0;
    elapsed += 1000;
    await tracker.tick();
    expect(messages).toEqual([[claim, bridge("auto_connect"), ...READS]]);
    await tracker.stop();
  });

  it("are made no more once tracking stops, and their late answers change nothing", async () => {
    const messages = nativeSide();
    let release!: () => void;
    const held = new Promise<void>((done) => (release = done));
    setTransport({
      invoke: async () => null,
      invokeInOrder: async (calls) => (messages.push(calls.map((c) => c.cmd)), await held, calls.map(() => ({ ok: null }))),
      listen() {},
      unlisten() {},
    });
    const tracker = new SessionTracker({ ...defaultTrackerEnv(), warn: () => {} }, () => {});
    tracker.start();
    const ticking = tracker.tick();
    await expect.poll(() => messages.length).toBe(1);
    const stopping = tracker.stop();
    release();
    await ticking;
    await stopping;
    expect(messages).toHaveLength(1);
    expect(tracker.current.liveStatus.state).toBe("idle");
  });
});
