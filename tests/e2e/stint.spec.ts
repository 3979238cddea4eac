// One stint of each simulator through the real program and the page: a drive is one session
// whose laps are numbered 1, 2, 3, ... whatever the page goes through meanwhile (a second page
// open beside it, the first one closed, a reload, a crash of the program), and the session ends
// soon after the game quits.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { SIMS } from "./sims";
import { seedStorage } from "./storage";

test.use({ programOptions: { ownProcessList: true } });

interface Summary {
  id: string;
  simulator: string;
  trackName: string;
  endedAt: string | null;
}

const sessions = (program: Program) => program.call<Summary[]>("plugin:session-store|session_list", { filter: {} });

/** The laps of the one stored session, as [number, time]. */
async function storedLaps(program: Program) {
  const [session] = await sessions(program);
  if (!session) return [];
  const laps = await program.call<{ lapNumber: number; lapTime: number }[]>("plugin:session-store|session_get_laps", { sessionId: session.id });
  return laps.map((l) => [l.lapNumber, l.lapTime]);
}

async function openPage(page: Page, program: Program) {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
}

const TIMES = [101.5, 100.25, 99.75, 99.5, 99.25];
const lapsUpTo = (n: number) => TIMES.slice(0, n).map((time, i) => [i + 1, time]);

for (const { label, start } of SIMS) {
  test(`${label}: a stint is one session with laps 1 to 5 through a second page, a reload and a crash, and it ends when the game quits`, async ({
    page,
    context,
    program,
  }, testInfo) => {
    test.setTimeout(scaled(240_000));
    const sim = start(program);
    let quit = false;
    try {
      await openPage(page, program);
      await expect(page.getByTestId("sim-status")).toContainText(`In ${sim.name} now`, { timeout: scaled(30_000) });
      await expect.poll(() => sessions(program)).toHaveLength(1);
      const [{ id }] = await sessions(program);
      sim.completeLap(1, TIMES[0]);
      await expect.poll(() => storedLaps(program)).toEqual(lapsUpTo(1));

      // A second page shows the drive live and records nothing of its own.
      const second = await context.newPage();
      await openPage(second, program);
      await expect(second.getByTestId("sim-status")).toContainText(`In ${sim.name} now`, { timeout: scaled(30_000) });
      sim.completeLap(2, TIMES[1]);
      await expect.poll(() => storedLaps(program)).toEqual(lapsUpTo(2));

      // The first page goes: the second one records the same session from then on.
      await page.close();
      sim.completeLap(3, TIMES[2]);
      await expect.poll(() => storedLaps(program), { timeout: scaled(30_000) }).toEqual(lapsUpTo(3));

      // A lap completed as the page reloads is stored once, by one page or the other.
      sim.completeLap(4, TIMES[3]);
      await second.reload();
      await expect.poll(() => storedLaps(program), { timeout: scaled(30_000) }).toEqual(lapsUpTo(4));
      await expect(second.getByTestId("sim-status")).toContainText(`In ${sim.name} now`, { timeout: scaled(30_000) });

      // The program crashes, and a lap is completed before it is back.
      await program.crashAndRestart();
      sim.completeLap(5, TIMES[4]);
      await openPage(second, program);
      await expect.poll(() => storedLaps(program), { timeout: scaled(30_000) }).toEqual(lapsUpTo(5));
      expect(await sessions(program)).toMatchObject([{ id, simulator: sim.simulator, trackName: sim.trackName, endedAt: null }]);

      const quitAt = Date.now();
      quit = true;
      await sim.quit();
      await expect.poll(async () => (await sessions(program))[0].endedAt, { timeout: scaled(30_000) }).not.toBeNull();
      const [ended] = await sessions(program);
      expect(ended.id).toBe(id);
      await expect(second.getByTestId("sim-status")).toHaveText("Waiting for racing sim");
      const figure = `${label}: the session ended ${((Date.parse(ended.endedAt!) - quitAt) / 1000).toFixed(1)} s after the game quit`;
      testInfo.annotations.push({ type: "session end", description: figure });
      console.log(figure);
    } finally {
      if (!quit) await sim.quit();
    }
  });
}
