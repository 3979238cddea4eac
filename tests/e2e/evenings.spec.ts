// A sim racer's evening with each game, through the real program and the page's own tracker: the
// games' pages written as the games write them, and what the store holds afterwards. Each game
// goes through what its evening brings: iRacing's connects, spectators, a pit stop, a hang and
// the results after the flag, and a replay file; Assetto Corsa's laps of equal times, a replay,
// a restart and its menus; rFactor 2's restart, its finishing order and a death in the middle of
// a write; Le Mans Ultimate's finish and its detection line.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { AC_STATUS, DRIVE, iRacingField, startAssettoCorsa, startIRacingSim, startLeMansUltimate, startRFactor2, type IRacingSim } from "./sims";
import { seedStorage } from "./storage";

test.use({ programOptions: { ownProcessList: true } });

interface Summary {
  id: string;
  trackName: string;
  sessionType: string;
  startedAt: string;
  endedAt: string | null;
}
interface Lap {
  lapNumber: number;
  lapTime: number;
  pitted: boolean;
}
interface SessionDriver {
  driverName: string;
  finishPosition: number | null;
}

/** The sessions stored, oldest first. */
async function sessions(program: Program): Promise<Summary[]> {
  const list = await program.call<Summary[]>("plugin:session-store|session_list", { filter: {} });
  return [...list].sort((a, b) => Date.parse(a.startedAt) - Date.parse(b.startedAt));
}
const lapsOf = (program: Program, sessionId: string) => program.call<Lap[]>("plugin:session-store|session_get_laps", { sessionId });
const lapTimes = async (program: Program, sessionId: string) => (await lapsOf(program, sessionId)).map((l) => [l.lapNumber, l.lapTime]);
const driversOf = (program: Program, sessionId: string) => program.call<SessionDriver[]>("plugin:session-store|session_get_drivers", { sessionId });
/** Each driver's finishing place, by name. */
const finishes = async (program: Program, sessionId: string) =>
  Object.fromEntries((await driversOf(program, sessionId)).map((d) => [d.driverName, d.finishPosition]));

async function openPage(page: Page, program: Program) {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
}

/**
 * Waits until the page's tracker has read the telemetry `reads` more times (each read is a call
 * of its own to the loopback host): what the game's page showed before this call has then been
 * seen by at least one of its ticks.
 */
async function trackerReads(page: Page, reads = 2) {
  for (let i = 0; i < reads; i++)
    await page.waitForResponse((r) => decodeURIComponent(r.url()).endsWith("plugin:sim-bridge|get_telemetry"), { timeout: scaled(30_000) });
}

const inSim = (page: Page, name: string) => expect(page.getByTestId("sim-status")).toContainText(`In ${name} now`, { timeout: scaled(30_000) });

/** The page opened beside the game: it records the drive as one session, which this gives. */
async function recording(page: Page, program: Program, name: string): Promise<Summary> {
  await openPage(page, program);
  await inSim(page, name);
  await expect.poll(async () => (await sessions(program)).length).toBe(1);
  return (await sessions(program))[0];
}

/** Laps the game's page shows one after another, each seen by the tracker. */
async function showLaps(page: Page, sim: { completeLap(n: number, seconds: number): void }, laps: ReadonlyArray<readonly [number, number]>) {
  for (const [lap, time] of laps) {
    sim.completeLap(lap, time);
    await trackerReads(page);
  }
}

