// A run's calls end with it: none is made once the run ended, and a reply that arrives after the
// end rejects with RUN_ENDED, whatever it was.

import { describe, expect, it } from "vitest";
import type { TrackerEnv } from "./env";
import { otherwise, RUN_ENDED, TrackingRun } from "./run";

// A bridge whose session read waits until the test answers it.
function setUp() {
  const calls: string[] = [];
  let settle!: (reply: { value: unknown } | { failure: unknown }) => void;
  const env = {
    bridge: {
      getSession: () => {
        calls.push("getSession");
        return new Promise((resolve, reject) => {
          settle = (reply) => ("value" in reply ? resolve(reply.value) : reject(reply.failure));
        });
      },
    },
    store: {},
  } as unknown as TrackerEnv;
  return { env, calls, run: new TrackingRun(env), settle: (reply: { value: unknown } | { failure: unknown }) => settle(reply) };
}

describe("a run's calls", () => {
  it.each([
    ["an answer that arrives while the run lasts", { value: "Spa" }, false, "Spa"],
    ["a failure that arrives while the run lasts", { failure: "no session" }, false, "no session"],
    ["no answer that arrives after the end", { value: "Spa" }, true, RUN_ENDED],
    ["no failure that arrives after the end", { failure: "no session" }, true, RUN_ENDED],
  ] as const)("carry %s", async (_, reply, endFirst, outcome) => {
    const t = setUp();
    const call = t.run.bridge.getSession().then(
      (value) => value,
      (error: unknown) => error,
    );
    await Promise.resolve();
    if (endFirst) t.run.end();
    t.settle(reply);
    expect(await call).toBe(outcome);
    expect(t.calls).toEqual(["getSession"]);
  });

  it("are not made once the run ended, and reach the operation the env holds at the call", async () => {
    const t = setUp();
    t.env.bridge.getSession = async () => (t.calls.push("replaced"), { sessionType: "race" }) as never;
    await expect(t.run.bridge.getSession()).resolves.toEqual({ sessionType: "race" });
    t.run.end();
    await expect(t.run.bridge.getSession()).rejects.toBe(RUN_ENDED);
    expect(t.calls).toEqual(["replaced"]);
  });

  it("let the end through a handler that stands in for a failure", async () => {
    const standIn = otherwise(() => "stood in");
    expect(standIn("no session")).toBe("stood in");
    expect(() => standIn(RUN_ENDED)).toThrow();
  });

  it("await work done through the run to its end, then give the run's end", async () => {
    const t = setUp();
    let done = false;
    let finish!: () => void;
    const work = new Promise<void>((resolve) => (finish = resolve)).then(() => void (done = true));
    const awaited = t.run.through(work).catch((error: unknown) => error);
    t.run.end();
    finish();
    expect(await awaited).toBe(RUN_ENDED);
    expect(done).toBe(true);
  });
});
