import { act, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultTrackerEnv, type TrackerEnv } from "./tracker";
import type { ConnectionStatus } from "./types";
import { useSimSessionTracking } from "./useSimSessionTracking";

const status: ConnectionStatus = { simulator: "iRacing", detected: true, connected: true, adapter: "iRacing" };

function env() {
  const calls: string[] = [];
  const ended: string[] = [];
  let sessions = 0;
  const reply =
    <T,>(name: string, value: T) =>
    async () => (calls.push(name), value);
  const e: TrackerEnv = {
    bridge: {
      autoConnect: reply("auto_connect", status),
      getAvailableSims: reply("get_available_sims", [status]),
      getSession: reply("get_session", {
        sessionType: "practice",
        track: { name: "Spa", displayName: "Spa", length: 7004 },
        lapsCompleted: 0,
        isActive: true,
      }),
      getTelemetry: reply("get_telemetry", { lap: 1, lapTime: 3, fuelLiters: 20, onPitRoad: false, inPits: false }),
      getPlayer: reply("get_player", {
        id: "1",
        name: "Anna",
        carIdx: 1,
        car: { name: "MX-5", isPaceCar: false },
        isPlayer: true,
        isSpectator: false,
        isAi: false,
      }),
      getStandings: reply("get_standings", { drivers: [], standings: [] }),
      getExtras: reply("get_extras", { sim: "iRacing" }),
    },
    store: {
      initStore: reply("session_store_init", true),
      startSession: async (s) => (calls.push("session_start"), sessions++, s.id),
      endSession: async (id) => void ended.push(id),
      addLap: async (l) => l.id,
      findDriverByName: async () => null,
      upsertDriver: async (d) => d.id,
      addSessionDrivers: async () => {},
      setFinishPositions: async () => {},
      listSessions: async () => [],
      getLaps: async () => [],
      getSessionDrivers: async () => [],
      claimTracking: async () => ({ granted: true, ttlMs: 5000 }),
      releaseTracking: async () => void calls.push("session_tracking_release"),
    },
    now: () => Date.now(),
    monotonic: () => performance.now(),
    notify: () => {},
    warn: () => {},
  };
  return { env: e, calls, ended, sessions: () => sessions };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("useSimSessionTracking", () => {
  it("ticks at once and then every second; turning it off ends the session and shows idle", async () => {
    const e = env();
    const { result, rerender } = renderHook(({ enabled }) => useSimSessionTracking(enabled, e.env), {
      initialProps: { enabled: true },
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(e.calls.filter((c) => c === "get_session")).toHaveLength(1);
    expect(result.current).toMatchObject({ isInSim: true, currentSimulator: "iRacing", liveStatus: { state: "connected", trackName: "Spa" } });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(e.calls.filter((c) => c === "get_session")).toHaveLength(4);
    expect(e.sessions()).toBe(1);

    rerender({ enabled: false });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(e.ended).toHaveLength(1);
    expect(result.current).toMatchObject({ isInSim: false, currentSimulator: null, liveStatus: { state: "idle", trackName: null } });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(e.calls.filter((c) => c === "get_session")).toHaveLength(4);
  });

  it("endActiveSession ends the session being recorded and records nothing more", async () => {
    const e = env();
    const { result } = renderHook(() => useSimSessionTracking(true, e.env));
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(e.sessions()).toBe(1);
    await act(() => result.current.endActiveSession());
    expect(e.ended).toHaveLength(1);
    const reads = e.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(e.calls.length).toBe(reads);
    expect(e.sessions()).toBe(1);
    // A factory reset that stopped after this resumes the recording: the still-driving simulator
    // is recorded again, as a new session.
    act(() => result.current.resumeTracking());
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(e.calls.length).toBeGreaterThan(reads);
    expect(e.sessions()).toBe(2);
  });

  describe("while the window is hidden", () => {
    let hidden = true;
    beforeEach(() => {
      hidden = true;
      Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    });
    afterEach(() => {
      delete (document as { hidden?: boolean }).hidden;
    });

    it("with no simulator, ticks every 2.5 s and auto-connects every 5 s; shown, at once and then every second", async () => {
      const e = env();
      const none: ConnectionStatus = { simulator: "unknown", detected: false, connected: false, adapter: "" };
      e.env.bridge.autoConnect = async () => (e.calls.push("auto_connect"), none);
      e.env.bridge.getAvailableSims = async () => (e.calls.push("get_available_sims"), []);
      e.env.bridge.getSession = async () => {
        e.calls.push("get_session");
        throw { type: "notConnected", message: "No active connection" };
      };
      const count = (name: string) => e.calls.filter((c) => c === name).length;
      renderHook(() => useSimSessionTracking(true, e.env));
      await act(() => vi.advanceTimersByTimeAsync(10_000));
      expect([count("get_available_sims"), count("auto_connect")]).toEqual([5, 3]);

      hidden = false;
      document.dispatchEvent(new Event("visibilitychange"));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(count("get_available_sims")).toBe(6);
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(count("get_available_sims")).toBe(9);
    });

    it("with a simulator connected, records every second", async () => {
      const e = env();
      renderHook(() => useSimSessionTracking(true, e.env));
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(e.calls.filter((c) => c === "get_session")).toHaveLength(4);
      expect(e.sessions()).toBe(1);
    });
  });

  it("a page that goes away gives the recording lease up at once", async () => {
    const e = env();
    renderHook(() => useSimSessionTracking(true, e.env));
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(e.calls).not.toContain("session_tracking_release");
    window.dispatchEvent(new Event("pagehide"));
    expect(e.calls.filter((c) => c === "session_tracking_release")).toHaveLength(1);
  });

  it("under StrictMode's double start records one session", async () => {
    const e = env();
    renderHook(() => useSimSessionTracking(true, e.env), { wrapper: StrictMode });
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(e.sessions()).toBe(1);
    expect(e.ended).toEqual([]);
  });
});

describe("desktop notifications", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["granted", 1],
    ["default", 0],
    ["denied", 0],
  ])("with permission %s, %i shown; permission is never asked", (permission, shown) => {
    const made: Array<[string, NotificationOptions | undefined]> = [];
    const requestPermission = vi.fn();
    vi.stubGlobal(
      "Notification",
      Object.assign(
        function Notification(title: string, options?: NotificationOptions) {
          made.push([title, options]);
        },
        { permission, requestPermission },
      ),
    );
    defaultTrackerEnv().notify("Tagged driver spotted: Bert", "DIRTY driver is in this iRacing session.");
    expect(made).toHaveLength(shown);
    if (shown) expect(made[0]).toEqual(["Tagged driver spotted: Bert", { body: "DIRTY driver is in this iRacing session." }]);
    expect(requestPermission).not.toHaveBeenCalled();
  });
});
