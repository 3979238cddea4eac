// Each simulator's pages as the game itself writes them (its own page sizes, field types and
// values of a real drive): the bridge's commands read them back as written, and the page records
// the drive as a session with the drivers met.

import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { DRIVE, SIMS } from "./sims";
import { seedStorage } from "./storage";

test.use({ programOptions: { ownProcessList: true } });

interface Telemetry {
  speedMps: number;
  rpm: number;
  rpmMax: number;
  fuelCapacity: number;
  gear: number;
  lap: number;
  fuelLiters: number;
  lastLapTime: number | null;
}
interface Session {
  track: { name: string; displayName: string };
  carCount: number;
}
interface Driver {
  name: string;
  isPlayer: boolean;
  isAi: boolean;
  car: { name: string };
}
interface Standings {
  drivers: Driver[];
  standings: { carIdx: number }[];
  playerIdx: number | null;
}
interface Summary {
  id: string;
  simulator: string;
  trackName: string;
  carName: string | null;
}

const bridge = <T>(program: Program, command: string) => program.call<T>(`plugin:sim-bridge|${command}`);

for (const { label, start } of SIMS) {
  test(`${label}: a real drive on the game's own pages reads back as written and is recorded`, async ({ page, program }) => {
    test.setTimeout(scaled(120_000));
    const sim = start(program);
    try {
      expect(await bridge<{ connected: boolean }>(program, "auto_connect")).toMatchObject({ connected: true });
      // Lap 3 in the game's own way of counting.
      if (sim.countsCompletedLaps) sim.completeLap(3, 139.25);
      else sim.completeLap(2, 139.25);
      await expect.poll(() => bridge<Telemetry>(program, "get_telemetry").then((t) => t.lap)).toBe(3);
      const telemetry = await bridge<Telemetry>(program, "get_telemetry");
      expect(telemetry.speedMps).toBeCloseTo(DRIVE.speedMps, 4);
      expect(telemetry).toMatchObject({
        rpm: DRIVE.rpm,
        rpmMax: DRIVE.rpmMax,
        gear: DRIVE.gear,
        fuelLiters: DRIVE.fuelLiters,
        fuelCapacity: DRIVE.fuelCapacity,
        lastLapTime: 139.25,
      });

      const session = await bridge<Session>(program, "get_session");
      expect(session.track.displayName).toBe(sim.trackName);
      if (sim.sessionCountsCars) expect(session.carCount).toBe(DRIVE.cars);
      const player = await bridge<Driver>(program, "get_player");
      expect(player).toMatchObject({ name: DRIVE.player, isPlayer: true, isAi: false, car: { name: sim.carName } });
      const standings = await bridge<Standings>(program, "get_standings");
      expect(standings.drivers).toHaveLength(sim.standingsDrivers);
      expect(standings.drivers.filter((d) => d.isPlayer).map((d) => d.name)).toEqual([DRIVE.player]);
      expect(standings.standings.map((s) => s.carIdx)).toContain(standings.playerIdx);

      await offline(page);
      await seedStorage(page);
      await page.goto(program.url);
      await expect(page.getByTestId("sim-status")).toContainText(`In ${sim.name} now`, { timeout: scaled(30_000) });
      const sessions = () => program.call<Summary[]>("plugin:session-store|session_list", { filter: {} });
      await expect.poll(sessions).toHaveLength(1);
      const [stored] = await sessions();
      expect(stored).toMatchObject({ simulator: sim.simulator, trackName: sim.trackName, carName: sim.carName });
      const met = () =>
        program.call<{ driverName: string }[]>("plugin:session-store|session_get_drivers", { sessionId: stored.id }).then((d) => d.map((x) => x.driverName));
      await expect.poll(async () => (await met()).length).toBe(sim.driversMet);
      expect(await met()).toContain(DRIVE.player);
    } finally {
      await sim.quit();
    }
  });
}
