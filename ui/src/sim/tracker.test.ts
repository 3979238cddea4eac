// Session tracking's decisions over scripted bridge replies, with the store calls recorded.

import { describe, expect, it } from "vitest";
import type { Driver, DrivingSession, LapRecord, SessionDriver, SessionDriverFinish, SessionFilter, SessionSummary } from "../store/types";
import { HIDDEN_IDLE_TICK_INTERVAL_MS, RESUMED_NOTICE_TICKS, SessionTracker, TICK_INTERVAL_MS, type TrackerEnv, type TrackerOutputs } from "./tracker";
import { KEPT_WRITES_KEY } from "./tracking/writes";
import type { ConnectionStatus, DriverInfo, SessionInfo, SimExtras, SimTelemetry, Standings } from "./types";

// A bridge reply: the value, or a rejection with `failure`.
type Reply<T> = T | { failure: unknown };
const failure = (value: unknown = { type: "notConnected", message: "No active connection" }) => ({ failure: value });

interface Script {
  autoConnect: Reply<ConnectionStatus>;
  available: Reply<ConnectionStatus[]>;
  session: Reply<SessionInfo>;
  telemetry: Reply<SimTelemetry>;
  player: Reply<DriverInfo>;
  standings: Reply<Standings>;
  extras: Reply<SimExtras>;
}

const IRACING: ConnectionStatus = { simulator: "iRacing", detected: true, connected: true, adapter: "iRacing (torvane + dashvane)" };

const spa = (change: Partial<SessionInfo> = {}): SessionInfo => ({
  sessionId: null,
  sessionType: "race",
  track: { id: "163", name: "Spa", displayName: "Spa - GP", config: "GP", length: 7004 },
  lapsCompleted: 0,
  isActive: true,
  ...change,
});

const laps = (lap: number, lastLapTime: number | null = null, change: Partial<SimTelemetry> = {}): SimTelemetry => ({
  lap,
  lapTime: 12.5,
  lastLapTime,
  bestLapTime: null,
  fuelLiters: 40,
  onPitRoad: false,
  inPits: false,
  ...change,
});

const driver = (carIdx: number, name: string, change: Partial<DriverInfo> = {}): DriverInfo => ({
  id: String(carIdx),
  name,
  carIdx,
  team: null,
  car: { id: "67", name: "Mazda MX-5 Cup", class: "MX5", number: String(carIdx * 10), isPaceCar: false },
  license: { safetyRating: 3.2, skillRating: 2100 },
  isPlayer: carIdx === 1,
  isSpectator: false,
  isAi: false,
  ...change,
});

const field = (...drivers: Array<[DriverInfo, number]>): Standings => ({
  drivers: drivers.map(([d]) => d),
  standings: drivers.map(([d, position]) => ({ carIdx: d.carIdx, driverId: d.id ?? "", position, hasFinished: false, bestLapTime: 90 + position })),
  playerIdx: 1,
});

const HOUR_MS = 60 * 60 * 1000;

const ANNA = driver(1, "Anna");
const BERT = driver(2, "Bert");

function scripted(change: Partial<Script> = {}): Script {
  return {
    autoConnect: IRACING,
    available: [IRACING],
    session: spa(),
    telemetry: laps(1),
    player: ANNA,
    standings: field([ANNA, 2], [BERT, 1]),
    extras: { sim: "iRacing" },
    ...change,
  };
}

// The recorded store: what tracking wrote, with the answers a test gives.
class Store {
  sessions: DrivingSession[] = [];
  ended: Array<[string, string | undefined]> = [];
  laps: LapRecord[] = [];
  drivers = new Map<string, Driver>();
  upserts: Driver[] = [];
  finds: string[] = [];
  links: SessionDriver[][] = [];
  finishes: SessionDriverFinish[][] = [];
  lists: SessionFilter[] = [];
  stale: SessionSummary[] = [];
  staleLaps = new Map<string, Partial<LapRecord>[]>();
  failInit: unknown = null;
  failLap: unknown = null;
  /** What every write answers while set (the store's disk is full, say). */
  failWrites: unknown = null;
  /** Writes that land, but whose answer is this failure (the answer was lost on its way). */
  loseAnswers: unknown = null;
  /** Each write that landed, in order: its kind and the id it names. */
  written: Array<[string, string]> = [];
  failList: unknown = null;
  /** The sessions whose laps were read, once a read. */
  lapReads: string[] = [];
  failFind = new Set<string>();
  /** Whether the lease is granted to this page; every claim and release, by holder. */
  lease = true;
  claims: string[] = [];
  releases: string[] = [];
  linked = new Map<string, SessionDriver[]>();

  /** A write: refused while `failWrites` is set, else done, its answer lost while `loseAnswers` is set. */
  private write<T>(kind: string, id: string, done: () => T): T {
    if (this.failWrites !== null) throw this.failWrites;
    const value = done();
    this.written.push([kind, id]);
    if (this.loseAnswers !== null) throw this.loseAnswers;
    return value;
  }

  ops(): TrackerEnv["store"] {
    return {
      initStore: async () => {
        if (this.failInit !== null) throw this.failInit;
        return true;
      },
      startSession: async (s) => this.write("start", s.id, () => (this.sessions.push(s), s.id)),
      endSession: async (id, at) => this.write("end", id, () => void this.ended.push([id, at])),
      addLap: async (lap) => {
        if (this.failLap !== null) throw this.failLap;
        return this.write("lap", `${lap.lapNumber}`, () => (this.laps.push(lap), lap.id));
      },
      findDriverByName: async (name, simulator) => {
        this.finds.push(name);
        if (this.failFind.has(name)) throw "Database error: locked";
        const found = [...this.drivers.values()].find((d) => d.name === name && d.simulator === simulator);
        return found ? structuredClone(found) : null;
      },
      upsertDriver: async (d) =>
        this.write("driver", d.name, () => {
          this.upserts.push(d);
          this.drivers.set(d.id, structuredClone(d));
          return d.id;
        }),
      addSessionDrivers: async (rows) => this.write("sessionDrivers", rows.map((r) => r.driverName).join(","), () => void this.links.push(rows)),
      setFinishPositions: async (finishes) => this.write("finishes", `${finishes.length}`, () => void this.finishes.push(finishes)),
      listSessions: async (filter = {}) => {
        this.lists.push(filter);
        if (this.failList !== null) throw this.failList;
        return this.stale.slice(filter.offset ?? 0, (filter.offset ?? 0) + (filter.limit ?? this.stale.length));
      },
      getLaps: async (id) => (this.lapReads.push(id), [...(this.staleLaps.get(id) ?? []), ...this.laps.filter((l) => l.sessionId === id)] as LapRecord[]),
      getSessionDrivers: async (id) => [...(this.linked.get(id) ?? []), ...this.links.flat().filter((r) => r.sessionId === id)],
      claimTracking: async (holder) => (this.claims.push(holder), { granted: this.lease, ttlMs: 5000 }),
      releaseTracking: async (holder) => void this.releases.push(holder),
    };
  }
}

