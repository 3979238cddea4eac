// A race recorded while the data folder's disk fills: the real program with its data folder on a
// small disk of its own (tmpfs), the page's own tracker, and a game's page written as the game
// writes it. Nothing driven while the disk is full is lost, and the page says that recording is
// failing, with the store's reason, and when it records again.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import { smallDisksMountable, type Program } from "./program";
import { startIRacingSim } from "./sims";
import { seedStorage } from "./storage";

test.use({ programOptions: { ownProcessList: true, dataDisk: "4m" } });

interface Summary {
  id: string;
  endedAt: string | null;
}

const sessions = (program: Program) => program.call<Summary[]>("plugin:session-store|session_list", { filter: {} });
const storedLaps = async (program: Program, sessionId: string) =>
  (await program.call<{ lapNumber: number; lapTime: number }[]>("plugin:session-store|session_get_laps", { sessionId })).map((l) => [l.lapNumber, l.lapTime]);

/** Waits until the tracker has read the telemetry twice more: what the game showed before is seen. */
async function trackerReads(page: Page) {
  for (let i = 0; i < 2; i++)
    await page.waitForResponse((r) => decodeURIComponent(r.url()).endsWith("plugin:sim-bridge|get_telemetry"), { timeout: scaled(30_000) });
}

const TIMES = [101.5, 100.25, 99.75, 99.5, 99.25, 99.125];
const lapsUpTo = (n: number) => TIMES.slice(0, n).map((time, i) => [i + 1, time]);

test("iRacing: the laps driven while the disk is full are stored once it has room again, and the page says so meanwhile", async ({ page, program }) => {
  test.skip(!smallDisksMountable(), "this machine lets a test mount no file system of its own (no root, no user namespaces)");
  test.setTimeout(scaled(180_000));
  const sim = startIRacingSim(program);
  try {
    await offline(page);
    await seedStorage(page);
    await page.goto(program.url);
    const status = page.getByTestId("sim-status");
    const detail = page.getByTestId("sim-detail");
    await expect(status).toContainText("In iRacing now", { timeout: scaled(30_000) });
    await expect.poll(() => sessions(program)).toHaveLength(1);
    const [{ id }] = await sessions(program);
    for (const lap of [1, 2]) {
      sim.completeLap(lap, TIMES[lap - 1]);
      await expect.poll(() => storedLaps(program, id)).toEqual(lapsUpTo(lap));
    }

    // The disk fills; laps 3 and 4 are driven.
    program.dataDisk!.fill();
    sim.completeLap(3, TIMES[2]);
    await expect(status).toContainText("Recording is failing; your laps are kept", { timeout: scaled(30_000) });
    await expect(detail).toHaveText("Database error: disk full");
    await expect(status).toHaveAttribute("data-tone", "error");
    sim.completeLap(4, TIMES[3]);
    await trackerReads(page);
    expect(await storedLaps(program, id)).toEqual(lapsUpTo(2));

    // Room again: the kept laps go first, then laps 5 and 6.
    program.dataDisk!.free();
    await expect(status).toContainText("Recording again; the kept laps are stored", { timeout: scaled(30_000) });
    await expect.poll(() => storedLaps(program, id)).toEqual(lapsUpTo(4));
    for (const lap of [5, 6]) {
      sim.completeLap(lap, TIMES[lap - 1]);
      await trackerReads(page);
    }
    await expect.poll(() => storedLaps(program, id)).toEqual(lapsUpTo(6));
    await expect(status).toContainText("In iRacing now", { timeout: scaled(30_000) });
    expect(await sessions(program)).toMatchObject([{ id, endedAt: null }]);
  } finally {
    await sim.quit();
  }
});
