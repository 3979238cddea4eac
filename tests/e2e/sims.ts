// The four simulators the bridge records, running beside the real program for end-to-end tests:
// synthetic shared-memory pages in the program's own folder, written as the games write them
// (the game's own page sizes and field types, little-endian, Windows-1252 or UTF-16 texts in
// fixed fields) and ticking while the game runs, with the game's process in the program's own
// process list (start the program with `ownProcessList`). Each game drives the same real drive
// (DRIVE): the track, the session, the player's car and name, the car's speed, engine, gear and
// fuel, the lap counter and the last lap time.
//
// Each game is driven the same way: `completeLap(n, seconds)` says that lap n has just been
// completed in that time, in the game's own way of counting (Assetto Corsa counts the laps
// completed, the others the lap being driven), and `quit()` ends it as a game does: its pages
// are removed and its process ends.

import { closeSync, ftruncateSync, openSync, rmSync, writeSync } from "node:fs";
import { join } from "node:path";
import { FakeGame, IRacingPage, spaSessionInfo } from "./iracing";
import type { Program } from "./program";

/** One real drive, written by every game in its own units: the bridge reads it back as written. */
export const DRIVE = {
  speedMps: 52.3,
  rpm: 7342,
  rpmMax: 9250,
  gear: 4,
  fuelLiters: 23.4,
  fuelCapacity: 120,
  cars: 20,
  player: "J\u00fcrgen Wei\u00df",
} as const;

export interface RunningSim {
  /** The store's simulator name. */
  simulator: string;
  /** How the page names it ("In <name> now"). */
  name: string;
  /** The track name the session is stored under. */
  trackName: string;
  /** The player's car as the bridge names it. */
  carName: string;
  /** The drivers the bridge's standings hold; the game's cars are DRIVE.cars. */
  standingsDrivers: number;
  /** The drivers a recorded session stores as met (the player and the human opponents). */
  driversMet: number;
  /** Whether the bridge's session counts the cars (DRIVE.cars). */
  sessionCountsCars: boolean;
  /** Whether the game's lap counter counts the laps completed (else the lap being driven). */
  countsCompletedLaps: boolean;
  /** Lap `n` has just been completed in `seconds`. */
  completeLap(n: number, seconds: number): void;
  /** The game quits: its pages go away and its process ends. */
  quit(): Promise<void>;
}

type SimPlace = Pick<Program, "shmDir" | "procDir">;

/** One named page: a file of the shm folder, written field by field. */
class Page {
  private readonly fd: number;
  private readonly path: string;

  constructor(shmDir: string, name: string, size: number) {
    this.path = join(shmDir, name);
    this.fd = openSync(this.path, "w+", 0o600);
    ftruncateSync(this.fd, size);
  }

  bytes(offset: number, data: Buffer) {
    writeSync(this.fd, data, 0, data.length, offset);
  }
  i32(offset: number, value: number) {
    const b = Buffer.alloc(4);
    b.writeInt32LE(Math.trunc(value));
    this.bytes(offset, b);
  }
  u32(offset: number, value: number) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(value >>> 0);
    this.bytes(offset, b);
  }
  i16(offset: number, value: number) {
    const b = Buffer.alloc(2);
    b.writeInt16LE(Math.trunc(value));
    this.bytes(offset, b);
  }
  u8(offset: number, value: number) {
    this.bytes(offset, Buffer.from([value & 0xff]));
  }
  f32(offset: number, value: number) {
    const b = Buffer.alloc(4);
    b.writeFloatLE(value);
    this.bytes(offset, b);
  }
  f64(offset: number, value: number) {
    const b = Buffer.alloc(8);
    b.writeDoubleLE(value);
    this.bytes(offset, b);
  }
  /** A zero-terminated text in a field of `size` bytes, in Windows-1252 unless said otherwise. */
  text(offset: number, size: number, value: string, encoding: "latin1" | "utf8" = "latin1") {
    const b = Buffer.alloc(size);
    b.write(value, 0, size - 1, encoding);
    this.bytes(offset, b);
  }
  /** A UTF-16 text in a field of `units` code units. */
  wide(offset: number, units: number, value: string) {
    const b = Buffer.alloc(units * 2);
    b.write(value.slice(0, units - 1), 0, "utf16le");
    this.bytes(offset, b);
  }
  remove() {
    closeSync(this.fd);
    rmSync(this.path, { force: true });
  }
}