/** The page's storage, of this test alone. */
function pageStorage(): NonNullable<TrackerEnv["storage"]> {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

function setUp(script: Script = scripted()) {
  // The program's clocks: the wall clock, in milliseconds since the epoch as the store's times
  // are (ten minutes after the sessions the tests leave open were started), and the monotonic
  // clock that durations are timed on. Time passing moves both; a step of the wall clock (a time
  // server's correction, the user setting the time) moves the wall clock alone.
  const clock = {
    now: Date.parse("2024-05-06T11:10:00.000Z"),
    monotonic: 0,
    pass(ms: number) {
      this.now += ms;
      this.monotonic += ms;
    },
  };
  const store = new Store();
  const bridgeCalls: string[] = [];
  const notes: Array<[string, string]> = [];
  const warnings: unknown[][] = [];
  let outputs: TrackerOutputs | null = null;
  let publishes = 0;
  const reply =
    <K extends keyof Script>(key: K) =>
    async () => {
      bridgeCalls.push(key);
      const value = script[key];
      if (value && typeof value === "object" && "failure" in value) throw value.failure;
      return structuredClone(value) as Exclude<Script[K], { failure: unknown }>;
    };
  const env: TrackerEnv = {
    bridge: {
      autoConnect: reply("autoConnect"),
      getAvailableSims: reply("available"),
      getSession: reply("session"),
      getTelemetry: reply("telemetry"),
      getPlayer: reply("player"),
      getStandings: reply("standings"),
      getExtras: reply("extras"),
    },
    store: store.ops(),
    now: () => clock.now,
    monotonic: () => clock.monotonic,
    storage: pageStorage(),
    notify: (title, body) => notes.push([title, body]),
    warn: (...args) => warnings.push(args),
  };
  const tracker = new SessionTracker(env, (o) => {
    outputs = o;
    publishes++;
  });
  tracker.start();
  return {
    tracker,
    env,
    store,
    script,
    bridgeCalls,
    notes,
    warnings,
    clock,
    get out(): TrackerOutputs {
      return outputs ?? tracker.current;
    },
    /** How many times the outputs were published so far. */
    get publishes() {
      return publishes;
    },
    /** One tick, `seconds` after the previous one. */
    async tick(seconds = 1) {
      clock.pass(seconds * 1000);
      await tracker.tick();
    },
  };
}

describe("a new session", () => {
  it("starts on the first tick that can record, with the session's record, its drivers and the live status", async () => {
    const t = setUp(scripted({ telemetry: laps(3, 91.2) }));
    await t.tick();
    expect(t.store.sessions).toHaveLength(1);
    const [session] = t.store.sessions;
    expect(session).toMatchObject({
      simulator: "iRacing",
      trackName: "Spa - GP",
      sessionType: "race",
      source: "vantorel",
      carName: "Mazda MX-5 Cup",
      carClass: "MX5",
      trackConfig: "GP",
      trackLength: 7004,
    });
    expect(session.endedAt).toBeUndefined();
    expect(session.metadata).toBe(
      '{"bridgeSessionId":null,"bridgeLapsCompleted":0,"trackId":"163","carId":"67","playerName":"Anna","sessionKey":"iRacing::::163::67::race"}',
    );
    // The lap completed before the session began is not written.
    expect(t.store.laps).toEqual([]);
    expect(t.store.links).toHaveLength(1);
    expect(t.store.links[0].map((r) => [r.driverName, r.startPosition, r.rating, r.safetyRating, r.carName])).toEqual([
      ["Anna", 2, 2100, 3.2, "Mazda MX-5 Cup"],
      ["Bert", 1, 2100, 3.2, "Mazda MX-5 Cup"],
    ]);
    expect(t.out).toMatchObject({ isInSim: true, currentSimulator: "iRacing", activeSessionId: session.id });
    expect(t.out.liveStatus).toEqual({
      state: "connected",
      simulator: "iRacing",
      trackName: "Spa - GP",
      carName: "Mazda MX-5 Cup",
      sessionType: "race",
      currentLap: 3,
      lastLapTime: 91.2,
      bestLapTime: 92,
      playerPosition: 2,
      participantCount: 2,
      lastError: null,
    });
  });

  it.each<[string, Partial<Script>, string[]]>([
    ["another track", { session: spa({ track: { id: "7", name: "Monza", displayName: "Monza", length: 5793 } }) }, ["Monza"]],
    ["another session type", { session: spa({ sessionType: "qualify" }) }, ["Spa - GP"]],
    ["another car", { player: driver(1, "Anna", { car: { id: "99", name: "Porsche 911", isPaceCar: false } }) }, ["Spa - GP"]],
    ["another bridge session", { session: spa({ sessionId: "42" }) }, ["Spa - GP"]],
  ])("%s ends the session and starts the next in the same tick", async (_, change, tracks) => {
    const t = setUp();
    await t.tick();
    Object.assign(t.script, change);
    await t.tick();
    expect(t.store.sessions.map((s) => s.trackName)).toEqual(["Spa - GP", ...tracks]);
    expect(t.store.ended).toEqual([[t.store.sessions[0].id, undefined]]);
  });

  it.each<[string, Partial<Script>, boolean]>([
    ["an inactive session with a real car", { session: spa({ isActive: false }), telemetry: laps(0, null, { lapTime: 0 }) }, true],
    [
      "an inactive session with the default player that shows driving",
      { session: spa({ isActive: false }), player: failure(), telemetry: laps(0, null, { lapTime: 5 }) },
      true,
    ],
    ["an inactive session with the default player and telemetry", { session: spa({ isActive: false }), player: failure(), telemetry: failure() }, false],
    // Simulators publish 0 or -1 as the last lap time before there is one: that is not driving.
    [
      "an inactive session whose only lap times are placeholders",
      { session: spa({ isActive: false }), player: failure(), telemetry: laps(0, -1, { lapTime: 0, bestLapTime: 0 }) },
      false,
    ],
    ["an active session with the default player and telemetry", { player: failure(), telemetry: failure() }, true],
    ["no simulator at all", { available: [], autoConnect: { ...IRACING, detected: false, connected: false }, extras: failure() }, false],
  ])("%s is recorded: %s", async (_, change, recorded) => {
    const t = setUp(scripted(change));
    await t.tick();
    expect(t.store.sessions.length === 1).toBe(recorded);
    expect(t.out.isInSim).toBe(recorded);
  });

  // The bridge answers an empty session before it has read the game, while the player and the
  // telemetry may already be there.
  it("a session without a track is not recorded, whatever the player and the telemetry show", async () => {
    const empty = spa({ sessionId: null, sessionType: "unknown", track: { name: "  ", displayName: "", length: 0 }, isActive: false });
    const t = setUp(scripted({ session: empty, telemetry: laps(2, 95.5, { lapTime: 30 }) }));
    await t.tick();
    expect([t.store.sessions, t.store.links]).toEqual([[], []]);
    expect(t.out.isInSim).toBe(false);
    t.script.session = spa();
    await t.tick();
    expect(t.store.sessions.map((s) => s.trackName)).toEqual(["Spa - GP"]);
    expect(t.store.ended).toEqual([]);
  });

  it.each<[string, Partial<Script>, string | null]>([
    ["the connected status", {}, "iRacing"],
    [
      "the adapter's name of a status only detected",
      { available: [{ simulator: "unknown", detected: true, connected: false, adapter: "Assetto Corsa Competizione" }] },
      "acc",
    ],
    ["the extras' tag", { available: [], extras: { sim: "rFactor2" } }, "rFactor2"],
    [
      "the track's name",
      { available: [], extras: { sim: "generic" }, session: spa({ track: { name: "x", displayName: "Le Mans Ultimate - Sarthe", length: 0 } }) },
      "leMansUltimate",
    ],
    ["the car's name", { available: [], extras: failure(), player: driver(1, "A", { car: { name: "rFactor 2 GT3", isPaceCar: false } }) }, "rFactor2"],
    ["nothing", { available: [], extras: failure(), autoConnect: { ...IRACING, detected: false, connected: false } }, null],
  ])("the simulator comes from %s", async (_, change, simulator) => {
    const t = setUp(scripted(change));
    await t.tick();
    expect(t.store.sessions[0]?.simulator ?? null).toBe(simulator);
  });
});

describe("completed laps", () => {
  // Each row is one tick's telemetry (or its failed read) and the lap it writes: [lapNumber,
  // lapTime, fuelUsed] or null.
  it.each<[string, Array<[Reply<SimTelemetry>, [number, number, number | undefined] | null]>]>([
    [
      "a lap counter and a new lap time write the lap before the counter, once",
      [
        [laps(5, 90.1, { fuelLiters: 40 }), null], // starts the session
        [laps(6, 90.5, { fuelLiters: 37.5 }), [5, 90.5, undefined]], // the lap began before the session: its fuel is unknown
        [laps(6, 90.5, { fuelLiters: 37.4 }), null],
        [laps(7, 89.9, { fuelLiters: 35 }), [6, 89.9, 2.5]],
      ],
    ],
    [
      "a time that arrives after the counter writes the lap once, when it arrives",
      [
        [laps(2, 92.0, { fuelLiters: 50 }), null],
        [laps(3, 92.0, { fuelLiters: 47 }), null],
        [laps(3, 92.0, { fuelLiters: 47 }), null],
        [laps(3, 91.3, { fuelLiters: 46.9 }), [2, 91.3, undefined]],
        [laps(4, 91.3, { fuelLiters: 44 }), null],
        [laps(4, 90.8, { fuelLiters: 43.9 }), [3, 90.8, 3]],
      ],
    ],
    [
      "a new time with the counter unchanged writes a lap; counter 0 gives lap 1, never twice",
      [
        [laps(0, null), null],
        [laps(0, 95.5), [1, 95.5, undefined]],
        [laps(0, 94.0), null],
      ],
    ],
    [
      "a counter that jumps leaves the fuel of the laps it jumped unknown",
      [
        [laps(2, null, { fuelLiters: 40 }), null],
        [laps(3, 95, { fuelLiters: 37.5 }), [2, 95, undefined]],
        [laps(4, 94, { fuelLiters: 35 }), [3, 94, 2.5]],
        [laps(6, 93, { fuelLiters: 30 }), [5, 93, undefined]],
        [laps(7, 92, { fuelLiters: 27.5 }), [6, 92, 2.5]],
      ],
    ],
    [
      "fuel added in the pits is no use; an unknown level leaves it out",
      [
        [laps(1, null, { fuelLiters: 10 }), null],
        [laps(2, 95, { fuelLiters: 8 }), [1, 95, undefined]],
        [laps(3, 94, { fuelLiters: 60, inPits: true }), [2, 94, undefined]],
        [laps(4, 93, { fuelLiters: null }), [3, 93, undefined]],
        [laps(5, 92, { fuelLiters: 55 }), [4, 92, undefined]],
      ],
    ],
    [
      "a failed telemetry read between two ticks of one lap writes nothing again",
      [
        [laps(1, null), null],
        [laps(2, 95), [1, 95, undefined]],
        [failure(), null],
        [laps(2, 95), null],
        [laps(3, 94, { fuelLiters: 37.5 }), [2, 94, 2.5]],
      ],
    ],
  ])("%s", async (_, ticks) => {
    const t = setUp();
    for (const [telemetry, expected] of ticks) {
      const before = t.store.laps.length;
      t.script.telemetry = telemetry;
      await t.tick();
      const written = t.store.laps.slice(before);
      expect(written.map((l) => [l.lapNumber, l.lapTime, l.fuelUsed])).toEqual(expected ? [expected] : []);
    }
    expect(t.store.sessions).toHaveLength(1);
  });

  it("writes pit laps, the extras' sectors and its metadata; a failed write is tried again on the next tick", async () => {
    const t = setUp(scripted({ telemetry: laps(4, 88), extras: { sim: "rFactor2", sector1Time: 29.1, sector2Time: 30.2, sector3Time: null } }));
    await t.tick();
    t.script.telemetry = laps(5, 89.5, { onPitRoad: true });
    t.store.failLap = "Database error: disk full";
    await t.tick();
    expect(t.store.laps).toHaveLength(0);
    t.store.failLap = null;
    await t.tick();
    expect(t.store.laps).toHaveLength(1);
    const [lap] = t.store.laps;
    expect(lap).toMatchObject({ sessionId: t.store.sessions[0].id, lapNumber: 4, lapTime: 89.5, sector1: 29.1, sector2: 30.2, isValid: true, pitted: true });
    expect(lap.sector3).toBeUndefined();
    expect(JSON.parse(lap.metadata!)).toEqual({ source: "sim-bridge", recordedAt: lap.completedAt });
    await t.tick();
    expect(t.store.laps).toHaveLength(1);
  });

  it("an Assetto Corsa lap carries the sectors tracked through it", async () => {
    const ac: ConnectionStatus = { simulator: "assettoCorsa", detected: true, connected: true, adapter: "Assetto Corsa" };
    const t = setUp(scripted({ available: [ac], autoConnect: ac, telemetry: laps(2, 100), extras: { sim: "assettoCorsa", currentSector: 1 } }));
    await t.tick();
    for (const [sector, last] of [
      [2, 31.0],
      [3, 32.5],
    ] as const) {
      t.script.extras = { sim: "assettoCorsa", currentSector: sector, lastSectorTime: last };
      await t.tick();
    }
    t.script.extras = { sim: "assettoCorsa", currentSector: 1, lastSectorTime: 30.1 };
    t.script.telemetry = laps(3, 93.6);
    await t.tick();
    // The counter went from 2 to 3 laps completed: the third lap.
    expect(t.store.laps.map((l) => [l.lapNumber, l.sector1, l.sector2, l.sector3])).toEqual([[3, 31, 32.5, 30.1]]);
  });

  // Assetto Corsa counts the laps completed, 0 through the first lap; the others count the lap
  // being driven. Either way a three-lap drive is laps 1, 2 and 3.
  it.each([
    ["Assetto Corsa", "assettoCorsa", [0, 1, 2, 3]],
    ["iRacing", "iRacing", [1, 2, 3, 4]],
  ] as const)("%s's laps of a three-lap drive are stored as 1, 2 and 3", async (_, simulator, counters) => {
    const status: ConnectionStatus = { simulator, detected: true, connected: true, adapter: simulator };
    const t = setUp(scripted({ available: [status], autoConnect: status, telemetry: laps(counters[0]), extras: { sim: simulator } }));
    await t.tick();
    expect(t.out.liveStatus.currentLap).toBe(1);
    const times = [95.5, 94.25, 93.75];
    for (const [i, time] of times.entries()) {
      t.script.telemetry = laps(counters[i + 1], time);
      await t.tick();
    }
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual([
      [1, 95.5],
      [2, 94.25],
      [3, 93.75],
    ]);
    expect(t.out.liveStatus.currentLap).toBe(4);
  });
});

describe("a drive as the games run it", () => {
  const AC: ConnectionStatus = { simulator: "assettoCorsa", detected: true, connected: true, adapter: "Assetto Corsa" };
  const RF2: ConnectionStatus = { simulator: "rFactor2", detected: true, connected: true, adapter: "rFactor 2 (dashvane/rF2)" };
  const lapsOf = (t: ReturnType<typeof setUp>, sessionId: string) => t.store.laps.filter((l) => l.sessionId === sessionId).map((l) => [l.lapNumber, l.lapTime]);

  /** Reads `telemetry` `readings` times, a second apart: one lap of a drive as the tracker sees it. */
  async function drive(t: ReturnType<typeof setUp>, telemetry: SimTelemetry, readings = 5) {
    t.script.telemetry = telemetry;
    for (let i = 0; i < readings; i++) await t.tick();
  }

  it("a lap driven in the same time as the lap before is stored like any other", async () => {
    // Assetto Corsa counts the laps completed and its times in whole milliseconds.
    const t = setUp(scripted({ available: [AC], autoConnect: AC, telemetry: laps(0), extras: { sim: "assettoCorsa" } }));
    await t.tick();
    for (const [completed, time] of [
      [1, 95.123],
      [2, 95.123],
      [3, 94.5],
    ] as const)
      await drive(t, laps(completed, time));
    expect(lapsOf(t, t.store.sessions[0].id)).toEqual([
      [1, 95.123],
      [2, 95.123],
      [3, 94.5],
    ]);
  });

  it("a lap is pitted when the car was on pit road at any time during it", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    // A drive-through in the middle of lap 1; lap 2 is driven clean; lap 3 ends in the pit lane.
    for (const telemetry of [
      laps(1, null, { onPitRoad: true }),
      laps(1, null, { inPits: true }),
      laps(1),
      laps(2, 95),
      laps(2, 95),
      laps(3, 94),
      laps(3, 94, { onPitRoad: true }),
      laps(4, 99, { onPitRoad: true }),
    ]) {
      t.script.telemetry = telemetry;
      await t.tick();
    }
    expect(t.store.laps.map((l) => [l.lapNumber, l.pitted])).toEqual([
      [1, true],
      [2, false],
      [3, true],
    ]);
  });

  it.each([
    ["Assetto Corsa", AC, [0, 1, 2, 3]],
    ["rFactor 2", RF2, [1, 2, 3, 4]],
  ] as const)("a restart in %s is a new session, and no session holds a lap number twice", async (_, status, counters) => {
    const t = setUp(scripted({ available: [status], autoConnect: status, telemetry: laps(counters[0]), extras: { sim: status.simulator } as SimExtras }));
    await t.tick();
    for (const [i, time] of [101, 100.5, 100].entries()) await drive(t, laps(counters[i + 1], time), 2);
    // The game restarts the session: its counter and times are back to the start.
    await drive(t, laps(counters[0], null, { lapTime: 0, bestLapTime: null }), 2);
    for (const [i, time] of [99.5, 99].entries()) await drive(t, laps(counters[i + 1], time), 2);

    const [first, second] = t.store.sessions;
    expect(t.store.sessions).toHaveLength(2);
    expect(t.store.ended).toEqual([[first.id, undefined]]);
    expect(lapsOf(t, first.id)).toEqual([
      [1, 101],
      [2, 100.5],
      [3, 100],
    ]);
    expect(lapsOf(t, second.id)).toEqual([
      [1, 99.5],
      [2, 99],
    ]);
    expect(t.out.activeSessionId).toBe(second.id);
  });

  it("iRacing's lap counter going back at a race start, before any lap, starts nothing", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    await drive(t, laps(2), 1);
    await drive(t, laps(1), 1);
    await drive(t, laps(2, 98.5), 1);
    expect(t.store.sessions).toHaveLength(1);
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual([[1, 98.5]]);
  });

  // In a replay the game shows the replayed car, its laps and times, in a session that is not
  // active.
  const replaying = (extras: SimExtras): Partial<Script> => ({ extras, session: spa({ isActive: false }) });

  it.each([
    ["Assetto Corsa", AC, { sim: "assettoCorsa", isReplay: true } as SimExtras],
    ["iRacing's replay file", IRACING, { sim: "iRacing", isReplay: true } as SimExtras],
  ] as const)("%s records nothing: no session, no lap, no driver", async (_, status, extras) => {
    const t = setUp(scripted({ available: [status], autoConnect: status, telemetry: laps(1), ...replaying(extras) }));
    for (const [lap, time] of [
      [1, null],
      [2, 95.5],
      [3, 94],
      [4, 93.5],
    ] as const)
      await drive(t, laps(lap, time), 2);
    expect([t.store.sessions, t.store.laps, t.store.links, t.store.upserts]).toEqual([[], [], [], []]);
    expect(t.out.isInSim).toBe(false);
    expect(t.out.liveStatus).toMatchObject({ state: "connected", trackName: null, currentLap: null });
  });

  it("a live session that goes to a replay and back goes on, and stores no lap twice", async () => {
    const t = setUp(scripted({ telemetry: laps(2, 96) }));
    await t.tick();
    await drive(t, laps(3, 95), 2);
    // The replay shows the laps driven so far again.
    Object.assign(t.script, replaying({ sim: "iRacing", isReplay: true }));
    for (const [lap, time] of [
      [1, null],
      [2, 96],
      [3, 95],
    ] as const)
      await drive(t, laps(lap, time), 2);
    Object.assign(t.script, { extras: { sim: "iRacing", isReplay: false }, session: spa() });
    await drive(t, laps(3, 95), 2);
    await drive(t, laps(4, 94.5), 2);
    expect(t.store.sessions).toHaveLength(1);
    expect(t.store.ended).toEqual([]);
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual([
      [2, 95],
      [3, 94.5],
    ]);
  });

  it("the sectors of a lap driven around a replay are the lap's own", async () => {
    const sector = (currentSector: number, lastSectorTime?: number, isReplay = false): SimExtras => ({
      sim: "assettoCorsa",
      currentSector,
      lastSectorTime,
      isReplay,
    });
    const t = setUp(scripted({ available: [AC], autoConnect: AC, telemetry: laps(2, 100), extras: sector(1) }));
    await t.tick();
    t.script.extras = sector(2, 31);
    await t.tick();
    // The replay shows another lap, through its own sectors.
    Object.assign(t.script, replaying(sector(2, 40, true)), { telemetry: laps(0, 99) });
    await t.tick();
    t.script.extras = sector(3, 41, true);
    t.script.telemetry = laps(1, 98);
    await t.tick();
    Object.assign(t.script, { session: spa(), telemetry: laps(2, 100), extras: sector(3, 32.5) });
    await t.tick();
    t.script.extras = sector(1, 30.1);
    t.script.telemetry = laps(3, 93.6);
    await t.tick();
    expect(t.store.laps.map((l) => [l.lapNumber, l.sector1, l.sector2, l.sector3])).toEqual([[3, 31, 32.5, 30.1]]);
  });

  it.each<[string, Partial<Script>]>([
    ["the simulator list", { available: failure() }],
    ["the extras", { extras: failure() }],
  ])("a replay goes on being one as a read of %s fails in it: no session starts, no lap is stored twice", async (_, failed) => {
    const t = setUp(scripted({ available: [AC], autoConnect: AC, telemetry: laps(3, 95), extras: { sim: "assettoCorsa" } }));
    await t.tick();
    await drive(t, laps(4, 94.5), 4);
    Object.assign(t.script, replaying({ sim: "assettoCorsa", isReplay: true }));
    await drive(t, laps(1, 95), 1);
    Object.assign(t.script, failed);
    await drive(t, laps(2, 95), 1);
    Object.assign(t.script, replaying({ sim: "assettoCorsa", isReplay: true }), { available: [AC] });
    await drive(t, laps(3, 94.5), 1);
    Object.assign(t.script, { extras: { sim: "assettoCorsa" }, session: spa() });
    await drive(t, laps(4, 94.5), 2);
    await drive(t, laps(5, 96.25), 2);
    expect(t.store.sessions).toHaveLength(1);
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual([
      [4, 94.5],
      [5, 96.25],
    ]);
  });

  it("a page that stands still records nothing new and says so; the drive goes on once it moves", async () => {
    const t = setUp(scripted({ telemetry: laps(2, 96) }));
    await t.tick();
    const stale: ConnectionStatus = { ...IRACING, error: "iRacing has not updated its data for 3 s" };
    t.script.available = [stale];
    // Whatever the page still says: its counters no longer move.
    await drive(t, laps(3, 95), 3);
    expect([t.store.laps, t.store.ended]).toEqual([[], []]);
    expect(t.out.liveStatus).toMatchObject({ state: "connected", simulator: "iRacing", trackName: null, currentLap: null, lastError: stale.error });
    t.script.available = [IRACING];
    await drive(t, laps(3, 95), 1);
    expect(t.store.sessions).toHaveLength(1);
    expect(t.store.laps.map((l) => [l.sessionId, l.lapNumber, l.lapTime])).toEqual([[t.store.sessions[0].id, 2, 95]]);
    expect(t.out.liveStatus).toMatchObject({ trackName: "Spa - GP", currentLap: 3, lastError: null });
  });
});

