import { afterEach, describe, expect, it } from "vitest";
import { CommandError, setTransport } from "../lib/ipc";
import * as bridge from "./bridge";
import type { BridgeSimulator, ConnectionStatus } from "./types";

afterEach(() => setTransport(null));

describe("bridge operations", () => {
  it("each calls its plug-in command with no arguments and hands the reply back", async () => {
    const sent: [string, unknown][] = [];
    setTransport({
      invoke: async (cmd, args) => {
        sent.push([cmd, args]);
        return { from: cmd };
      },
      listen() {},
      unlisten() {},
    });
    const operations = [
      [bridge.autoConnect, "auto_connect"],
      [bridge.getAvailableSims, "get_available_sims"],
      [bridge.getSession, "get_session"],
      [bridge.getTelemetry, "get_telemetry"],
      [bridge.getPlayer, "get_player"],
      [bridge.getStandings, "get_standings"],
      [bridge.getExtras, "get_extras"],
    ] as const;
    for (const [operation, command] of operations) await expect(operation()).resolves.toEqual({ from: `plugin:sim-bridge|${command}` });
    expect(sent).toEqual(operations.map(([, command]) => [`plugin:sim-bridge|${command}`, {}]));
  });

  it("a bridge error record rejects as the command's error holding it; its text is the fixed one, never the JSON", async () => {
    const record = { type: "notConnected", message: "No active connection" };
    setTransport({ invoke: () => Promise.reject(record), listen() {}, unlisten() {} });
    const failure = await bridge.getSession().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect((failure as CommandError).value).toBe(record);
    expect(bridge.bridgeFailureText(failure)).toBe("Unknown simulator bridge error");
    expect(bridge.isPermissionError(bridge.bridgeFailureText(failure))).toBe(false);
  });
});

describe("bridgeFailureText and isPermissionError", () => {
  it.each([
    [new Error("socket closed"), "socket closed", false],
    ["Command plugin:sim-bridge|get_session not allowed by ACL", "Command plugin:sim-bridge|get_session not allowed by ACL", true],
    ["Permission DENIED", "Permission DENIED", true],
    ["403 Forbidden", "403 Forbidden", true],
    ["missing capability main", "missing capability main", true],
    ["No active connection", "No active connection", false],
    [{ type: "internal", message: "permission denied" }, "Unknown simulator bridge error", false],
    [null, "Unknown simulator bridge error", false],
    [42, "Unknown simulator bridge error", false],
  ])("%j, thrown or as a command's rejection, gives %j (permission: %j)", (failure, text, permission) => {
    const rejected = failure instanceof Error ? failure : new CommandError("plugin:sim-bridge|get_session", failure);
    for (const error of [failure, rejected]) {
      expect(bridge.bridgeFailureText(error)).toBe(text);
      expect(bridge.isPermissionError(bridge.bridgeFailureText(error))).toBe(permission);
    }
  });
});

describe("toStoreSimulator", () => {
  it.each([
    ["iRacing", "iRacing"],
    ["leMansUltimate", "leMansUltimate"],
    ["assettoCorsa", "assettoCorsa"],
    ["acc", "acc"],
    ["rFactor2", "rFactor2"],
    ["automobilista2", "automobilista2"],
    ["dirtRally2", "dirtRally2"],
    ["raceRoom", "raceRoom"],
    ["beamNG", "beamNG"],
    ["unknown", "unknown"],
    // Store-only names and anything else the bridge does not know.
    ["ets2", "unknown"],
    ["iracing", "unknown"],
    ["constructor", "unknown"],
    [null, "unknown"],
  ])("%j maps to %j", (id, name) => {
    expect(bridge.toStoreSimulator(id)).toBe(name);
  });
});

describe("toStoreSessionType", () => {
  it.each([
    ["practice", "practice"],
    ["lonePractice", "practice"],
    ["warmup", "practice"],
    ["qualify", "qualify"],
    ["race", "race"],
    ["timeTrial", "timeTrial"],
    ["hotLap", "timeTrial"],
    ["offlineTesting", "test"],
    ["unknown", "unknown"],
    ["freeRoam", "unknown"],
    ["hasOwnProperty", "unknown"],
  ])("%j maps to %j", (type, stored) => {
    expect(bridge.toStoreSessionType(type)).toBe(stored);
  });
});

describe("guessSimulatorFromName", () => {
  it.each([
    ["iRacing (torvane + dashvane)", "iRacing"],
    ["Le Mans Ultimate", "leMansUltimate"],
    ["LeMansUltimate.exe", "leMansUltimate"],
    ["  LMU  ", "leMansUltimate"],
    ["lmu64.exe", null],
    ["Assetto Corsa Competizione", "acc"],
    ["Assetto Corsa", "assettoCorsa"],
    ["rFactor 2", "rFactor2"],
    ["RF2 dedicated", "rFactor2"],
    ["AMS2AVX.exe", "automobilista2"],
    ["Automobilista", "automobilista2"],
    ["Eldora dirt track", "dirtRally2"],
    ["iRacing dirt oval", "iRacing"],
    ["RaceRoom Racing Experience", "raceRoom"],
    ["BeamNG.drive", null],
    ["Monza", null],
    ["   ", null],
    [null, null],
  ])("%j gives %j", (text, simulator) => {
    expect(bridge.guessSimulatorFromName(text)).toBe(simulator);
  });
});

describe("pickSimStatus", () => {
  const status = (simulator: BridgeSimulator, detected: boolean, connected: boolean): ConnectionStatus => ({
    simulator,
    detected,
    connected,
    adapter: simulator,
  });

  it.each([
    ["a connected entry after a detected one", [status("acc", true, false), status("iRacing", true, true)], "iRacing"],
    [
      "the first detected one without a connection",
      [status("rFactor2", false, false), status("acc", true, false), status("leMansUltimate", true, false)],
      "acc",
    ],
    ["nothing when none is detected", [status("iRacing", false, false)], null],
    ["nothing from an empty list", [], null],
  ])("%s", (_, list, simulator) => {
    expect(bridge.pickSimStatus(list)?.simulator ?? null).toBe(simulator);
  });
});
