// A running iRacing for end-to-end tests: a complete synthetic telemetry page in the program's
// own shared-memory folder, ticking as the simulator does, and a game process in the program's
// own process list. The page follows the layout the bridge's reader expects (header, variable
// headers, session text, rotating buffers; little-endian). Linux bridges of the game publish the
// page without its data-valid event, and so does this writer: the reader then polls.

import { spawn, type ChildProcess } from "node:child_process";
import { closeSync, ftruncateSync, openSync, rmSync, symlinkSync, writeSync } from "node:fs";
import { join } from "node:path";
import type { Program } from "./program";

const PAGE_NAME = "IRSDKMemMapFileName";
const VERSION = 2;
const STATUS_CONNECTED = 1;
const MAX_BUFFERS = 4;
const HEADER_SIZE = 48 + MAX_BUFFERS * 16;
const VAR_HEADER_SIZE = 144;
const SESSION_CAPACITY = 64 * 1024;

// Header fields.
const H = {
  ver: 0,
  status: 4,
  tickRate: 8,
  sessionInfoUpdate: 12,
  sessionInfoLen: 16,
  sessionInfoOffset: 20,
  numVars: 24,
  varHeaderOffset: 28,
  numBuf: 32,
  bufLen: 36,
  varBuf: 48,
};

enum VarType {
  Char = 0,
  Bool = 1,
  Int = 2,
  BitField = 3,
  Float = 4,
  Double = 5,
}
const SIZE: Record<VarType, number> = { 0: 1, 1: 1, 2: 4, 3: 4, 4: 4, 5: 8 };

const CARS = 64;
// The variables the bridge reads, in the types the simulator publishes them in.
const VARS: Array<[string, VarType, number]> = [
  ["SessionTime", VarType.Double, 1],
  ["SessionState", VarType.Int, 1],
  ["SessionNum", VarType.Int, 1],
  ["SessionFlags", VarType.BitField, 1],
  ["SessionLapsRemainEx", VarType.Int, 1],
  ["IsOnTrack", VarType.Bool, 1],
  ["Speed", VarType.Float, 1],
  ["RPM", VarType.Float, 1],
  ["Gear", VarType.Int, 1],
  ["FuelLevel", VarType.Float, 1],
  ["Lap", VarType.Int, 1],
  ["LapCompleted", VarType.Int, 1],
  ["LapCurrentLapTime", VarType.Float, 1],
  ["LapBestLapTime", VarType.Float, 1],
  ["LapLastLapTime", VarType.Float, 1],
  ["LapDistPct", VarType.Float, 1],
  ["OnPitRoad", VarType.Bool, 1],
  ["PlayerCarIdx", VarType.Int, 1],
  ["IsReplayPlaying", VarType.Bool, 1],
  ["CarIdxPosition", VarType.Int, CARS],
  ["CarIdxClassPosition", VarType.Int, CARS],
  ["CarIdxLap", VarType.Int, CARS],
  ["CarIdxLapCompleted", VarType.Int, CARS],
  ["CarIdxLastLapTime", VarType.Float, CARS],
  ["CarIdxBestLapTime", VarType.Float, CARS],
  ["CarIdxLapDistPct", VarType.Float, CARS],
  ["CarIdxOnPitRoad", VarType.Bool, CARS],
  ["CarIdxTrackSurface", VarType.Int, CARS],
  ["CarIdxEstTime", VarType.Float, CARS],
];

const align = (value: number, to: number) => Math.ceil(value / to) * to;

/** The page of a running iRacing: stage values, then publish them as the next tick. */
export class IRacingPage {
  private readonly fd: number;
  private readonly header = Buffer.alloc(HEADER_SIZE);
  private readonly staged: Buffer;
  private readonly offsets = new Map<string, { type: VarType; count: number; offset: number }>();
  private readonly bufferOffsets: number[] = [];
  private readonly sessionOffset: number;
  private tick = 0;
  private sessionUpdate = 0;
  private timer: NodeJS.Timeout | null = null;