describe("a store that takes no writes for a while", () => {
  const FULL = "Database error: disk full";

  /** Drives laps `from` to `to` in `seconds` each, every lap read over two ticks. */
  async function driveLaps(t: ReturnType<typeof setUp>, from: number, to: number, seconds = (lap: number) => 90 + lap) {
    for (let lap = from; lap <= to; lap++) {
      t.script.telemetry = laps(lap + 1, seconds(lap));
      await t.tick();
      await t.tick();
    }
  }
  const storedLaps = (t: ReturnType<typeof setUp>) => t.store.laps.map((l) => [l.sessionId, l.lapNumber, l.lapTime]);

  it("keeps the laps driven meanwhile and stores them once it does, in order and once; the page says so meanwhile", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    await driveLaps(t, 1, 2);
    expect(t.out.recording).toEqual({ failing: null, resumed: false });

    // The disk fills after lap 2; laps 3 and 4 are driven.
    t.store.failWrites = FULL;
    await driveLaps(t, 3, 4);
    expect(t.store.laps.map((l) => l.lapNumber)).toEqual([1, 2]);
    expect(t.out.recording).toEqual({ failing: FULL, resumed: false });
    // The drive goes on being shown and recorded: nothing ends, nothing starts again.
    expect(t.out).toMatchObject({ isInSim: true, activeSessionId: t.store.sessions[0].id, liveStatus: { state: "connected", currentLap: 5 } });
    expect(t.warnings).toEqual([["[SimSessionTracking] The store takes no writes; they are kept until it does:", FULL]]);

    // Room again; laps 5 and 6.
    t.store.failWrites = null;
    await driveLaps(t, 5, 6);
    const id = t.store.sessions[0].id;
    expect(storedLaps(t)).toEqual([1, 2, 3, 4, 5, 6].map((n) => [id, n, 90 + n]));
    expect([t.store.sessions, t.store.ended]).toEqual([[t.store.sessions[0]], []]);
    expect(t.out.recording).toEqual({ failing: null, resumed: true });
    // The page says that it records again for a while, then no more.
    for (let i = 0; i < RESUMED_NOTICE_TICKS; i++) await t.tick();
    expect(t.out.recording).toEqual({ failing: null, resumed: false });
  });

  it("keeps the session's start, its drivers, their places and its end too, and writes them in the order they were made", async () => {
    const t = setUp(scripted({ telemetry: laps(1), standings: field([ANNA, 2], [BERT, 1]) }));
    t.store.failWrites = FULL;
    await t.tick();
    await driveLaps(t, 1, 1);
    t.script.standings = { ...field([ANNA, 2], [BERT, 1]), standings: field([ANNA, 2], [BERT, 1]).standings.map((e) => ({ ...e, hasFinished: true })) };
    t.clock.pass(5000);
    await t.tick();
    // Another session: the first one ends, and the next starts, while the store still takes nothing.
    t.script.session = spa({ sessionType: "qualify" });
    await t.tick();
    const endedAt = new Date(t.clock.now).toISOString();
    expect([t.store.sessions, t.store.laps, t.store.upserts, t.store.links, t.store.ended]).toEqual([[], [], [], [], []]);
    expect(t.out.recording.failing).toBe(FULL);

    t.store.failWrites = null;
    await t.tick();
    const [race, qualifying] = t.store.sessions.map((s) => s.id);
    expect(t.store.sessions.map((s) => s.sessionType)).toEqual(["race", "qualify"]);
    expect(t.store.written.slice(0, 9)).toEqual([
      ["start", race],
      ["driver", "Anna"],
      ["driver", "Bert"],
      ["sessionDrivers", "Anna,Bert"],
      ["lap", "1"],
      ["finishes", "2"],
      ["end", race],
      ["start", qualifying],
      ["sessionDrivers", "Anna,Bert"],
    ]);
    // The end says when the session ended, not when the store took it; each driver is one driver.
    expect(t.store.ended).toEqual([[race, endedAt]]);
    expect(new Set(t.store.upserts.map((d) => d.id)).size).toBe(2);
    expect(t.out.recording).toEqual({ failing: null, resumed: true });
  });

  it("stores a lap whose answer was lost once: the session's laps tell that it landed", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    t.store.loseAnswers = new Error("Failed to fetch");
    t.script.telemetry = laps(2, 91);
    await t.tick();
    expect(t.out.recording.failing).toBe("Failed to fetch");
    await t.tick();
    t.store.loseAnswers = null;
    await driveLaps(t, 2, 2);
    expect(t.store.laps.map((l) => l.lapNumber)).toEqual([1, 2]);
    expect(t.out.recording).toEqual({ failing: null, resumed: true });
  });

  it("says each reason the store gives, and drops a write it refuses for good without holding the others back", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    t.store.failWrites = FULL;
    await driveLaps(t, 1, 1);
    t.store.failWrites = "Database error: database is locked";
    await t.tick();
    expect(t.out.recording.failing).toBe("Database error: database is locked");
    // The session was deleted meanwhile (Session History's "Clear all"): its laps are no longer taken.
    t.store.failWrites = "Database error: FOREIGN KEY constraint failed";
    await t.tick();
    expect(t.out.recording).toEqual({ failing: null, resumed: true });
    expect(t.warnings.at(-1)).toEqual(["[SimSessionTracking] The store refused a write, which is dropped:", "Database error: FOREIGN KEY constraint failed"]);
    t.store.failWrites = null;
    await driveLaps(t, 2, 2);
    expect(t.store.laps.map((l) => l.lapNumber)).toEqual([2]);
  });

  it("a page reloaded meanwhile takes over what the page before it kept, goes on with the session and stores each lap once", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    // The laps' completion times are the real clock's: the session is seen as driven lately.
    t.clock.now = Date.now();
    await t.tick();
    await driveLaps(t, 1, 2);
    const [session] = t.store.sessions;
    t.store.failWrites = FULL;
    await driveLaps(t, 3, 4);

    // The page reloads: the next one finds the session left open, and the writes kept in the
    // page's storage.
    t.tracker.releaseLease();
    t.store.stale = [left(session.id, session.startedAt)];
    let outputs = t.tracker.current;
    const next = new SessionTracker(t.env, (o) => (outputs = o));
    next.start();
    await next.tick();
    expect(outputs).toMatchObject({ activeSessionId: session.id, recording: { failing: FULL } });
    t.store.failWrites = null;
    for (const lap of [5, 6]) {
      t.script.telemetry = laps(lap + 1, 90 + lap);
      await next.tick();
      await next.tick();
    }
    expect(storedLaps(t)).toEqual([1, 2, 3, 4, 5, 6].map((n) => [session.id, n, 90 + n]));
    expect([t.store.sessions, t.store.ended]).toEqual([[session], []]);
    expect(t.env.storage?.getItem(KEPT_WRITES_KEY)).toBeNull();
  });

  it("kept writes go first when tracking starts again, and a session whose end is kept is not taken for one left open", async () => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    await driveLaps(t, 1, 1);
    const [first] = t.store.sessions;
    t.store.failWrites = FULL;
    await driveLaps(t, 2, 2);
    // The factory reset stops tracking, and resumes it as it stops partway.
    await t.tracker.stop();
    const stoppedAt = new Date(t.clock.now).toISOString();
    t.store.stale = [left(first.id, first.startedAt)];
    const lists = t.store.lists.length;
    t.tracker.start();
    await t.tick();
    expect(t.store.lists).toHaveLength(lists + 1);
    // Not continued: the drive goes on as a session of its own, also kept.
    expect(t.store.ended).toEqual([]);
    expect(t.out.activeSessionId).not.toBe(first.id);
    t.store.failWrites = null;
    t.store.stale = [];
    await t.tick();
    expect(storedLaps(t).slice(0, 2)).toEqual([
      [first.id, 1, 91],
      [first.id, 2, 92],
    ]);
    expect(t.store.ended).toEqual([[first.id, stoppedAt]]);
    expect(t.store.sessions).toHaveLength(2);
  });
});

