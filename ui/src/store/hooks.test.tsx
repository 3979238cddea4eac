import { act, renderHook, waitFor } from "@testing-library/react";
import { refusal } from "../testing/scriptedNative";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../lib/ipc";
import { useDriverDetail, useDriverList, useSessionActions, useSessionDetails, useSessionList, useSessionStats } from "./hooks";
import type { SessionFilter } from "./types";

// Every call waits until the test answers it, so replies can arrive in any order.
interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}
let calls: Call[];

beforeEach(() => {
  calls = [];
  setTransport({
    invoke: (cmd, args) =>
      new Promise((resolve, reject) =>
        calls.push({ command: cmd.replace("plugin:session-store|", ""), args: args as Record<string, unknown>, resolve, reject }),
      ),
    listen() {},
    unlisten() {},
  });
});
afterEach(() => setTransport(null));

const pending = (command: string) => calls.filter((c) => c.command === command);
const last = (command: string) => pending(command).at(-1)!;
async function answer(call: Call, value: unknown) {
  await act(async () => call.resolve(value));
}
async function fail(call: Call, error: unknown) {
  await act(async () => call.reject(error));
}
const rows = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ id: `s${from + i}` }));
const ids = (data: { id: string }[]) => data.map((r) => r.id);

describe("paged lists", () => {
  it("pages by limit and offset; a full page keeps hasMore, an empty one ends it; loadMore waits for the load in flight", async () => {
    const { result } = renderHook(() => useSessionList({ simulator: "acc" }, { pageSize: 2 }));
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].args).toEqual({ filter: { simulator: "acc", limit: 2, offset: 0 } });
    expect(result.current.loading).toBe(true);
    await act(() => result.current.loadMore()); // ignored: the first page is in flight
    expect(calls).toHaveLength(1);

    await answer(calls[0], rows(0, 2));
    expect(result.current).toMatchObject({ loading: false, hasMore: true, total: 2, error: null });
    act(() => void result.current.loadMore());
    expect(calls[1].args).toEqual({ filter: { simulator: "acc", limit: 2, offset: 2 } });
    await answer(calls[1], []);
    expect(result.current).toMatchObject({ hasMore: false, total: 2 });
    expect(ids(result.current.data)).toEqual(["s0", "s1"]);
  });

  it("a failed load keeps the rows and shows the fixed text; refresh clears it and loads again", async () => {
    const { result } = renderHook(() => useDriverList({ sortBy: "name", sortDesc: false }, { pageSize: 2 }));
    await waitFor(() => expect(calls).toHaveLength(1));
    await answer(calls[0], rows(0, 2));
    act(() => void result.current.loadMore());
    await fail(calls[1], "Database error: disk I/O error");
    expect(result.current.error).toBe("Failed to load drivers");
    expect(ids(result.current.data)).toEqual(["s0", "s1"]);

    act(() => result.current.refresh());
    expect(result.current).toMatchObject({ data: [], error: null, loading: true, total: 0 });
    expect(calls[2].args).toEqual({ filter: { sortBy: "name", sortDesc: false, limit: 2, offset: 0 } });
    await fail(calls[2], new Error("reply was not JSON"));
    expect(result.current.error).toBe("reply was not JSON");
  });

  it("a new filter drops the rows shown and the old filter's late reply", async () => {
    const { result, rerender } = renderHook(({ filter }: { filter: SessionFilter }) => useSessionList(filter, { pageSize: 2 }), {
      initialProps: { filter: { archivedOnly: false } },
    });
    await waitFor(() => expect(calls).toHaveLength(1));
    await answer(calls[0], rows(0, 2));
    act(() => void result.current.loadMore()); // page two of the old filter, still in flight

    rerender({ filter: { archivedOnly: true } });
    expect(result.current.data).toEqual([]);
    expect(calls[2].args).toEqual({ filter: { archivedOnly: true, limit: 2, offset: 0 } });
    await answer(calls[1], rows(2, 2)); // the old filter's page arrives late
    expect(result.current.data).toEqual([]);
    await answer(calls[2], rows(10, 1));
    expect(ids(result.current.data)).toEqual(["s10"]);
    expect(result.current).toMatchObject({ total: 1, hasMore: false });

    // The same filter written anew is no change.
    rerender({ filter: { archivedOnly: true } });
    expect(calls).toHaveLength(3);
  });

  it("a refresh racing a load never appends the old reply", async () => {
    const { result } = renderHook(() => useSessionList({}, { pageSize: 2 }));
    await waitFor(() => expect(calls).toHaveLength(1));
    await answer(calls[0], rows(0, 2));
    act(() => void result.current.loadMore());
    act(() => result.current.refresh());
    await answer(calls[2], rows(0, 2));
    await answer(calls[1], rows(2, 2));
    expect(ids(result.current.data)).toEqual(["s0", "s1"]);
    act(() => void result.current.loadMore());
    expect(calls[3].args).toEqual({ filter: { limit: 2, offset: 2 } });
  });

  it("without initialLoad nothing loads until asked", async () => {
    const { result } = renderHook(() => useSessionList({}, { initialLoad: false }));
    expect(calls).toHaveLength(0);
    act(() => void result.current.loadMore());
    expect(calls[0].args).toEqual({ filter: { limit: 20, offset: 0 } });
  });
});