  constructor(private readonly path: string) {
    let inBuffer = 0;
    for (const [name, type, count] of VARS) {
      inBuffer = align(inBuffer, SIZE[type]);
      this.offsets.set(name, { type, count, offset: inBuffer });
      inBuffer += SIZE[type] * count;
    }
    const bufLen = align(inBuffer, 16);
    const varHeaders = align(HEADER_SIZE, 16);
    this.sessionOffset = align(varHeaders + VAR_HEADER_SIZE * VARS.length, 16);
    let next = align(this.sessionOffset + SESSION_CAPACITY, 16);
    for (let i = 0; i < MAX_BUFFERS; i++, next += bufLen) this.bufferOffsets.push(next);
    this.staged = Buffer.alloc(bufLen);

    this.fd = openSync(path, "w+", 0o600);
    ftruncateSync(this.fd, next);
    const headers = Buffer.alloc(VAR_HEADER_SIZE * VARS.length);
    VARS.forEach(([name, type, count], i) => {
      const at = VAR_HEADER_SIZE * i;
      headers.writeInt32LE(type, at);
      headers.writeInt32LE(this.offsets.get(name)!.offset, at + 4);
      headers.writeInt32LE(count, at + 8);
      headers.write(name, at + 16, 32, "latin1");
    });
    writeSync(this.fd, headers, 0, headers.length, varHeaders);

    const h = this.header;
    h.writeInt32LE(VERSION, H.ver);
    h.writeInt32LE(STATUS_CONNECTED, H.status);
    h.writeInt32LE(60, H.tickRate);
    h.writeInt32LE(SESSION_CAPACITY, H.sessionInfoLen);
    h.writeInt32LE(this.sessionOffset, H.sessionInfoOffset);
    h.writeInt32LE(VARS.length, H.numVars);
    h.writeInt32LE(varHeaders, H.varHeaderOffset);
    h.writeInt32LE(3, H.numBuf);
    h.writeInt32LE(bufLen, H.bufLen);
    for (let i = 0; i < MAX_BUFFERS; i++) h.writeInt32LE(this.bufferOffsets[i], H.varBuf + 16 * i + 4);
    this.writeHeader();
  }

  /** Creates the page in a program's shared-memory folder. */
  static create(shmDir: string): IRacingPage {
    return new IRacingPage(join(shmDir, PAGE_NAME));
  }

  /** Stages one element of a variable, converted to the variable's own type. */
  set(name: string, value: number | boolean, index = 0): this {
    const v = this.offsets.get(name);
    if (!v) throw new Error(`no page variable ${name}`);
    if (index < 0 || index >= v.count) throw new Error(`${name}[${index}] is outside the variable`);
    const at = v.offset + index * SIZE[v.type];
    const n = Number(value);
    switch (v.type) {
      case VarType.Char:
      case VarType.Bool:
        this.staged.writeUInt8(v.type === VarType.Bool ? (n !== 0 ? 1 : 0) : n & 0xff, at);
        break;
      case VarType.Int:
        this.staged.writeInt32LE(Math.trunc(n), at);
        break;
      case VarType.BitField:
        this.staged.writeUInt32LE(Math.trunc(n) >>> 0, at);
        break;
      case VarType.Float:
        this.staged.writeFloatLE(n, at);
        break;
      case VarType.Double:
        this.staged.writeDoubleLE(n, at);
        break;
    }
    return this;
  }

  /** Stages several variables at once. */
  values(values: Record<string, number | boolean>): this {
    for (const [name, value] of Object.entries(values)) this.set(name, value);
    return this;
  }

  /** Writes the session text and tells readers that it changed. */
  sessionInfo(yaml: string): this {
    const text = Buffer.alloc(SESSION_CAPACITY);
    text.write(yaml, 0, SESSION_CAPACITY - 1, "latin1");
    writeSync(this.fd, text, 0, text.length, this.sessionOffset);
    this.header.writeInt32LE(++this.sessionUpdate, H.sessionInfoUpdate);
    this.writeHeader();
    return this;
  }

  /** Writes the staged values as the next tick into the next buffer of the rotation. */
  publish(): this {
    this.tick++;
    const index = (this.tick - 1) % 3;
    writeSync(this.fd, this.staged, 0, this.staged.length, this.bufferOffsets[index]);
    this.header.writeInt32LE(this.tick, H.varBuf + 16 * index);
    this.writeHeader();
    return this;
  }

  /** Publishes a tick every `ms`, as the running simulator does; readers report only new ticks. */
  run(ms = 20): this {
    if (!this.timer) this.timer = setInterval(() => this.publish(), ms);
    return this;
  }

