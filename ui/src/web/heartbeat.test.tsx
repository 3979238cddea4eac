import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../lib/ipc";
import type { PartnerConfig } from "../lib/storage";
import { ScriptedNative } from "../testing/scriptedNative";
import { addCommunity } from "./communities";
import { installFakeWebService, type FakeWebService } from "./fakeWebService";
import { HEARTBEAT_INTERVAL_MS, useCommunityHeartbeat } from "./heartbeat";

let service: FakeWebService;
const beats = () => service.of("community.heartbeat").map((r) => r.input);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
  localStorage.clear();
  setTransport(new ScriptedNative({ get_machine_id: () => "hw-1" }));
  service = installFakeWebService({ "community.heartbeat": () => null });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setTransport(null);
});

const run = (config: PartnerConfig | undefined, isInSim = false) =>
  renderHook(({ c, s }) => useCommunityHeartbeat(c, s), { initialProps: { c: config, s: isInSim } });

describe("community heartbeat", () => {
  it("sends at once and every minute, and at once again with the new status", async () => {
    addCommunity({ communityId: "c1", communityName: "Acme", displayName: "Ana" });
    const hook = run(undefined);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(beats()).toEqual([{ communityId: "c1", hardwareId: "hw-1", status: "online", currentSim: null }]);
    await act(() => vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS));
    expect(beats()).toHaveLength(2);
    hook.rerender({ c: undefined, s: true });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(beats()).toHaveLength(3);
    expect(beats()[2]).toMatchObject({ status: "in_sim" });
    hook.unmount();
    await act(() => vi.advanceTimersByTimeAsync(3 * HEARTBEAT_INTERVAL_MS));
    expect(beats()).toHaveLength(3);
  });

  it.each([
    ["no joined community", undefined, false],
    ["a partner configuration without communityEnabled", {}, true],
    ["a partner configuration that turns it off", { communityEnabled: false }, true],
  ])("sends nothing with %s", async (_, config, joined) => {
    if (joined) addCommunity({ communityId: "c1", communityName: "Acme", displayName: "Ana" });
    run(config as PartnerConfig | undefined);
    await act(() => vi.advanceTimersByTimeAsync(2 * HEARTBEAT_INTERVAL_MS));
    expect(service.requests).toHaveLength(0);
  });

  it("a failing heartbeat is silent and the next one is still sent", async () => {
    addCommunity({ communityId: "c1", communityName: "Acme", displayName: "Ana" });
    service.route("community.heartbeat", () => new Response("down", { status: 503 }));
    run({ communityEnabled: true });
    await act(() => vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS));
    expect(beats()).toHaveLength(2);
  });
});