test("iRacing: no phantom session at a connect; spectators, a pit stop inside a lap, a hang and the results", async ({ page, program }) => {
  test.setTimeout(scaled(240_000));
  let sim: IRacingSim = startIRacingSim(program, { spectators: 2 });
  try {
    await openPage(page, program);
    // Connect after connect: each records the race at Spa, never a session of no track first.
    for (let connect = 1; connect <= 4; connect++) {
      await inSim(page, "iRacing");
      await expect.poll(async () => (await sessions(program)).length).toBe(connect);
      await sim.quit();
      await expect(page.getByTestId("sim-status")).toHaveText("Waiting for racing sim", { timeout: scaled(30_000) });
      sim = startIRacingSim(program, { spectators: 2 });
    }
    await inSim(page, "iRacing");
    await expect.poll(async () => (await sessions(program)).length).toBe(5);
    const all = await sessions(program);
    expect(all.map((s) => [s.trackName, s.sessionType])).toEqual(Array(5).fill(["Spa-Francorchamps - Grand Prix", "race"]));
    const race = all[4];

    // Two spectators watch: they hold no place, and nobody meets them.
    const standings = await program.call<{ standings: { carIdx: number; position: number; gapToLeader: number | null }[] }>("plugin:sim-bridge|get_standings");
    expect(standings.standings).toHaveLength(DRIVE.cars);
    expect(standings.standings[0]).toMatchObject({ position: 1, gapToLeader: 0 });
    expect(standings.standings.every((e) => e.carIdx <= DRIVE.cars)).toBe(true);
    await expect.poll(async () => (await driversOf(program, race.id)).length).toBe(DRIVE.cars);
    expect((await driversOf(program, race.id)).some((d) => d.driverName.startsWith("Spectator"))).toBe(false);

    // A drive-through in the middle of lap 1: on pit road, then out again, then the line.
    sim.page.values({ OnPitRoad: true });
    await trackerReads(page);
    sim.page.values({ OnPitRoad: false });
    await trackerReads(page);
    sim.completeLap(1, 121.5);
    await expect.poll(() => lapsOf(program, race.id)).toMatchObject([{ lapNumber: 1, lapTime: 121.5, pitted: true }]);
    sim.completeLap(2, 100.25);
    await expect
      .poll(async () => (await lapsOf(program, race.id)).map((l) => [l.lapNumber, l.pitted]))
      .toEqual([
        [1, true],
        [2, false],
      ]);

    // The game hangs with its page still there: it shows as not updating within seconds, and
    // nothing new is recorded; once it moves again the race goes on.
    sim.page.freeze();
    await expect(page.getByTestId("sim-status")).toContainText("iRacing detected", { timeout: scaled(15_000) });
    await expect(page.getByTestId("sim-detail")).toHaveText("iRacing is not updating its data (paused, in a menu or not responding)");
    sim.page.run();
    await inSim(page, "iRacing");
    sim.completeLap(3, 99.75);
    await expect
      .poll(() => lapTimes(program, race.id))
      .toEqual([
        [1, 121.5],
        [2, 100.25],
        [3, 99.75],
      ]);
    expect(await sessions(program)).toHaveLength(5);

    // The flag: the results give the finishing order, the reverse of the grid.
    const order = Array.from({ length: DRIVE.cars }, (_, i) => DRIVE.cars - i);
    sim.page.sessionInfo(iRacingField({ spectators: 2, results: order })).values({ SessionState: 5 });
    const expected = Object.fromEntries(order.map((car, i) => [car === 5 ? DRIVE.player : `Driver ${car}`, i + 1]));
    await expect.poll(() => finishes(program, race.id), { timeout: scaled(30_000) }).toEqual(expected);
  } finally {
    await sim.quit();
  }
});

test("iRacing: a replay file records nothing", async ({ page, program }) => {
  test.setTimeout(scaled(120_000));
  const sim = startIRacingSim(program, { replay: true });
  try {
    await openPage(page, program);
    await expect(page.getByTestId("sim-status")).toContainText("iRacing detected", { timeout: scaled(30_000) });
    await showLaps(page, sim, [
      [1, 101.5],
      [2, 100.25],
      [3, 99.75],
    ]);
    expect(await sessions(program)).toEqual([]);
    await expect(page.getByTestId("sim-status")).toContainText("iRacing detected");
  } finally {
    await sim.quit();
  }
});

test("Assetto Corsa: laps of equal times, a replay and back, a restart, and its menus", async ({ page, program }) => {
  test.setTimeout(scaled(180_000));
  const sim = startAssettoCorsa(program);
  try {
    const first = await recording(page, program, "Assetto Corsa");

    // A steady stint: the game counts whole milliseconds, and two laps come out the same.
    for (const [lap, time] of [
      [1, 95.123],
      [2, 95.123],
      [3, 94.5],
    ] as const) {
      sim.completeLap(lap, time);
      await expect.poll(async () => (await lapsOf(program, first.id)).length, { timeout: scaled(30_000) }).toBe(lap);
    }
    expect(await lapTimes(program, first.id)).toEqual([
      [1, 95.123],
      [2, 95.123],
      [3, 94.5],
    ]);

    // The replay of the stint, then back to the car: no lap is stored again.
    sim.setStatus(AC_STATUS.replay);
    await showLaps(page, sim, [
      [1, 95.123],
      [2, 95.123],
    ]);
    sim.setStatus(AC_STATUS.live);
    await showLaps(page, sim, [[3, 94.5]]);
    sim.completeLap(4, 96.25);
    await expect
      .poll(() => lapTimes(program, first.id))
      .toEqual([
        [1, 95.123],
        [2, 95.123],
        [3, 94.5],
        [4, 96.25],
      ]);
    expect(await sessions(program)).toHaveLength(1);

    // A restart: the counter and the times are back to nothing, and the laps count from 1 again.
    sim.restart();
    await expect.poll(async () => (await sessions(program)).length).toBe(2);
    const second = (await sessions(program))[1];
    sim.completeLap(1, 97.5);
    await expect.poll(() => lapTimes(program, second.id)).toEqual([[1, 97.5]]);
    expect((await sessions(program))[0]).toMatchObject({ id: first.id, endedAt: expect.any(String) });
    expect(await lapTimes(program, first.id)).toHaveLength(4);

    // The menus: the pages are there, no session. A connect waits for one in vain, and the
    // simulator list answers meanwhile.
    sim.setStatus(AC_STATUS.off);
    await expect(page.getByTestId("sim-status")).not.toContainText("In Assetto Corsa now", { timeout: scaled(30_000) });
    const answered: string[] = [];
    const connecting = program.call("plugin:sim-bridge|auto_connect").then(() => answered.push("auto_connect"));
    await new Promise((done) => setTimeout(done, 500));
    await program.call("plugin:sim-bridge|get_available_sims").then(() => answered.push("get_available_sims"));
    await connecting;
    expect(answered).toEqual(["get_available_sims", "auto_connect"]);
  } finally {
    await sim.quit();
  }
});