describe("useDriverDetail", () => {
  it("makes no call without an id", () => {
    const { result } = renderHook(() => useDriverDetail(null));
    expect(calls).toHaveLength(0);
    expect(result.current).toMatchObject({ driver: null, incidents: [], loading: false });
  });

  it("reads driver and incidents together, drops a reply for an id no longer shown, and writes tags and incidents", async () => {
    const { result, rerender } = renderHook(({ id }) => useDriverDetail(id), { initialProps: { id: "d1" } });
    await waitFor(() => expect(calls).toHaveLength(2));
    rerender({ id: "d2" });
    await answer(pending("driver_get")[0], { id: "d1" });
    await answer(pending("incident_list_by_driver")[0], []);
    expect(result.current.driver).toBeNull();
    expect(result.current.loading).toBe(true);
    await answer(last("driver_get"), { id: "d2", tag: "unknown" });
    await answer(last("incident_list_by_driver"), [{ id: "i1" }]);
    expect(result.current).toMatchObject({ driver: { id: "d2" }, incidents: [{ id: "i1" }], loading: false, error: null });

    let done: Promise<void>;
    act(() => void (done = result.current.updateTag("dirty")));
    expect(last("driver_update_tag").args).toEqual({ driverId: "d2", tag: "dirty" });
    await answer(last("driver_update_tag"), null);
    await answer(last("driver_get"), { id: "d2", tag: "dirty" });
    await act(() => done);
    expect(result.current.driver).toMatchObject({ tag: "dirty" });

    act(() => void (done = result.current.addIncident("s1", "major", true, { lapNumber: 4 })));
    expect(last("incident_add").args.incident).toMatchObject({ sessionId: "s1", driverId: "d2", severity: "major", theirFault: true, lapNumber: 4 });
    await answer(last("incident_add"), "i2");
    await answer(last("incident_list_by_driver"), [{ id: "i2" }, { id: "i1" }]);
    await act(() => done);
    expect(result.current.incidents).toHaveLength(2);
  });

  it("shows the fixed text when either read fails", async () => {
    const { result } = renderHook(() => useDriverDetail("d1"));
    await waitFor(() => expect(calls).toHaveLength(2));
    await fail(pending("incident_list_by_driver")[0], "Store not initialized");
    expect(result.current).toMatchObject({ error: "Failed to load driver", loading: false });
  });
});

describe("useSessionDetails", () => {
  it("shows laps in lap order, drivers in the store's order, and drops another session's reply", async () => {
    const { result, rerender } = renderHook(({ id }) => useSessionDetails(id), { initialProps: { id: "a" as string | null } });
    await waitFor(() => expect(calls).toHaveLength(2));
    rerender({ id: "b" });
    await answer(last("session_get_laps"), [{ lapNumber: 3 }, { lapNumber: 1 }, { lapNumber: 2 }]);
    await answer(last("session_get_drivers"), [{ id: "x" }, { id: "w" }]);
    await answer(pending("session_get_laps")[0], [{ lapNumber: 9 }]);
    await answer(pending("session_get_drivers")[0], []);
    expect(result.current.laps.map((l) => l.lapNumber)).toEqual([1, 2, 3]);
    expect(ids(result.current.drivers)).toEqual(["x", "w"]);
    expect(result.current.loading).toBe(false);

    act(() => result.current.refresh());
    await fail(last("session_get_laps"), "Database error: locked");
    expect(result.current).toMatchObject({ error: "Failed to load session details", loading: false });

    rerender({ id: null });
    expect(result.current).toMatchObject({ laps: [], drivers: [] });
  });
});

describe("useSessionStats", () => {
  it("loads the period's statistics, again when it changes, with the fixed failure text", async () => {
    const { result, rerender } = renderHook(({ days }) => useSessionStats(days), { initialProps: { days: undefined as number | undefined } });
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].args).toEqual({ days: 30 });
    await answer(calls[0], { totalSessions: 4 });
    expect(result.current).toMatchObject({ stats: { totalSessions: 4 }, loading: false });
    rerender({ days: 7 });
    expect(last("session_get_stats").args).toEqual({ days: 7 });
    await fail(last("session_get_stats"), "Database error: no such table");
    expect(result.current).toMatchObject({ error: "Failed to load stats", loading: false });
  });
});

describe("useSessionActions", () => {
  it("returns the replies, and on failure sets the action's text and still rejects", async () => {
    const { result } = renderHook(() => useSessionActions());
    let deleted: Promise<number>;
    act(() => void (deleted = result.current.deleteSessions(["a", "b"])));
    expect(result.current.loading).toBe(true);
    await answer(last("session_delete_many"), 2);
    await expect(act(() => deleted)).resolves.toBe(2);
    expect(result.current.loading).toBe(false);

    let archived: Promise<unknown>;
    act(() => void (archived = result.current.archiveSession("a").catch((e: unknown) => ({ rejected: e }))));
    await fail(last("session_archive"), "Session not found: a");
    await expect(archived!).resolves.toEqual({ rejected: refusal("Session not found: a") });
    expect(result.current).toMatchObject({ error: "Failed to archive session", loading: false });

    let exported: Promise<string>;
    act(() => void (exported = result.current.exportData()));
    expect(result.current.error).toBeNull();
    await answer(last("session_export"), '{\n  "version": "1.0"\n}');
    await expect(act(() => exported)).resolves.toContain('"version"');
  });
});