describe("drivers met", () => {
  it("finds or creates each driver once per session, links it once per session, with one call per fetch", async () => {
    const t = setUp(scripted({ standings: field([ANNA, 1]) }));
    t.store.drivers.set("known", {
      id: "known",
      name: "Bert",
      platformId: "old",
      simulator: "iRacing",
      tag: "unknown",
      racesTogether: 4,
      incidentCount: 0,
      firstSeen: "2024-01-01T00:00:00.000Z",
      lastSeen: "2024-02-01 10:00:00",
    });
    await t.tick();
    const created = t.store.upserts[0];
    expect(created).toMatchObject({ name: "Anna", simulator: "iRacing", platformId: "1", tag: "unknown", racesTogether: 0 });
    expect(JSON.parse(created.metadata!)).toEqual({ bridgeDriverId: "1", team: null, carId: "67", carNumber: "10" });

    // Standings are read again only after 5 s; then only the new links are sent.
    t.script.standings = field(
      [ANNA, 1],
      [BERT, 2],
      [driver(3, "anna"), 3],
      [driver(4, "Spectator", { isSpectator: true }), 4],
      [driver(5, "AI", { isAi: true }), 5],
      [driver(6, "  "), 6],
    );
    await t.tick(1);
    expect(t.bridgeCalls.filter((c) => c === "standings")).toHaveLength(1);
    await t.tick(5);
    expect(t.store.links.map((rows) => rows.map((r) => r.driverName))).toEqual([["Anna"], ["Bert"]]);
    // Found by name with another bridge id: the id and metadata are brought up to date.
    expect(t.store.upserts[1]).toMatchObject({ id: "known", platformId: "2", racesTogether: 4 });
    expect(t.store.finds).toEqual(["Anna", "Bert"]);

    // A new session links them again, and reads them from the store again: what the user set
    // meanwhile (a tag) counts from now on.
    t.script.session = spa({ sessionType: "qualify" });
    await t.tick();
    expect(t.store.links.at(-1)!.map((r) => r.driverName)).toEqual(["Anna", "Bert"]);
    expect(t.store.finds).toEqual(["Anna", "Bert", "Anna", "Bert"]);
  });

  it("a driver tagged during a run raises the alert when met again in the next session", async () => {
    const t = setUp();
    await t.tick();
    expect(t.out.taggedEncounterAlerts).toEqual([]);
    // Tagged from the session's drivers while the game runs, as the drivers page stores it.
    [...t.store.drivers.values()].find((d) => d.name === "Bert")!.tag = "dangerous";
    await t.tick(5);
    expect(t.out.taggedEncounterAlerts).toEqual([]);
    // The game restarted: the next session meets him again.
    t.script.session = spa({ sessionType: "qualify" });
    await t.tick();
    expect(t.out.taggedEncounterAlerts).toMatchObject([{ driverName: "Bert", tag: "dangerous", simulator: "iRacing", position: 1 }]);
    expect(t.notes).toEqual([["Tagged driver spotted: Bert", "DANGEROUS driver is in this iRacing session."]]);
  });

  it("stores each driver's finishing place as they finish, and none before", async () => {
    const t = setUp();
    await t.tick();
    const rows = new Map(t.store.links[0].map((r) => [r.driverName, r]));
    expect([...rows.values()].map((r) => r.finishPosition)).toEqual([undefined, undefined]);
    const standings = (entries: Array<[DriverInfo, number, boolean]>): Standings => ({
      ...field(...entries.map(([d, p]): [DriverInfo, number] => [d, p])),
      standings: entries.map(([d, position, hasFinished]) => ({ carIdx: d.carIdx, driverId: d.id ?? "", position, hasFinished, bestLapTime: 90 })),
    });
    // The flag: Anna passes Bert on the last lap and finishes first; Bert follows.
    for (const [read, finishes] of [
      [
        standings([
          [ANNA, 2, false],
          [BERT, 1, false],
        ]),
        [],
      ],
      [
        standings([
          [ANNA, 1, true],
          [BERT, 2, false],
        ]),
        [["Anna", 1]],
      ],
      [
        standings([
          [ANNA, 1, true],
          [BERT, 2, true],
        ]),
        [["Bert", 2]],
      ],
      [
        standings([
          [ANNA, 1, true],
          [BERT, 2, true],
        ]),
        [],
      ],
    ] as const) {
      const before = t.store.finishes.length;
      t.script.standings = read;
      await t.tick(5);
      const ids = new Map([...rows.values()].map((r) => [r.id, r.driverName]));
      expect(
        t.store.finishes
          .slice(before)
          .flat()
          .map((f) => [ids.get(f.id), f.finishPosition]),
      ).toEqual(finishes);
    }
    expect(t.store.links).toHaveLength(1);
  });

  it("a driver the store cannot find now is tried at the next fetch; the others are linked", async () => {
    const t = setUp();
    t.store.failFind.add("Anna");
    await t.tick();
    expect(t.store.links.map((rows) => rows.map((r) => r.driverName))).toEqual([["Bert"]]);
    t.store.failFind.clear();
    await t.tick(5);
    expect(t.store.links.map((rows) => rows.map((r) => r.driverName))).toEqual([["Bert"], ["Anna"]]);
  });

  it("alerts tagged drivers once per session, the five newest first, and notifies", async () => {
    const t = setUp();
    const names = ["Cleo", "Dirk", "Eva", "Finn", "Gus", "Hana"];
    names.forEach((name, i) =>
      t.store.drivers.set(name, {
        id: name,
        name,
        simulator: "iRacing",
        tag: i === 1 ? "dirty" : "friend",
        racesTogether: 1,
        incidentCount: 0,
        firstSeen: "",
        lastSeen: "",
      }),
    );
    t.script.standings = field([ANNA, 1], ...names.map((n, i): [DriverInfo, number] => [driver(i + 2, n), i + 2]));
    t.script.standings.standings[2].position = 0;
    await t.tick();
    expect(t.out.taggedEncounterAlerts.map((a) => a.driverName)).toEqual(["Hana", "Gus", "Finn", "Eva", "Dirk"]);
    expect(t.out.taggedEncounterAlerts.at(-1)).toMatchObject({ driverId: "Dirk", tag: "dirty", simulator: "iRacing", position: null });
    expect(t.notes[1]).toEqual(["Tagged driver spotted: Dirk", "DIRTY driver is in this iRacing session."]);

    // A tag changed in the store during the session counts from the next session on.
    t.store.drivers.get("Gus")!.tag = "unknown";
    await t.tick(5);
    expect(t.notes).toHaveLength(6);
    t.tracker.dismissAlert(t.out.taggedEncounterAlerts[0].id);
    expect(t.out.taggedEncounterAlerts.map((a) => a.driverName)).toEqual(["Gus", "Finn", "Eva", "Dirk"]);

    t.script.session = spa({ sessionType: "qualify" });
    await t.tick();
    expect(t.notes.slice(6).map(([title]) => title)).toEqual(["Cleo", "Dirk", "Eva", "Finn", "Hana"].map((n) => `Tagged driver spotted: ${n}`));
  });
});

