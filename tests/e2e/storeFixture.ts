// A session store filled through the store's own commands, as session tracking would have
// filled it: sessions of several simulators (ended, archived, one too old for the statistics),
// laps with and without sectors, drivers met with tags, notes and incidents, and the results of
// one session. Times are placed around the browser's local midnight, so the period filters have
// something on each side of their bounds.

import type { Page } from "@playwright/test";
import type { Program } from "./program";

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

/** The browser's clock and its local period bounds, in milliseconds since the epoch. */
export interface LocalClock {
  now: number;
  midnight: number;
  weekStart: number;
  monthStart: number;
}

/** Reads the clock in a blank page of the test's browser context, in its time zone. */
export async function localClock(page: Page): Promise<LocalClock> {
  await page.goto("about:blank");
  return page.evaluate(() => {
    const now = new Date();
    const [y, m, d] = [now.getFullYear(), now.getMonth(), now.getDate()];
    return {
      now: now.getTime(),
      midnight: new Date(y, m, d).getTime(),
      weekStart: new Date(y, m, d - now.getDay()).getTime(),
      monthStart: new Date(y, m, 1).getTime(),
    };
  });
}

export interface FixtureSession {
  id: string;
  simulator: string;
  trackName: string;
  carName?: string;
  sessionType: string;
  startedAt: number;
  endedAt: number;
  archived?: boolean;
  laps: Array<{ lapNumber: number; lapTime: number; sectors?: [number, number, number]; isValid?: boolean; pitted?: boolean }>;
}

export interface Fixture {
  clock: LocalClock;
  /** Every session, newest first. */
  sessions: FixtureSession[];
  active: FixtureSession[];
  archived: FixtureSession[];
  driverNames: string[];
}

const iso = (ms: number) => new Date(ms).toISOString();