/** Runs `publish` every 20 ms while the game runs, as the games refresh their pages. */
function ticking(publish: () => void) {
  publish();
  const timer = setInterval(publish, 20);
  return () => clearInterval(timer);
}

// ---- iRacing ----------------------------------------------------------------------------------

// The other drivers of the field, as iRacing writes their names: unquoted, whatever they hold.
const IRACING_TEAMS = ["[GER] Speedfreaks", "{ALT} Motorsport", "Redline: Academy", "*Fast* Racing", "'Ard Racing", "| Racing", "Team #42 Racing"];
const PLAYER_CAR = 5;

export interface IRacingFieldOptions {
  /** Watchers of the race: drivers of no car, listed after the field (iRacing gives them no place). */
  spectators?: number;
  /** The race's results once the flag is out: car indexes in finishing order. */
  results?: readonly number[];
}

/**
 * A session string of a race at Spa with DRIVE.cars drivers (cars 1 to DRIVE.cars), the player in
 * car PLAYER_CAR.
 */
export function iRacingField({ spectators = 0, results }: IRacingFieldOptions = {}): string {
  const drivers = Array.from({ length: DRIVE.cars }, (_, i) => {
    const car = i + 1;
    const name = car === PLAYER_CAR ? DRIVE.player : `Driver ${car}`;
    return [
      ` - CarIdx: ${car}`,
      `   UserName: ${name}`,
      `   TeamName: ${IRACING_TEAMS[i % IRACING_TEAMS.length]}`,
      `   CarScreenName: Porsche 911 GT3 R (992)`,
      `   CarNumber: "${car}"`,
      `   IRating: ${1500 + 10 * car}`,
    ].join("\n");
  });
  for (let i = 0; i < spectators; i++)
    drivers.push(
      [` - CarIdx: ${DRIVE.cars + 1 + i}`, `   UserName: Spectator ${i + 1}`, `   CarScreenName: Porsche 911 GT3 R (992)`, `   IsSpectator: 1`].join("\n"),
    );
  const resultLines = (results ?? []).map((car, i) => [`   - Position: ${i + 1}`, `     CarIdx: ${car}`, `     ReasonOutId: 0`].join("\n"));
  return spaSessionInfo({
    weekend: ` WeekendOptions:
  IncidentLimit: 17`,
    race: results ? `   ResultsPositions:\n${resultLines.join("\n")}` : undefined,
    driverInfo: ` DriverCarIdx: ${PLAYER_CAR}
 DriverCarRedLine: ${DRIVE.rpmMax}.000
 DriverCarFuelMaxLtr: ${DRIVE.fuelCapacity}.000
 DriverSetupName: wet
spa.sto
 Drivers:
${drivers.join("\n")}`,
  });
}

/** iRacing with its page at hand: the evenings drive what the plain drive leaves alone. */
export interface IRacingSim extends RunningSim {
  page: IRacingPage;
}

export function startIRacingSim(program: SimPlace, options: IRacingFieldOptions & { replay?: boolean } = {}): IRacingSim {
  const page = IRacingPage.create(program.shmDir)
    .sessionInfo(iRacingField(options))
    .values({
      IsReplayPlaying: options.replay ?? false,
      PlayerCarIdx: PLAYER_CAR,
      IsOnTrack: true,
      SessionNum: 0,
      SessionState: 4,
      Lap: 1,
      LapCompleted: 0,
      LapCurrentLapTime: 12.5,
      LapLastLapTime: -1,
      LapBestLapTime: -1,
      FuelLevel: DRIVE.fuelLiters,
      Speed: DRIVE.speedMps,
      RPM: DRIVE.rpm,
      Gear: DRIVE.gear,
    });
  for (let car = 1; car <= DRIVE.cars; car++)
    page
      .set("CarIdxPosition", car, car)
      .set("CarIdxTrackSurface", 3, car)
      .set("CarIdxEstTime", 60 - car, car);
  // Spectators have no place: iRacing writes 0 for them.
  for (let car = DRIVE.cars + 1; car <= DRIVE.cars + (options.spectators ?? 0); car++) page.set("CarIdxPosition", 0, car).set("CarIdxTrackSurface", -1, car);
  page.publish().run();
  const game = new FakeGame(program.procDir);
  return {
    page,
    simulator: "iRacing",
    name: "iRacing",
    trackName: "Spa-Francorchamps - Grand Prix",
    carName: "Porsche 911 GT3 R (992)",
    standingsDrivers: DRIVE.cars,
    driversMet: DRIVE.cars,
    sessionCountsCars: false, // iRacing's session record leaves the count to the standings
    countsCompletedLaps: false,
    completeLap: (n, seconds) => void page.values({ Lap: n + 1, LapCompleted: n, LapLastLapTime: seconds }),
    async quit() {
      page.stop();
      await game.stop();
    },
  };
}