describe("failed ticks", () => {
  it("change nothing twice; from the third on they end the session and search", async () => {
    const t = setUp();
    await t.tick();
    const status = t.out.liveStatus;
    t.script.session = failure();
    t.script.available = [{ ...IRACING, connected: false, error: "Simulator detected, waiting for telemetry data" }];
    await t.tick();
    await t.tick();
    expect(t.out.liveStatus).toBe(status);
    expect(t.store.ended).toEqual([]);
    await t.tick();
    expect(t.store.ended).toEqual([[t.store.sessions[0].id, undefined]]);
    expect(t.out).toMatchObject({ isInSim: false, currentSimulator: "iRacing", activeSessionId: null });
    expect(t.out.liveStatus).toMatchObject({
      state: "searching",
      simulator: "iRacing",
      trackName: null,
      participantCount: 0,
      lastError: "Simulator detected, waiting for telemetry data",
    });

    // The count starts again after a good tick.
    t.script.session = spa();
    t.script.available = [IRACING];
    await t.tick();
    expect(t.store.sessions).toHaveLength(2);
    t.script.session = failure();
    await t.tick();
    await t.tick();
    expect(t.store.ended).toHaveLength(1);
  });

  it("read the simulator list once a tick while no simulator runs, the failure path included", async () => {
    const none: ConnectionStatus = { simulator: "unknown", detected: false, connected: false, adapter: "" };
    const t = setUp(scripted({ autoConnect: none, available: [], session: failure() }));
    const perTick: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = t.bridgeCalls.length;
      await t.tick();
      perTick.push(t.bridgeCalls.slice(before).filter((c) => c === "available").length);
    }
    expect(perTick).toEqual([1, 1, 1, 1, 1, 1]);
    expect(t.out.liveStatus).toMatchObject({ state: "searching", simulator: null, lastError: null });
    // Nothing changes from tick to tick, so nothing is published and the page renders nothing.
    const published = t.publishes;
    for (let i = 0; i < 6; i++) await t.tick(i === 2 ? 5 : 1);
    expect(t.publishes).toBe(published);
  });

  it("show a refusal of the bridge as an error", async () => {
    const refusal = "Command plugin:sim-bridge|get_session not allowed by ACL";
    const t = setUp(scripted({ session: failure(refusal), available: failure() }));
    for (let i = 0; i < 3; i++) await t.tick(5);
    expect(t.out.liveStatus).toMatchObject({ state: "error", simulator: null, lastError: refusal });
    expect(t.out.currentSimulator).toBeNull();
  });

  it("a failed player read keeps the session: the player last read stands in", async () => {
    const t = setUp();
    await t.tick();
    t.script.player = failure();
    t.script.telemetry = laps(2, 90.4);
    await t.tick();
    await t.tick();
    expect(t.store.sessions).toHaveLength(1);
    expect(t.store.ended).toEqual([]);
    expect(t.store.laps.map((l) => l.lapNumber)).toEqual([1]);
    expect(t.out.liveStatus.carName).toBe("Mazda MX-5 Cup");
  });
});

