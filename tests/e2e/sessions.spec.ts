// Driving sessions end to end: a synthetic iRacing runs beside the real program, the bridge
// reads it, and the page's session tracking records what it sees in the real store file.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { startIRacing } from "./iracing";
import { scaled } from "./machine";
import type { Program } from "./program";
import { seedStorage } from "./storage";

test.use({ programOptions: { ownProcessList: true } });

const call = <T>(program: Program, command: string, body: unknown = {}) => program.call<T>(command, body);

test("the synthetic iRacing is what the bridge reads, and its end is the bridge's", async ({ program }) => {
  const iracing = startIRacing(program);
  try {
    const status = await call<{ simulator: string; connected: boolean }>(program, "plugin:sim-bridge|auto_connect");
    expect(status).toMatchObject({ simulator: "iRacing", connected: true });
    await expect
      .poll(() => call<{ track: { displayName: string } }>(program, "plugin:sim-bridge|get_session").then((s) => s.track.displayName))
      .toBe("Spa-Francorchamps - Grand Prix");
    const standings = await call<{ drivers: { name: string }[]; playerIdx: number }>(program, "plugin:sim-bridge|get_standings");
    expect(standings.drivers.map((d) => d.name)).toEqual(["Anna Kowalski", "Bert Lang"]);
    expect(standings.playerIdx).toBe(1);
    // The player as the session information names them, in their car.
    const player = await call<{ name: string; carIdx: number; isPlayer: boolean; car: { name: string; number: string } }>(
      program,
      "plugin:sim-bridge|get_player",
    );
    expect(player).toMatchObject({ name: "Anna Kowalski", carIdx: 1, isPlayer: true, car: { name: "Mazda MX-5 Cup", number: "7" } });
  } finally {
    await iracing.stop();
  }
  await expect
    .poll(async () => (await program.post("plugin:sim-bridge|get_session")).body)
    .toEqual({
      type: "notConnected",
      message: "No iRacing connection",
    });
});

// Nothing leaves the machine: the remote font sheet is refused, as without a network.
async function offline(page: Page) {
  await page.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
}

interface Summary {
  id: string;
  simulator: string;
  trackName: string;
  endedAt: string | null;
  lapCount: number;
}

test("a session at Spa is recorded with its laps and drivers, shown live, and ends when iRacing stops", async ({ page, program }, testInfo) => {
  // Met before and tagged: the page must raise an alert for this driver.
  await call(program, "plugin:session-store|driver_upsert", {
    driver: {
      id: "bert",
      name: "Bert Lang",
      simulator: "iRacing",
      tag: "dirty",
      racesTogether: 3,
      incidentCount: 1,
      firstSeen: "2026-11-01T18:00:00.000Z",
      lastSeen: "2026-11-20 18:40:00",
    },
  });
  await offline(page);
  const iracing = startIRacing(program);
  const sessions = () => call<Summary[]>(program, "plugin:session-store|session_list", { filter: {} });
  let sessionId: string;
  try {
    await seedStorage(page);
    await page.goto(program.url);
    const status = page.getByTestId("sim-status");
    await expect(status).toContainText("In iRacing now", { timeout: scaled(30_000) });
    await expect(status).toContainText("Spa-Francorchamps - Grand Prix");
    await expect(page.getByTestId("tagged-alert")).toContainText("Dirty driver spotted in iRacing, P1.");
    await page.screenshot({ path: testInfo.outputPath("live-session-en.png") });

    await expect.poll(sessions).toHaveLength(1);
    const [session] = await sessions();
    sessionId = session.id;
    expect(session).toMatchObject({
      simulator: "iRacing",
      trackName: "Spa-Francorchamps - Grand Prix",
      trackConfig: "Grand Prix",
      trackLength: 7000,
      carName: "Mazda MX-5 Cup",
      sessionType: "race",
      source: "vantorel",
      endedAt: null,
    });
    const drivers = () =>
      call<{ driverName: string; driverId: string; startPosition: number }[]>(program, "plugin:session-store|session_get_drivers", { sessionId });
    await expect
      .poll(async () => (await drivers()).map((d) => [d.driverName, d.startPosition]).sort())
      .toEqual([
        ["Anna Kowalski", 2],
        ["Bert Lang", 1],
      ]);
    expect((await drivers()).find((d) => d.driverName === "Bert Lang")?.driverId).toBe("bert");

    // Two laps: the first began before the session, so only the second has a known fuel use.
    const laps = () => call<{ lapNumber: number; lapTime: number; fuelUsed: number | null }[]>(program, "plugin:session-store|session_get_laps", { sessionId });
    iracing.page.values({ Lap: 2, LapLastLapTime: 95.25, FuelLevel: 38.25 });
    await expect.poll(async () => (await laps()).map((l) => [l.lapNumber, l.lapTime, l.fuelUsed])).toEqual([[1, 95.25, null]]);
    iracing.page.values({ Lap: 3, LapLastLapTime: 94.5, FuelLevel: 36 });
    await expect
      .poll(async () => (await laps()).map((l) => [l.lapNumber, l.lapTime, l.fuelUsed]))
      .toEqual([
        [1, 95.25, null],
        [2, 94.5, 2.25],
      ]);
  } finally {
    await iracing.stop();
  }

  await expect.poll(async () => (await sessions())[0].endedAt, { timeout: scaled(30_000) }).not.toBeNull();
  const [ended] = await sessions();
  expect(ended).toMatchObject({ id: sessionId!, lapCount: 2 });
  await expect(page.getByTestId("sim-status")).toHaveText("Waiting for racing sim");
  expect(await sessions()).toHaveLength(1);
});

test("a session the page left open is ended at its last lap when tracking starts again", async ({ page, program }) => {
  // As a crash or a closed window leaves it: started, one lap, never ended.
  const startedAt = "2026-12-15T20:00:00.000Z";
  await call(program, "plugin:session-store|session_start", {
    session: { id: "left-open", simulator: "iRacing", trackName: "Monza", sessionType: "practice", startedAt, source: "vantorel" },
  });
  await call(program, "plugin:session-store|session_add_lap", {
    lap: { id: "l1", sessionId: "left-open", lapNumber: 1, lapTime: 108.2, isValid: true, pitted: false, completedAt: "2026-12-15T20:02:10.500Z" },
  });
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await expect(page.getByTestId("sim-status")).toHaveText("Waiting for racing sim");
  await expect
    .poll(async () => (await call<Summary[]>(program, "plugin:session-store|session_list", { filter: {} }))[0].endedAt)
    .toBe("2026-12-15T20:02:10.500Z");
});