test("rFactor 2: a restart, the finishing order at the flag, and a game that dies in the middle of a write", async ({ page, program }) => {
  test.setTimeout(scaled(180_000));
  const sim = startRFactor2(program);
  try {
    const first = await recording(page, program, "rFactor 2");
    sim.completeLap(1, 101.5);
    await expect.poll(() => lapTimes(program, first.id)).toEqual([[1, 101.5]]);
    sim.completeLap(2, 100.25);
    await expect
      .poll(() => lapTimes(program, first.id))
      .toEqual([
        [1, 101.5],
        [2, 100.25],
      ]);

    sim.restart();
    await expect.poll(async () => (await sessions(program)).length).toBe(2);
    const race = (await sessions(program))[1];
    sim.completeLap(1, 99.5);
    await expect.poll(() => lapTimes(program, race.id)).toEqual([[1, 99.5]]);
    expect(await lapTimes(program, first.id)).toHaveLength(2);
    expect((await sessions(program))[0].endedAt).not.toBeNull();

    // The flag: the order is the grid's reversed, and the cars take the flag one after another.
    const order = Array.from({ length: DRIVE.cars }, (_, i) => DRIVE.cars - 1 - i);
    const name = (car: number) => (car === 0 ? DRIVE.player : `Se\u00f1or ${car} L\u00f6vgren`);
    sim.finish(order, DRIVE.cars / 2);
    await expect
      .poll(() => finishes(program, race.id), { timeout: scaled(30_000) })
      .toEqual(Object.fromEntries(order.map((car, place) => [name(car), place < DRIVE.cars / 2 ? place + 1 : null])));
    sim.finish(order);
    await expect
      .poll(() => finishes(program, race.id), { timeout: scaled(30_000) })
      .toEqual(Object.fromEntries(order.map((car, place) => [name(car), place + 1])));

    // The game dies while it writes its buffers: they stay, torn, and its process is gone.
    await sim.dieMidWrite();
    await expect(page.getByTestId("sim-status")).toHaveText("Waiting for racing sim", { timeout: scaled(30_000) });
    await expect.poll(async () => (await sessions(program))[1].endedAt, { timeout: scaled(30_000) }).not.toBeNull();
  } finally {
    await sim.quit();
  }
});

test.describe("with the bridge's lines at info", () => {
  test.use({ programOptions: { ownProcessList: true, env: { VANTOREL_LOG: "info" } } });

  test("Le Mans Ultimate: the player's finishing place, and its detection said once", async ({ page, program }) => {
    test.setTimeout(scaled(120_000));
    const sim = startLeMansUltimate(program);
    try {
      const race = await recording(page, program, "Le Mans Ultimate");
      sim.completeLap(1, 101.5);
      await expect.poll(() => lapTimes(program, race.id)).toEqual([[1, 101.5]]);
      // The player finishes third; the AI is met by nobody.
      sim.finish([1, 2, 0, ...Array.from({ length: DRIVE.cars - 3 }, (_, i) => i + 3)]);
      await expect.poll(() => finishes(program, race.id), { timeout: scaled(30_000) }).toEqual({ [DRIVE.player]: 3 });

      // Some seconds of the page asking for the simulators once a second: the game was found once.
      await trackerReads(page, 5);
      const detected = program
        .log()
        .split("\n")
        .filter((line) => line.includes("LMU process detected as"));
      expect(detected.length).toBeGreaterThan(0);
      expect(detected.length).toBeLessThanOrEqual(2);
    } finally {
      await sim.quit();
    }
  });
});