describe("the run", () => {
  it("auto-connects at once, then at most every 5 s and only while nothing is connected", async () => {
    const searching: ConnectionStatus = { simulator: "iRacing", detected: true, connected: false, error: "waiting", adapter: "iRacing" };
    const t = setUp(scripted({ autoConnect: searching, available: [searching], session: failure() }));
    await t.tick();
    expect(t.out.liveStatus).toMatchObject({ state: "searching", simulator: "iRacing", lastError: "waiting" });
    await t.tick(4);
    expect(t.bridgeCalls.filter((c) => c === "autoConnect")).toHaveLength(1);
    t.script.autoConnect = IRACING;
    t.script.available = [IRACING];
    await t.tick(1);
    expect(t.bridgeCalls.filter((c) => c === "autoConnect")).toHaveLength(2);
    await t.tick(10);
    expect(t.bridgeCalls.filter((c) => c === "autoConnect")).toHaveLength(2);
  });

  it("a store that cannot be opened shows as an error until a status change replaces it", async () => {
    const t = setUp(scripted({ autoConnect: { ...IRACING, detected: false, connected: false }, available: [], session: failure() }));
    await t.tracker.stop();
    t.store.failInit = "IO error: Could not find data directory";
    t.tracker.start();
    await expect.poll(() => t.out.liveStatus.state).toBe("error");
    expect(t.out.liveStatus.lastError).toBe("IO error: Could not find data directory");
    expect(t.warnings).toEqual([["[SimSessionTracking] Failed to initialize session store:", "IO error: Could not find data directory"]]);
    await t.tick(5);
    expect(t.out.liveStatus).toMatchObject({ state: "searching", lastError: null });
  });

  // Hidden, the tracker ticks less often only while there is nothing to record.
  const nothingRuns: Partial<Script> = { autoConnect: { ...IRACING, detected: false, connected: false }, available: [], session: failure() };
  it.each<[string, Partial<Script>, boolean, boolean, number]>([
    ["nothing runs, hidden", nothingRuns, true, false, HIDDEN_IDLE_TICK_INTERVAL_MS],
    ["nothing runs, shown", nothingRuns, false, false, TICK_INTERVAL_MS],
    ["a simulator connected, hidden", {}, true, true, TICK_INTERVAL_MS],
    // The simulator list says none is connected, but the session goes on being read and recorded.
    ["a session open while the simulator list shows none connected, hidden", { available: [] }, true, true, TICK_INTERVAL_MS],
  ])("with %s, the next tick is due in the interval of its case", async (_, script, hidden, sessionOpen, interval) => {
    const t = setUp(scripted(script));
    await t.tick();
    expect(t.out.activeSessionId !== null).toBe(sessionOpen);
    expect(t.tracker.nextTickIn(hidden)).toBe(interval);
  });

  it("a tick due while the previous one runs is skipped", async () => {
    const t = setUp();
    let release!: () => void;
    t.script.session = spa();
    const held = new Promise<void>((done) => (release = done));
    const original = t.env.bridge.getSession;
    t.env.bridge.getSession = async () => {
      await held;
      return original();
    };
    const first = t.tracker.tick();
    await t.tick();
    await t.tick();
    release();
    await first;
    expect(t.bridgeCalls.filter((c) => c === "session")).toHaveLength(1);
    expect(t.store.sessions).toHaveLength(1);
  });

  it("stopping ends the session at once, shows idle, and a late start is ended too", async () => {
    const t = setUp();
    await t.tick();
    await t.tracker.stop();
    expect(t.store.ended).toEqual([[t.store.sessions[0].id, undefined]]);
    expect(t.out).toMatchObject({ isInSim: false, currentSimulator: null, activeSessionId: null, liveStatus: { state: "idle" } });

    t.tracker.start();
    let release!: () => void;
    const held = new Promise<void>((done) => (release = done));
    const start = t.env.store.startSession;
    t.env.store.startSession = async (s) => (await held, start(s));
    const tick = t.tracker.tick();
    await new Promise((r) => setTimeout(r, 0));
    await t.tracker.stop();
    release();
    await tick;
    expect(t.store.sessions).toHaveLength(2);
    expect(t.store.ended.map(([id]) => id)).toEqual(t.store.sessions.map((s) => s.id));
    expect(t.out.liveStatus.state).toBe("idle");
  });
});

const KEY = "iRacing::::163::67::race";
const left = (id: string, startedAt: string, key: string | null = KEY) =>
  ({ id, startedAt, endedAt: null, simulator: "iRacing", metadata: key === null ? null : JSON.stringify({ sessionKey: key }) }) as SessionSummary;