// ---- Assetto Corsa ----------------------------------------------------------------------------

// The three pages at the game's own sizes, by the offsets of its published layout: the physics
// page as documented (it ends after the local velocity), and a graphics page of one car.
const AC = {
  static: {
    name: "acpmf_static",
    size: 688,
    smVersion: 0,
    acVersion: 30,
    sessions: 60,
    cars: 64,
    carModel: 68,
    track: 134,
    playerName: 200,
    playerSurname: 266,
    maxRpm: 412,
    maxFuel: 416,
    splineLength: 520,
    trackConfiguration: 524,
  },
  physics: { name: "acpmf_physics", size: 580, packetId: 0, fuel: 12, gear: 16, rpms: 20, speedKmh: 28 },
  graphics: {
    name: "acpmf_graphics",
    size: 296,
    packetId: 0,
    status: 4,
    session: 8,
    completedLaps: 132,
    position: 136,
    iCurrentTime: 140,
    iLastTime: 144,
    iBestTime: 148,
    normalizedCarPosition: 248,
    carCoordinates: 252,
    flag: 268,
  },
} as const;
// The game's statuses: off (its menus), a replay, a drive, a drive paused.
export const AC_STATUS = { off: 0, replay: 1, live: 2, pause: 3 } as const;
const AC_LIVE = AC_STATUS.live;
const AC_RACE = 2;
const AC_GREEN = 7;

/** Assetto Corsa with the rest of what its pages say: its status and a restart. */
export interface AssettoCorsaSim extends RunningSim {
  setStatus(status: number): void;
  /** The session starts again: no lap completed, no lap time. */
  restart(): void;
}

