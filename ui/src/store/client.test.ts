import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../lib/ipc";
import * as store from "./client";
import type { Driver, DrivingSession, Incident, LapRecord, SessionDriver } from "./types";

let sent: [string, unknown][];

beforeEach(() => {
  sent = [];
  setTransport({
    invoke: async (cmd, args) => {
      sent.push([cmd, args]);
      return "reply";
    },
    listen() {},
    unlisten() {},
  });
});
afterEach(() => setTransport(null));

const session = { id: "s1" } as DrivingSession;
const lap = { id: "l1" } as LapRecord;
const driver = { id: "d1" } as Driver;
const rows = [{ id: "r1" }] as SessionDriver[];
const incident = { id: "i1" } as Incident;

describe("store operations", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["init", () => store.initStore(), "session_store_init", {}],
    ["start", () => store.startSession(session), "session_start", { session }],
    ["end now", () => store.endSession("s1"), "session_end", { sessionId: "s1" }],
    ["end at a time", () => store.endSession("s1", "2024-05-01T10:00:00.000Z"), "session_end", { sessionId: "s1", endedAt: "2024-05-01T10:00:00.000Z" }],
    ["list, no filter", () => store.listSessions(), "session_list", { filter: {} }],
    ["list", () => store.listSessions({ simulator: "acc", limit: 20 }), "session_list", { filter: { simulator: "acc", limit: 20 } }],
    ["add lap", () => store.addLap(lap), "session_add_lap", { lap }],
    ["laps", () => store.getLaps("s1"), "session_get_laps", { sessionId: "s1" }],
    ["stats, default period", () => store.getStats(), "session_get_stats", { days: 30 }],
    ["stats", () => store.getStats(7), "session_get_stats", { days: 7 }],
    ["archive", () => store.archiveSession("s1"), "session_archive", { sessionId: "s1" }],
    ["unarchive", () => store.unarchiveSession("s1"), "session_unarchive", { sessionId: "s1" }],
    ["delete", () => store.deleteSession("s1"), "session_delete", { sessionId: "s1" }],
    ["delete many", () => store.deleteSessions(["a", "b"]), "session_delete_many", { sessionIds: ["a", "b"] }],
    ["clear all", () => store.clearAllSessions(), "session_clear_all", {}],
    ["clear old", () => store.clearOldSessions(90), "session_clear_old", { keepDays: 90 }],
    ["export", () => store.exportSessions(), "session_export", {}],
    ["upsert driver", () => store.upsertDriver(driver), "driver_upsert", { driver }],
    ["get driver", () => store.getDriver("d1"), "driver_get", { driverId: "d1" }],
    ["find driver", () => store.findDriverByName("Anna", "iRacing"), "driver_find_by_name", { name: "Anna", simulator: "iRacing" }],
    // The store refuses a driver filter without sortDesc.
    ["drivers, no filter", () => store.listDrivers(), "driver_list", { filter: { sortDesc: false } }],
    ["drivers", () => store.listDrivers({ tag: "dirty", sortDesc: true }), "driver_list", { filter: { tag: "dirty", sortDesc: true } }],
    ["tag, notes kept", () => store.updateDriverTag("d1", "clean"), "driver_update_tag", { driverId: "d1", tag: "clean" }],
    ["tag, notes emptied", () => store.updateDriverTag("d1", "clean", ""), "driver_update_tag", { driverId: "d1", tag: "clean", notes: "" }],
    ["delete driver", () => store.deleteDriver("d1"), "driver_delete", { driverId: "d1" }],
    ["add drivers", () => store.addSessionDrivers(rows), "session_add_drivers", { sessionDrivers: rows }],
    ["session drivers", () => store.getSessionDrivers("s1"), "session_get_drivers", { sessionId: "s1" }],
    ["add incident", () => store.addIncident(incident), "incident_add", { incident }],
    ["incidents", () => store.listIncidentsByDriver("d1"), "incident_list_by_driver", { driverId: "d1" }],
    ["claim the tracking lease", () => store.claimTracking("page-1"), "session_tracking_claim", { holder: "page-1" }],
    ["give the tracking lease up", () => store.releaseTracking("page-1"), "session_tracking_release", { holder: "page-1" }],
  ])("%s sends %s", async (_, call, command, args) => {
    await expect(call()).resolves.toBe("reply");
    expect(sent).toEqual([[`plugin:session-store|${command}`, args]]);
  });

  it("passes a store failure on unchanged, inside the command's error", async () => {
    setTransport({ invoke: () => Promise.reject("Store not initialized"), listen() {}, unlisten() {} });
    await expect(store.listSessions()).rejects.toMatchObject({ name: "CommandError", value: "Store not initialized" });
  });
});