describe("sessions left open", () => {
  it("are found with one query once the lease is held; the one still driven goes on, the others end at their last lap or start", async () => {
    const t = setUp(scripted({ telemetry: laps(3, null) }));
    await t.tracker.stop();
    t.store.stale = [
      left("lapped", "2024-05-06T10:00:00.000Z", "iRacing::::163::67::practice"),
      left("driven", "2024-05-06T11:00:00.000Z"),
      left("older-program", "2024-05-03 10:00:00", null),
    ];
    t.store.staleLaps.set("lapped", [{ completedAt: "2024-05-06T10:40:00.000Z" }, { completedAt: null }]);
    t.store.linked.set("driven", [{ id: "e1", sessionId: "driven", driverId: "known-bert", driverName: "Bert" }]);
    t.store.drivers.set("known-bert", {
      id: "known-bert",
      name: "Bert",
      platformId: "2",
      simulator: "iRacing",
      tag: "unknown",
      racesTogether: 1,
      incidentCount: 0,
      firstSeen: "2024-05-06T11:00:00.000Z",
      lastSeen: "2024-05-06T11:00:00.000Z",
    });
    t.tracker.start();
    await t.tick();

    expect(t.store.lists).toHaveLength(1);
    expect(t.store.lists[0]).toMatchObject({ openOnly: true, includeArchived: true });
    expect(t.store.sessions).toEqual([]);
    expect(t.out.activeSessionId).toBe("driven");
    expect(t.store.ended).toEqual([
      ["lapped", "2024-05-06T10:40:00.000Z"],
      ["older-program", "2024-05-03 10:00:00"],
    ]);
    // Bert was linked by the earlier run: only Anna is linked now.
    expect(t.store.links.map((rows) => rows.map((r) => r.driverName))).toEqual([["Anna"]]);
    // The session goes on: its next lap is written to it.
    t.script.telemetry = laps(4, 92.5);
    await t.tick();
    expect(t.store.laps.map((l) => [l.sessionId, l.lapNumber, l.lapTime])).toEqual([["driven", 3, 92.5]]);
  });

  it.each([
    ["the store lacks it", [], [[2, 94.5]]],
    ["the store holds it", [{ lapNumber: 2, lapTime: 94.5 }], []],
    // A session never holds a lap number twice.
    ["the store holds another lap of that number", [{ lapNumber: 2, lapTime: 97 }], []],
  ] as const)("the lap completed just before a reload or a crash is stored when %s", async (_, stored, written) => {
    const t = setUp(scripted({ telemetry: laps(3, 94.5) }));
    await t.tracker.stop();
    t.store.stale = [left("driven", "2024-05-06T11:00:00.000Z")];
    t.store.staleLaps.set("driven", [{ lapNumber: 1, lapTime: 99 }, ...stored]);
    t.tracker.start();
    await t.tick();
    expect(t.out.activeSessionId).toBe("driven");
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual(written);
    await t.tick();
    expect(t.store.laps).toHaveLength(written.length);
  });

  it("the lap completed just before a reload is stored once its time arrives", async () => {
    // Lap 3 was completed as the page reloaded: the game still shows lap 2's time.
    const t = setUp(scripted({ telemetry: laps(4, 95) }));
    await t.tracker.stop();
    t.store.stale = [left("driven", "2024-05-06T11:00:00.000Z")];
    t.store.staleLaps.set("driven", [
      { lapNumber: 1, lapTime: 99 },
      { lapNumber: 2, lapTime: 95 },
    ]);
    t.tracker.start();
    await t.tick();
    expect(t.out.activeSessionId).toBe("driven");
    expect(t.store.laps).toEqual([]);
    t.script.telemetry = laps(4, 93.25);
    await t.tick();
    await t.tick();
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual([[3, 93.25]]);
  });

  it.each([
    [
      "an empty session, as the bridge gives it just after a connect",
      { session: spa({ track: { name: "", displayName: "" } as SessionInfo["track"], sessionType: "unknown" }) },
    ],
    ["a failed player read", { player: failure() }],
    // The default telemetry's counter would be below the laps the session has.
    ["a failed telemetry read", { telemetry: failure() }],
  ] as const)("are not taken for another session on %s: the next full reading goes on with them", async (_, partial) => {
    const t = setUp(scripted({ telemetry: laps(3, null), ...partial }));
    await t.tracker.stop();
    t.store.stale = [left("driven", "2024-05-06T11:00:00.000Z")];
    t.store.staleLaps.set("driven", [{ lapNumber: 1 }, { lapNumber: 2 }]);
    t.tracker.start();
    await t.tick();
    expect([t.store.sessions, t.store.ended]).toEqual([[], []]);
    expect(t.out.liveStatus.state).toBe("connected");
    Object.assign(t.script, scripted({ telemetry: laps(3, null) }));
    await t.tick();
    expect(t.out.activeSessionId).toBe("driven");
    expect([t.store.sessions, t.store.ended]).toEqual([[], []]);
  });

  // The clock reads 11:10; the drive has completed lap 2 (Assetto Corsa counts the laps
  // completed, the others the lap being driven).
  it.each<[string, "iRacing" | "assettoCorsa", number, string, Array<[number, string]>, string | null]>([
    [
      "one started 20 minutes ago whose laps go up to the one just completed",
      "iRacing",
      3,
      "2024-05-06T10:50:00.000Z",
      [
        [1, "2024-05-06T10:55:00.000Z"],
        [2, "2024-05-06T11:05:00.000Z"],
      ],
      null,
    ],
    [
      "one counted as Assetto Corsa counts",
      "assettoCorsa",
      2,
      "2024-05-06T10:50:00.000Z",
      [
        [1, "2024-05-06T10:55:00.000Z"],
        [2, "2024-05-06T11:05:00.000Z"],
      ],
      null,
    ],
    [
      "one started hours ago whose last lap was 10 minutes ago",
      "iRacing",
      3,
      "2024-05-06T08:00:00.000Z",
      [
        [1, "2024-05-06T10:58:00.000Z"],
        [2, "2024-05-06T11:00:00.000Z"],
      ],
      null,
    ],
    [
      "one last seen 40 minutes ago",
      "iRacing",
      3,
      "2024-05-06T10:00:00.000Z",
      [
        [1, "2024-05-06T10:20:00.000Z"],
        [2, "2024-05-06T10:30:00.000Z"],
      ],
      "2024-05-06T10:30:00.000Z",
    ],
    ["one left open days ago", "iRacing", 3, "2024-05-03 10:00:00", [], "2024-05-03 10:00:00"],
    [
      "one with more laps than the drive: a new game session counts from 1 again",
      "iRacing",
      3,
      "2024-05-06T11:00:00.000Z",
      [
        [1, "2024-05-06T11:02:00.000Z"],
        [2, "2024-05-06T11:04:00.000Z"],
        [3, "2024-05-06T11:06:00.000Z"],
      ],
      "2024-05-06T11:06:00.000Z",
    ],
    ["one seen an hour after the clock's time (the clock was set back)", "iRacing", 3, "2024-05-06T12:10:00.000Z", [], "2024-05-06T12:10:00.000Z"],
  ])("of the session driven now: %s is continued unless an end is given", async (_, simulator, counter, startedAt, stored, endedAt) => {
    const status: ConnectionStatus = { simulator, detected: true, connected: true, adapter: simulator };
    const t = setUp(scripted({ available: [status], autoConnect: status, extras: { sim: simulator }, telemetry: laps(counter, 93.5) }));
    await t.tracker.stop();
    t.store.stale = [{ ...left("driven", startedAt, `${simulator}::::163::67::race`), simulator }];
    t.store.staleLaps.set(
      "driven",
      stored.map(([lapNumber, completedAt]) => ({ lapNumber, lapTime: 93.5, completedAt })),
    );
    t.tracker.start();
    await t.tick();
    const started = t.store.sessions.map((s) => s.id);
    expect([t.out.activeSessionId, started.length, t.store.ended]).toEqual(endedAt === null ? ["driven", 0, []] : [started[0], 1, [["driven", endedAt]]]);
    // The laps the decision read are the ones the last-lap check and the end use.
    expect(t.store.lapReads).toEqual(["driven"]);
    expect(t.store.laps).toEqual([]);
  });

  it("one whose laps cannot be read is given up, and the others end all the same", async () => {
    const t = setUp(scripted({ telemetry: laps(3, null) }));
    await t.tracker.stop();
    t.store.stale = [left("unreadable", "2024-05-06T09:00:00.000Z", "x"), left("other", "2024-05-06T10:00:00.000Z", "y")];
    const getLaps = t.env.store.getLaps;
    t.env.store.getLaps = async (id) => {
      if (id === "unreadable") throw "Database error: malformed";
      return getLaps(id);
    };
    t.tracker.start();
    await t.tick();
    expect(t.store.ended).toEqual([["other", "2024-05-06T10:00:00.000Z"]]);
    expect(t.warnings).toEqual([["[SimSessionTracking] Failed to end session:", "Database error: malformed"]]);
    expect(t.store.sessions).toHaveLength(1);
  });

  it("a query that fails is made again at the next tick; until it answers the page records nothing", async () => {
    const t = setUp(scripted({ telemetry: laps(3, null) }));
    await t.tracker.stop();
    t.store.stale = [left("driven", "2024-05-06T11:00:00.000Z"), left("other", "2024-05-06T10:00:00.000Z", "iRacing::::163::67::practice")];
    t.store.failList = "Database error: locked";
    t.tracker.start();
    await t.tick();
    expect(t.warnings).toEqual([["[SimSessionTracking] Failed to end session:", "Database error: locked"]]);
    expect([t.store.sessions, t.store.ended, t.out.activeSessionId]).toEqual([[], [], null]);
    expect(t.out.liveStatus).toMatchObject({ state: "connected", trackName: "Spa - GP", currentLap: 3 });
    t.store.failList = null;
    await t.tick();
    expect(t.store.lists).toHaveLength(2);
    expect(t.out.activeSessionId).toBe("driven");
    expect(t.store.sessions).toEqual([]);
    expect(t.store.ended).toEqual([["other", "2024-05-06T10:00:00.000Z"]]);
  });

  it("wait while the game is there but not driving, and end once no simulator is connected", async () => {
    // In the menus: an inactive session, no car, no driving.
    const t = setUp(scripted({ session: spa({ isActive: false }), player: failure(), telemetry: laps(0, null, { lapTime: 0 }) }));
    await t.tracker.stop();
    t.store.stale = [left("driven", "2024-05-06T11:00:00.000Z")];
    t.tracker.start();
    await t.tick();
    expect(t.out.isInSim).toBe(false);
    expect(t.store.ended).toEqual([]);
    // The game quits.
    t.script.available = [];
    t.script.autoConnect = { ...IRACING, detected: false, connected: false };
    await t.tick(6);
    expect(t.store.ended).toEqual([["driven", "2024-05-06T11:00:00.000Z"]]);
  });
});