export function startAssettoCorsa(program: SimPlace): AssettoCorsaSim {
  const s = new Page(program.shmDir, AC.static.name, AC.static.size);
  const p = new Page(program.shmDir, AC.physics.name, AC.physics.size);
  const g = new Page(program.shmDir, AC.graphics.name, AC.graphics.size);
  const [name, surname] = DRIVE.player.split(" ");
  s.wide(AC.static.smVersion, 15, "1.7");
  s.wide(AC.static.acVersion, 15, "1.16.4");
  s.i32(AC.static.sessions, 1);
  s.i32(AC.static.cars, DRIVE.cars);
  s.wide(AC.static.carModel, 33, "ks_porsche_911_gt3_r_2016");
  s.wide(AC.static.track, 33, "spa");
  s.wide(AC.static.playerName, 33, name);
  s.wide(AC.static.playerSurname, 33, surname);
  s.i32(AC.static.maxRpm, DRIVE.rpmMax);
  s.f32(AC.static.maxFuel, DRIVE.fuelCapacity);
  s.f32(AC.static.splineLength, 7004);
  g.i32(AC.graphics.status, AC_LIVE);
  g.i32(AC.graphics.session, AC_RACE);
  g.i32(AC.graphics.position, 7);
  g.i32(AC.graphics.iCurrentTime, 12_500);
  g.f32(AC.graphics.normalizedCarPosition, 0.3);
  g.f32(AC.graphics.carCoordinates, -120.5);
  g.f32(AC.graphics.carCoordinates + 4, 14.25);
  g.f32(AC.graphics.carCoordinates + 8, 310.75);
  g.i32(AC.graphics.flag, AC_GREEN);
  p.f32(AC.physics.fuel, DRIVE.fuelLiters);
  p.i32(AC.physics.gear, DRIVE.gear + 1); // the page counts reverse 0, neutral 1
  p.i32(AC.physics.rpms, DRIVE.rpm);
  p.f32(AC.physics.speedKmh, DRIVE.speedMps * 3.6);
  let packet = 0;
  const stop = ticking(() => {
    packet++;
    p.i32(AC.physics.packetId, packet);
    g.i32(AC.graphics.packetId, packet);
  });
  const game = new FakeGame(program.procDir, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\assettocorsa\\acs.exe");
  let best = Infinity;
  return {
    setStatus: (status) => g.i32(AC.graphics.status, status),
    restart() {
      best = Infinity;
      g.i32(AC.graphics.completedLaps, 0);
      g.i32(AC.graphics.iLastTime, 0);
      g.i32(AC.graphics.iBestTime, 0);
    },
    simulator: "assettoCorsa",
    name: "Assetto Corsa",
    trackName: "spa (AC)",
    carName: "ks_porsche_911_gt3_r_2016",
    standingsDrivers: 1, // the game publishes nothing of the other cars
    driversMet: 1,
    sessionCountsCars: true,
    countsCompletedLaps: true,
    completeLap(n, seconds) {
      best = Math.min(best, seconds);
      g.i32(AC.graphics.iLastTime, Math.round(seconds * 1000));
      g.i32(AC.graphics.iBestTime, Math.round(best * 1000));
      g.i32(AC.graphics.completedLaps, n);
    },
    async quit() {
      stop();
      for (const page of [s, p, g]) page.remove();
      await game.stop();
    },
  };
}

// ---- the rFactor 2 engine (rFactor 2's plug-in and Le Mans Ultimate's own page) --------------

// The vehicle records both share, by offset within one record.
const VS = {
  size: 584,
  id: 0,
  driverName: 4,
  vehicleName: 36,
  totalLaps: 100,
  finishStatus: 103,
  bestLapTime: 144,
  lastLapTime: 168,
  isPlayer: 196,
  control: 197,
  place: 199,
  vehicleClass: 200,
  vehFilename: 0x220,
} as const;
const VT = {
  size: 1888,
  id: 0,
  elapsedTime: 12,
  lapNumber: 20,
  lapStartET: 24,
  vehicleName: 0x20,
  localVel: 184,
  gear: 352,
  engineRPM: 356,
  fuel: 524,
  engineMaxRPM: 532,
  fuelCapacity: 608,
} as const;
// Who drives a car: 0 the local player, 1 the local AI, 2 a remote driver (a human, online).
const LOCAL_AI = 1;
const REMOTE_HUMAN = 2;
const RACE_SESSION = 10;
const GREEN_FLAG_PHASE = 5;

/** Where one engine's page keeps the scoring information, the player's records and the counters. */
interface EngineLayout {
  info: { trackName: number; session: number; currentET: number; lapDist: number; numVehicles: number; gamePhase: number; inRealtime: number };
  scoringVehicle: number;
  telemetryVehicle: number;
  telemetryCount: { at: number; width: 1 | 4 };
  /** How the engine writes its texts. */
  encoding: "latin1" | "utf8";
  /** Who drives the other cars: remote humans online, or the local AI. */
  opponents: typeof LOCAL_AI | typeof REMOTE_HUMAN;
}

/** A race of DRIVE.cars cars, the player first; `refresh` publishes one tick. */
function engineDriver(scoring: Page, telemetry: Page, layout: EngineLayout, refresh: (write: () => void) => void) {
  const i = layout.info;
  const sv = layout.scoringVehicle;
  const tv = layout.telemetryVehicle;
  const text = (page: Page, offset: number, size: number, value: string) => page.text(offset, size, value, layout.encoding);
  text(scoring, i.trackName, 64, "Spa-Francorchamps");
  scoring.i32(i.session, RACE_SESSION);
  scoring.f64(i.lapDist, 7004);
  scoring.i32(i.numVehicles, DRIVE.cars);
  scoring.u8(i.gamePhase, GREEN_FLAG_PHASE);
  scoring.u8(i.inRealtime, 1);
  for (let car = 0; car < DRIVE.cars; car++) {
    const at = sv + car * VS.size;
    const player = car === 0;
    scoring.i32(at + VS.id, 7 + car);
    text(scoring, at + VS.driverName, 32, player ? DRIVE.player : `Se\u00f1or ${car} L\u00f6vgren`);
    text(scoring, at + VS.vehicleName, 64, player ? "Oreca 07 #22" : `Oreca 07 #${30 + car}`);
    text(scoring, at + VS.vehicleClass, 32, "LMP2");
    scoring.u8(at + VS.isPlayer, player ? 1 : 0);
    scoring.u8(at + VS.control, player ? 0 : layout.opponents);
    scoring.u8(at + VS.place, car + 1);
  }
  if (layout.telemetryCount.width === 1) telemetry.u8(layout.telemetryCount.at, 1);
  else telemetry.i32(layout.telemetryCount.at, 1);
  telemetry.i32(tv + VT.id, 7);
  telemetry.i32(tv + VT.lapNumber, 1);
  telemetry.f64(tv + VT.localVel + 16, -DRIVE.speedMps); // the engine's forward is -z
  telemetry.i32(tv + VT.gear, DRIVE.gear);
  telemetry.f64(tv + VT.engineRPM, DRIVE.rpm);
  telemetry.f64(tv + VT.engineMaxRPM, DRIVE.rpmMax);
  telemetry.f64(tv + VT.fuel, DRIVE.fuelLiters);
  telemetry.f64(tv + VT.fuelCapacity, DRIVE.fuelCapacity);
  let clock = 100;
  let best = Infinity;
  let pending: { n: number; seconds: number } | null = null;
  // Writes of the evening's own, made at the next tick inside the game's own update of its pages.
  const queued: Array<() => void> = [];
  const stop = ticking(() =>
    refresh(() => {
      clock += 0.02;
      scoring.f64(i.currentET, clock);
      telemetry.f64(tv + VT.elapsedTime, clock);
      for (let write = queued.shift(); write; write = queued.shift()) write();
      if (!pending) return;
      const { n, seconds } = pending;
      pending = null;
      best = Math.min(best, seconds);
      scoring.i16(sv + VS.totalLaps, n);
      scoring.f64(sv + VS.lastLapTime, seconds);
      scoring.f64(sv + VS.bestLapTime, best);
      telemetry.i32(tv + VT.lapNumber, n + 1);
      telemetry.f64(tv + VT.lapStartET, clock);
    }),
  );
  const vehicle = (car: number) => sv + car * VS.size;
  return {
    // Written at the next tick, inside the game's own update of its pages.
    completeLap: (n: number, seconds: number) => void (pending = { n, seconds }),
    finish(order: readonly number[], finished: number) {
      queued.push(() =>
        order.forEach((car, place) => {
          scoring.u8(vehicle(car) + VS.place, place + 1);
          scoring.u8(vehicle(car) + VS.finishStatus, place < finished ? 1 : 0);
        }),
      );
    },
    restart() {
      queued.push(() => {
        best = Infinity;
        scoring.i16(sv + VS.totalLaps, 0);
        scoring.f64(sv + VS.lastLapTime, -1);
        scoring.f64(sv + VS.bestLapTime, -1);
        telemetry.i32(tv + VT.lapNumber, 1);
        telemetry.f64(tv + VT.lapStartET, clock);
      });
    },
    stop,
  };
}

/** A game of the rFactor 2 engine with the rest of what its pages say: the finish, a restart. */
export interface EngineSim extends RunningSim {
  /**
   * At the flag: the field's places become `order` (indexes of the field, 0 the player's car),
   * and the first `finished` of them have taken the flag.
   */
  finish(order: readonly number[], finished?: number): void;
  /** The session starts again: no lap completed, no lap time. */
  restart(): void;
}

/** rFactor 2, which can also die in the middle of a write. */
export interface RFactor2Sim extends EngineSim {
  /** The game dies while it writes: the buffers stay, torn (begin one ahead of end), and its process ends. */
  dieMidWrite(): Promise<void>;
}

const RF2_BUFFERS = [
  ["Telemetry", 241_680],
  ["Scoring", 75_312],
  ["Rules", 45_272],
  ["MultiRules", 12],
  ["ForceFeedback", 16],
  ["PitInfo", 8],
  ["Weather", 8],
  ["Extended", 10_144],
] as const;

export function startRFactor2(program: SimPlace): RFactor2Sim {
  const pages = new Map<string, Page>(RF2_BUFFERS.map(([name, size]) => [name, new Page(program.shmDir, `$rFactor2SMMP_${name}$`, size)]));
  const versions = new Map<string, number>();
  // The plug-in's protocol: the begin version moves before a write, the end version after it.
  const update = (name: string, write: () => void) => {
    const page = pages.get(name)!;
    const next = (versions.get(name) ?? 0) + 1;
    versions.set(name, next);
    page.u32(0, next);
    write();
    page.u32(4, next);
  };
  for (const [name] of RF2_BUFFERS) update(name, () => undefined);
  const scoring = pages.get("Scoring")!;
  const telemetry = pages.get("Telemetry")!;
  const driver = engineDriver(
    scoring,
    telemetry,
    {
      info: { trackName: 12, session: 76, currentET: 80, lapDist: 100, numVehicles: 116, gamePhase: 120, inRealtime: 127 },
      scoringVehicle: 560,
      telemetryVehicle: 16,
      telemetryCount: { at: 12, width: 4 },
      encoding: "latin1",
      opponents: REMOTE_HUMAN, // an online race
    },
    (write) => update("Scoring", () => update("Telemetry", write)),
  );
  const game = new FakeGame(program.procDir, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\rFactor 2\\Bin64\\rFactor2.exe");
  const sim = engineSim("rFactor2", "rFactor 2", driver, [...pages.values()], game, DRIVE.cars); // the player and 19 humans
  return {
    ...sim,
    async dieMidWrite() {
      driver.stop();
      for (const name of ["Scoring", "Telemetry"]) pages.get(name)!.u32(0, (versions.get(name) ?? 0) + 1);
      await game.stop();
    },
  };
}

/** A running game of the rFactor 2 engine, its pages and its process. */
function engineSim(simulator: string, name: string, driver: ReturnType<typeof engineDriver>, pages: Page[], game: FakeGame, driversMet: number): EngineSim {
  let gone = false;
  return {
    finish: (order, finished = order.length) => driver.finish(order, finished),
    restart: driver.restart,
    simulator,
    name,
    trackName: "Spa-Francorchamps",
    carName: "Oreca 07 #22",
    standingsDrivers: DRIVE.cars,
    driversMet,
    sessionCountsCars: true,
    countsCompletedLaps: false,
    completeLap: driver.completeLap,
    async quit() {
      driver.stop();
      if (!gone) for (const page of pages) page.remove();
      gone = true;
      await game.stop();
    },
  };
}

const LMU = {
  name: "LMU_Data",
  counterScoring: 0x28,
  counterTelemetry: 0x2c,
  info: { trackName: 0x660, session: 0x6a0, currentET: 0x6a4, lapDist: 0x6b8, numVehicles: 0x6c8, gamePhase: 0x6cc, inRealtime: 0x6d3 },
  scoring: 0x890,
  activeVehicles: 0x1f5d0,
  telemetry: 0x1f5d4,
  maxVehicles: 104,
} as const;

export function startLeMansUltimate(program: SimPlace): EngineSim {
  const page = new Page(program.shmDir, LMU.name, LMU.telemetry + LMU.maxVehicles * VT.size);
  let updates = 0;
  const driver = engineDriver(
    page,
    page,
    {
      info: LMU.info,
      scoringVehicle: LMU.scoring,
      telemetryVehicle: LMU.telemetry,
      telemetryCount: { at: LMU.activeVehicles, width: 1 },
      encoding: "utf8",
      opponents: LOCAL_AI, // an offline race
    },
    (write) => {
      write();
      updates++;
      page.u32(LMU.counterScoring, updates);
      page.u32(LMU.counterTelemetry, updates);
    },
  );
  page.text(LMU.telemetry + VT.vehicleName, 64, "Oreca 07 #22");
  page.text(LMU.scoring + VS.vehFilename, 32, "oreca07_22.veh");
  const game = new FakeGame(program.procDir, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Le Mans Ultimate\\Le Mans Ultimate.exe");
  return engineSim("leMansUltimate", "Le Mans Ultimate", driver, [page], game, 1); // the AI is met by nobody
}

export const SIMS: ReadonlyArray<{ label: string; start: (program: SimPlace) => RunningSim }> = [
  { label: "iRacing", start: startIRacingSim },
  { label: "Assetto Corsa", start: startAssettoCorsa },
  { label: "rFactor 2", start: startRFactor2 },
  { label: "Le Mans Ultimate", start: startLeMansUltimate },
];