  /** The simulator hangs (or pauses in a menu): its page stays as it is, with no new tick. */
  freeze() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  /** The simulator quits: the page says so, stops ticking and goes away. */
  stop() {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.header.writeInt32LE(0, H.status);
    this.writeHeader();
    closeSync(this.fd);
    rmSync(this.path, { force: true });
  }

  private writeHeader() {
    writeSync(this.fd, this.header, 0, this.header.length, 0);
  }
}

/**
 * A game process as the program's process list shows it: a real process whose argv[0] is the
 * game's Windows path (as Wine starts it), linked into the folder the program reads in place
 * of /proc, so that only the program under test sees it.
 */
export class FakeGame {
  private readonly child: ChildProcess;
  private readonly link: string;

  constructor(procDir: string, executable = "C:\\Program Files (x86)\\iRacing\\iRacingSim64DX11.exe") {
    this.child = spawn("sleep", ["infinity"], { argv0: executable, stdio: "ignore" });
    if (this.child.pid === undefined) throw new Error("cannot start the game's stand-in process");
    this.link = join(procDir, String(this.child.pid));
    symlinkSync(`/proc/${this.child.pid}`, this.link);
  }

  async stop() {
    rmSync(this.link, { force: true });
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGTERM");
    await ended;
  }
}

/** What a session string of the race at Spa holds beyond the weekend and the race themselves. */
export interface SpaRace {
  /** Lines of WeekendInfo after the track's, indented as iRacing indents them. */
  weekend?: string;
  /** Lines of the race session after its name. */
  race?: string;
  /** The lines of DriverInfo: the player's car and the drivers. */
  driverInfo: string;
}

/** The session string of a race at Spa-Francorchamps (Grand Prix), subsession 4242, as iRacing writes it. */
export function spaSessionInfo({ weekend, race, driverInfo }: SpaRace): string {
  const blocks = [
    "---",
    "WeekendInfo:",
    " TrackID: 163",
    " TrackDisplayName: Spa-Francorchamps",
    " TrackConfigName: Grand Prix",
    " TrackLength: 7.00 km",
    " SubSessionID: 4242",
    weekend,
    "SessionInfo:",
    " Sessions:",
    " - SessionNum: 0",
    "   SessionName: RACE",
    race,
    "DriverInfo:",
    driverInfo,
    "...",
    "",
  ];
  return blocks.filter((block) => block !== undefined).join("\n");
}

export const SPA_SESSION_INFO = spaSessionInfo({
  driverInfo: ` DriverCarIdx: 1
 Drivers:
 - CarIdx: 0
   UserName: Pace Car
   CarScreenName: Safety Car
 - CarIdx: 1
   UserName: Anna Kowalski
   CarScreenName: Mazda MX-5 Cup
   CarNumber: "7"
   IRating: 2150
 - CarIdx: 2
   UserName: Bert Lang
   TeamName: [GER] Speedfreaks
   CarScreenName: Mazda MX-5 Cup
   CarNumber: "12"
   IRating: 1890`,
});

/**
 * iRacing running a race at Spa beside `program`: the player (Anna Kowalski) in car 1 on lap
 * `lap`, second behind Bert Lang of "[GER] Speedfreaks" (written unquoted, as iRacing writes its
 * texts) in car 2, and the game's process in the program's process list
 * (start the program with `ownProcessList`).
 */
export function startIRacing(program: Pick<Program, "shmDir" | "procDir">, lap = 1) {
  const page = IRacingPage.create(program.shmDir)
    .sessionInfo(SPA_SESSION_INFO)
    .values({
      PlayerCarIdx: 1,
      IsOnTrack: true,
      SessionNum: 0,
      SessionState: 4,
      Lap: lap,
      LapCurrentLapTime: 12.5,
      LapLastLapTime: -1,
      LapBestLapTime: -1,
      FuelLevel: 40,
      Speed: 42,
    })
    .set("CarIdxPosition", 2, 1)
    .set("CarIdxPosition", 1, 2)
    .set("CarIdxTrackSurface", 3, 1)
    .set("CarIdxTrackSurface", 3, 2)
    .publish()
    .run();
  const game = new FakeGame(program.procDir);
  return {
    page,
    async stop() {
      page.stop();
      await game.stop();
    },
  };
}