describe("one tracker for the whole program", () => {
  it("a page without the lease shows the live session and writes nothing; given the lease, it goes on with that session", async () => {
    const t = setUp(scripted({ telemetry: laps(2, 95) }));
    t.store.lease = false;
    await t.tick();
    expect(t.store.claims.length).toBeGreaterThan(0);
    expect(t.out).toMatchObject({
      isInSim: true,
      activeSessionId: null,
      liveStatus: { state: "connected", trackName: "Spa - GP", currentLap: 2, playerPosition: 2 },
    });
    t.script.telemetry = laps(3, 94);
    await t.tick();
    expect([t.store.sessions, t.store.laps, t.store.links, t.store.upserts, t.store.ended, t.store.lists]).toEqual([[], [], [], [], [], []]);

    // The other page went: this one holds the lease and finds the session it recorded.
    t.store.stale = [left("other-page", "2024-05-06T11:00:00.000Z")];
    t.store.lease = true;
    await t.tick();
    expect(t.out.activeSessionId).toBe("other-page");
    expect(t.store.sessions).toEqual([]);
    expect(t.store.laps.map((l) => [l.sessionId, l.lapNumber])).toEqual([["other-page", 2]]);
  });

  it("a page that loses the lease leaves its session to the page that has it, without ending it", async () => {
    const t = setUp();
    await t.tick();
    const [mine] = t.store.sessions;
    t.store.lease = false;
    t.script.telemetry = laps(2, 95);
    await t.tick();
    expect(t.out.activeSessionId).toBeNull();
    expect(t.out.liveStatus).toMatchObject({ state: "connected", currentLap: 2 });
    expect(t.store.ended).toEqual([]);
    expect(t.store.laps).toEqual([]);
    await t.tracker.stop();
    expect(t.store.ended).toEqual([]);
    expect(mine).toBeDefined();
  });

  // The lease's time to live is timed on the monotonic clock: a wall clock set back meanwhile
  // must not make the page take it for still its own.
  it.each([
    ["renews it before writing, and the lap is written", true, 0, [1]],
    ["finds another page holding it: nothing is written and the session is left to that page", false, 0, []],
    ["finds another page holding it, the wall clock set back 3 hours meanwhile: nothing is written", false, -3 * HOUR_MS, []],
  ] as const)("a tick longer than the lease lives %s", async (_, stillFree, step, written) => {
    const t = setUp();
    await t.tick();
    // A bridge read that stalls past the lease's time to live.
    const telemetry = t.env.bridge.getTelemetry;
    t.env.bridge.getTelemetry = async () => {
      t.clock.pass(6000);
      t.clock.now += step;
      t.store.lease = stillFree;
      return telemetry();
    };
    t.script.telemetry = laps(2, 95);
    await t.tick();
    expect(t.store.laps.map((l) => l.lapNumber)).toEqual(written);
    expect(t.store.sessions).toHaveLength(1);
    expect(t.store.ended).toEqual([]);
    expect(t.out.activeSessionId).toBe(stillFree ? t.store.sessions[0].id : null);
  });

  // The next tick's first bridge read stalls past the lease's time to live.
  const stallNextRead = (t: ReturnType<typeof setUp>) => {
    const available = t.env.bridge.getAvailableSims;
    t.env.bridge.getAvailableSims = async () => {
      t.env.bridge.getAvailableSims = available;
      t.clock.pass(6000);
      return available();
    };
  };

  // The ticks after the change that end nothing, then the slow one that ends the session.
  it.each<[string, Partial<Script>, number, string[]]>([
    ["the session changes", { session: spa({ sessionType: "qualify" }) }, 0, ["race", "qualify"]],
    [
      "the player goes back to the menus",
      {
        session: spa({ isActive: false }),
        player: driver(1, "Anna", { car: { name: "Unknown Car", isPaceCar: false } }),
        telemetry: laps(0, null, { lapTime: 0 }),
      },
      0,
      ["race"],
    ],
    ["the game quits", { available: [], session: failure() }, 2, ["race"]],
  ])("a tick longer than the lease lives on which %s renews it and ends the session", async (_, change, before, started) => {
    const t = setUp();
    await t.tick();
    Object.assign(t.script, change);
    for (let i = 0; i < before; i++) await t.tick();
    expect(t.store.ended).toEqual([]);
    stallNextRead(t);
    await t.tick();
    expect(t.store.ended).toEqual([[t.store.sessions[0].id, undefined]]);
    expect(t.store.sessions.map((s) => s.sessionType)).toEqual(started);
  });

  it.each([
    [
      "ends the sessions left open",
      false,
      [
        ["a", "2024-05-06T10:00:00.000Z"],
        ["b", "2024-05-06T10:30:00.000Z"],
      ],
    ],
    ["keeps the sessions left open it could not end, for the next tick", true, []],
  ] as const)("a first tick longer than the lease lives %s", async (_, claimFails, endedAtOnce) => {
    const t = setUp(scripted({ telemetry: laps(3, null) }));
    await t.tracker.stop();
    t.store.stale = [left("a", "2024-05-06T10:00:00.000Z", "iRacing::::163::67::practice"), left("b", "2024-05-06T10:30:00.000Z", "iRacing::::7::67::race")];
    t.tracker.start();
    stallNextRead(t);
    // The renewal after the stall fails once: the store was busy.
    const claim = t.env.store.claimTracking;
    let claims = 0;
    t.env.store.claimTracking = async (holder) => {
      if (++claims === 2 && claimFails) throw "Database error: locked";
      return claim(holder);
    };
    await t.tick();
    expect(t.store.ended).toEqual(endedAtOnce);
    expect(t.store.sessions).toHaveLength(1);
    await t.tick();
    expect(t.store.ended).toEqual([
      ["a", "2024-05-06T10:00:00.000Z"],
      ["b", "2024-05-06T10:30:00.000Z"],
    ]);
    expect(t.store.sessions).toHaveLength(1);
  });

  it("a run stopped while a tick renews the lease gives the lease up", async () => {
    const t = setUp();
    await t.tick();
    stallNextRead(t);
    const claim = t.env.store.claimTracking;
    let stopped = false;
    let stopping: Promise<void> | undefined;
    t.env.store.claimTracking = async (holder) => {
      // The renewal before the lap is written: tracking is turned off meanwhile.
      if (t.store.claims.length === 2 && !stopped) {
        stopped = true;
        stopping = t.tracker.stop();
      }
      return claim(holder);
    };
    // The store ends the session only once the tick has given up (the tick is under way by then).
    const end = t.env.store.endSession;
    t.env.store.endSession = async (id, at) => (await ticking, end(id, at));
    t.script.telemetry = laps(2, 95);
    const ticking = t.tick();
    await ticking;
    await stopping;
    expect(t.store.laps).toEqual([]);
    expect(t.store.ended).toEqual([[t.store.sessions[0].id, undefined]]);
    expect(t.store.releases).toHaveLength(1);
  });

  it("a tick of a run stopped meanwhile leaves the session of the run started since alone", async () => {
    const t = setUp();
    await t.tick();
    stallNextRead(t);
    const claim = t.env.store.claimTracking;
    let answer!: () => void;
    const answered = new Promise<void>((done) => (answer = done));
    let restart!: () => void;
    const restarted = new Promise<void>((done) => (restart = done));
    let stopped = false;
    t.env.store.claimTracking = async (holder) => {
      // The renewal before the lap is written: tracking is turned off and on again meanwhile,
      // and the store answers this renewal only after the new run's first tick.
      if (t.store.claims.length === 2 && !stopped) {
        stopped = true;
        void t.tracker.stop().then(() => (t.tracker.start(), restart()));
        await answered;
      }
      return claim(holder);
    };
    t.script.telemetry = laps(2, 95);
    const old = t.tick();
    await restarted;
    t.script.session = spa({ sessionType: "qualify" });
    await t.tick();
    const [, next] = t.store.sessions;
    expect(t.out.activeSessionId).toBe(next.id);
    answer();
    await old;
    expect(t.out.activeSessionId).toBe(next.id);
    t.script.telemetry = laps(3, 94);
    await t.tick();
    expect(t.store.sessions).toHaveLength(2);
    expect(t.store.laps.map((l) => [l.sessionId, l.lapNumber])).toEqual([[next.id, 2]]);
  });

  it("stopping gives the lease up, under the page's one name for it", async () => {
    const t = setUp();
    await t.tick();
    await t.tick();
    await t.tracker.stop();
    expect(t.store.releases).toHaveLength(1);
    expect(new Set([...t.store.claims, ...t.store.releases]).size).toBe(1);
    expect(t.store.claims.length).toBe(2);
  });
});

// Durations are timed on the monotonic clock; the wall clock only stamps what is written. A step
// of the wall clock (a time server's correction, the user setting the time) changes no spacing
// and no wait.
describe("a step of the wall clock", () => {
  const searching: ConnectionStatus = { simulator: "iRacing", detected: true, connected: false, error: "waiting", adapter: "iRacing" };
  const steps = [
    ["set back", -3 * HOUR_MS],
    ["set on", 3 * HOUR_MS],
  ] as const;
  const spaced: Array<[string, keyof Script, Partial<Script>]> = [
    ["auto-connect, while no simulator is connected,", "autoConnect", { autoConnect: searching, available: [searching], session: failure() }],
    ["the standings of the session recorded", "standings", {}],
  ];
  it.each(spaced.flatMap(([what, call, script]) => steps.map(([how, step]) => [what, how, call, script, step] as const)))(
    "%s keep their 5 s spacing when the wall clock is %s 3 hours",
    async (_, __, call, script, step) => {
      const t = setUp(scripted(script));
      await t.tick();
      const calls = () => t.bridgeCalls.filter((c) => c === call).length;
      expect(calls()).toBe(1);
      t.clock.now += step;
      await t.tick(4);
      expect(calls()).toBe(1);
      await t.tick(1);
      expect(calls()).toBe(2);
    },
  );

  // The counter moves on to lap 3 while the time still reads lap 1's, and the wall clock steps:
  // lap 2's time comes two seconds later, or (a lap driven in the same time) never changes.
  it.each([
    ["set on: the lap's own time, when it comes, is the one stored", 3 * HOUR_MS, 92],
    ["set back: a lap driven in the same time as the lap before is stored once the wait is over", -3 * HOUR_MS, 91],
  ])("a lap waits for its time as long as ever when the wall clock is %s", async (_, step, time) => {
    const t = setUp(scripted({ telemetry: laps(1) }));
    await t.tick();
    t.script.telemetry = laps(2, 91);
    await t.tick();
    t.script.telemetry = laps(3, 91);
    await t.tick();
    t.clock.now += step;
    await t.tick();
    t.script.telemetry = laps(3, time);
    for (let i = 0; i < 2; i++) await t.tick();
    expect(t.store.laps.map((l) => [l.lapNumber, l.lapTime])).toEqual([
      [1, 91],
      [2, time],
    ]);
  });
});