export async function fillStore(program: Program, clock: LocalClock): Promise<Fixture> {
  const { now, midnight } = clock;
  // Today: halfway between local midnight and now, ended halfway to now.
  const todayStart = midnight + (now - midnight) / 2;
  const sessions: FixtureSession[] = [
    {
      id: "spa",
      simulator: "iRacing",
      trackName: "Spa-Francorchamps",
      carName: "Mazda MX-5 Cup",
      sessionType: "race",
      startedAt: todayStart,
      endedAt: todayStart + (now - todayStart) / 2,
      // Stored out of order; lap 3 has a sector of 0, which shows as "--".
      laps: [
        { lapNumber: 3, lapTime: 95.25, sectors: [31.5, 0, 32.75], isValid: false, pitted: true },
        { lapNumber: 1, lapTime: 92.5, sectors: [30.125, 31.25, 31.125] },
        { lapNumber: 2, lapTime: 91.5, sectors: [30, 30.75, 30.75] },
      ],
    },
    {
      id: "monza",
      simulator: "acc",
      trackName: "Monza",
      carName: "Ferrari 296 GT3",
      sessionType: "practice",
      startedAt: midnight - 2 * DAY + 10 * HOUR,
      endedAt: midnight - 2 * DAY + 10 * HOUR + 45 * MIN,
      laps: [
        { lapNumber: 1, lapTime: 109.75 },
        { lapNumber: 2, lapTime: 108.5 },
      ],
    },
    {
      // Stored without a simulator: its track names Assetto Corsa.
      id: "brands",
      simulator: "unknown",
      trackName: "Brands Hatch (AC)",
      sessionType: "unknown",
      startedAt: midnight - 3 * DAY + 15 * HOUR,
      endedAt: midnight - 3 * DAY + 15 * HOUR + 20 * MIN,
      laps: [{ lapNumber: 1, lapTime: 84.25 }],
    },
    {
      id: "lemans",
      simulator: "leMansUltimate",
      trackName: "Circuit de la Sarthe",
      carName: "Porsche 963",
      sessionType: "race",
      startedAt: midnight - 5 * DAY + 20 * HOUR,
      endedAt: midnight - 5 * DAY + 22 * HOUR,
      archived: true,
      laps: [{ lapNumber: 1, lapTime: 210.5 }],
    },
    // Twenty more, so the list has a second page.
    ...Array.from({ length: 20 }, (_, i): FixtureSession => {
      const startedAt = midnight - (4 + i) * DAY + 19 * HOUR;
      return {
        id: `nords-${i + 1}`,
        simulator: "rFactor2",
        trackName: "Nordschleife",
        carName: "BMW M4 GT3",
        sessionType: "practice",
        startedAt,
        endedAt: startedAt + 30 * MIN,
        laps: [{ lapNumber: 1, lapTime: 480 + i }],
      };
    }),
    {
      // Older than the statistics' 30 days.
      id: "atlanta",
      simulator: "iRacing",
      trackName: "Road Atlanta",
      carName: "Dallara IR18",
      sessionType: "qualify",
      startedAt: midnight - 45 * DAY + 12 * HOUR,
      endedAt: midnight - 45 * DAY + 13 * HOUR,
      laps: [{ lapNumber: 1, lapTime: 70.5 }],
    },
  ];
  sessions.sort((a, b) => b.startedAt - a.startedAt);

  for (const s of sessions) {
    await program.call("plugin:session-store|session_start", {
      session: {
        id: s.id,
        simulator: s.simulator,
        trackName: s.trackName,
        ...(s.carName ? { carName: s.carName } : {}),
        sessionType: s.sessionType,
        startedAt: iso(s.startedAt),
        source: "vantorel",
      },
    });
    for (const lap of s.laps)
      await program.call("plugin:session-store|session_add_lap", {
        lap: {
          id: `${s.id}-lap-${lap.lapNumber}`,
          sessionId: s.id,
          lapNumber: lap.lapNumber,
          lapTime: lap.lapTime,
          ...(lap.sectors ? { sector1: lap.sectors[0], sector2: lap.sectors[1], sector3: lap.sectors[2] } : {}),
          isValid: lap.isValid ?? true,
          pitted: lap.pitted ?? false,
        },
      });
    await program.call("plugin:session-store|session_end", { sessionId: s.id, endedAt: iso(s.endedAt) });
    if (s.archived) await program.call("plugin:session-store|session_archive", { sessionId: s.id });
  }

  const driver = (id: string, name: string, tag: string, lastSeenDaysAgo: number, extra: Record<string, unknown> = {}) => ({
    id,
    name,
    simulator: "iRacing",
    tag,
    racesTogether: 2,
    incidentCount: 0,
    firstSeen: iso(now - 60 * DAY),
    lastSeen: iso(now - lastSeenDaysAgo * DAY),
    ...extra,
  });
  const drivers = [
    driver("bert", "Bert Lang", "dirty", 0, { notes: "Brakes late into La Source", platformId: "cust-4242" }),
    driver("anna", "Anna Kowalski", "clean", 1),
    driver("cara", "Cara Nilsen", "fair", 3),
    driver("dana", "Dana Okafor", "dangerous", 8, { simulator: "acc", racesTogether: 0 }),
    ...Array.from({ length: 20 }, (_, i) => driver(`racer-${i + 1}`, `Racer ${String(i + 1).padStart(2, "0")}`, "unknown", 10 + i)),
  ];
  for (const d of drivers) await program.call("plugin:session-store|driver_upsert", { driver: d });
  // The results of the race at Spa; each row counts a race together and sets last seen (SQLite's own time text).
  await program.call("plugin:session-store|session_add_drivers", {
    sessionDrivers: [
      {
        id: "sd-bert",
        sessionId: "spa",
        driverId: "bert",
        driverName: "Bert Lang",
        startPosition: 2,
        finishPosition: 1,
        carName: "Mazda MX-5 Cup",
        rating: 1890,
        safetyRating: 2.456,
      },
      { id: "sd-anna", sessionId: "spa", driverId: "anna", driverName: "Anna Kowalski", startPosition: 1, finishPosition: 2, rating: 2150 },
      { id: "sd-cara", sessionId: "spa", driverId: "cara", driverName: "Cara Nilsen" },
    ],
  });
  const incident = (id: string, extra: Record<string, unknown>) =>
    program.call("plugin:session-store|incident_add", { incident: { id, sessionId: "spa", driverId: "bert", recordedAt: iso(now - HOUR), ...extra } });
  await incident("i-1", { severity: "minor", theirFault: false });
  await incident("i-2", { severity: "major", theirFault: true, lapNumber: 2, location: "Eau Rouge", description: "Pushed me wide at the exit" });

  return {
    clock,
    sessions,
    active: sessions.filter((s) => !s.archived),
    archived: sessions.filter((s) => s.archived),
    driverNames: drivers.map((d) => d.name),
  };
}
