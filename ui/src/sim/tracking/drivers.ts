// The drivers met: every driver of a session's standings is found or created in the store once
// per session, and linked to the session once; a driver the user has tagged raises an alert (and
// a notification) once per session. A driver's finishing place is stored when the standings first
// show them finished, and again whenever that place changes (a result corrected).

import { createDriver, newId, withoutAbsent } from "../../store/records";
import type { Driver, SessionDriver, SessionDriverFinish, Simulator } from "../../store/types";
import type { DriverInfo, StandingEntry, Standings, TaggedDriverAlert } from "../types";
import type { TrackerEnv } from "./env";
import type { TrackingLease } from "./lease";
import type { Outputs } from "./outputs";
import { throwIfRunEnded, type TrackingRun } from "./run";
import { trimmed } from "./reading";
import type { MayWrite, StoreWrites } from "./writes";

export const ALERTS_KEPT = 5;

/** The session the drivers are met in. */
interface MetIn {
  id: string;
  simulator: Simulator;
}

const linkKey = (sessionId: string, driverId: string) => `${sessionId}::${driverId}`;

const driverCacheKey = (simulator: Simulator, name: string) => `${simulator}::${name.trim().toLowerCase()}`;

export class DriversMet {
  // For the session being recorded: a tag the user sets meanwhile (from a session's drivers, on
  // the drivers page) is read at the next session, which finds each driver in the store again.
  private cache = new Map<string, Driver>();
  // For the session being recorded: each link, by its key, with its row's id and the finishing
  // place stored for it (none while the driver has not finished, or when not known).
  private linked = new Map<string, { rowId: string; finish: number | null }>();
  private alerted = new Set<string>();

  constructor(
    private readonly env: Pick<TrackerEnv, "notify">,
    private readonly outputs: Outputs,
    private readonly lease: TrackingLease,
    private readonly writes: StoreWrites,
    private readonly mayWrite: MayWrite,
  ) {}

  /** A new session: its drivers are read from the store, linked and alerted of again. */
  forgetSession() {
    this.cache = new Map();
    this.linked = new Map();
    this.alerted = new Set();
  }

  /** The drivers a session continued from an earlier run has already, so none is linked twice. */
  async knowLinks(run: TrackingRun, sessionId: string) {
    try {
      for (const row of await run.store.getSessionDrivers(sessionId))
        this.linked.set(linkKey(sessionId, row.driverId), { rowId: row.id, finish: row.finishPosition ?? null });
    } catch (error) {
      throwIfRunEnded(error);
      // Not known: a driver may then be linked a second time, which loses nothing.
    }
  }

  /**
   * Records the drivers of `standings`; the new links of one read go to the store in one call, and
   * so do the finishing places it changes.
   */
  async record(run: TrackingRun, session: MetIn, standings: Standings) {
    const drivers = Array.isArray(standings.drivers) ? standings.drivers : [];
    const rows: SessionDriver[] = [];
    const finishes: Array<[{ finish: number | null }, SessionDriverFinish]> = [];
    for (const entry of Array.isArray(standings.standings) ? standings.standings : []) {
      const driver = drivers.find((d) => (d.id && d.id === entry.driverId) || d.carIdx === entry.carIdx);
      if (!driver || driver.isSpectator || driver.isAi || !trimmed(driver.name)) continue;
      let stored: Driver;
      try {
        stored = await this.findOrCreate(run, driver, session.simulator);
      } catch (error) {
        throwIfRunEnded(error);
        continue; // not linked, so the next read tries this driver again
      }
      const key = linkKey(session.id, stored.id);
      const link = this.linked.get(key);
      if (link) {
        const place = finishingPlace(entry);
        if (place !== null && place !== link.finish) finishes.push([link, { id: link.rowId, finishPosition: place }]);
        continue;
      }
      const row = sessionDriverRow(session.id, stored, driver, entry);
      this.linked.set(key, { rowId: row.id, finish: row.finishPosition ?? null });
      rows.push(row);
      this.alert(stored, session.simulator, entry.position || null);
    }
    // Rows and places the store does not take now are kept for it (writes.ts), in order.
    if (rows.length > 0) {
      await this.lease.ensure(run.store);
      await run.through(this.writes.add({ kind: "sessionDrivers", rows }, this.mayWrite));
    }
    if (finishes.length === 0) return;
    await this.lease.ensure(run.store);
    await run.through(this.writes.add({ kind: "finishes", finishes: finishes.map(([, finish]) => finish) }, this.mayWrite));
    for (const [link, { finishPosition }] of finishes) link.finish = finishPosition;
  }

  dismiss(id: string) {
    const alerts = this.outputs.current.taggedEncounterAlerts;
    if (alerts.some((a) => a.id === id)) this.outputs.update({ taggedEncounterAlerts: alerts.filter((a) => a.id !== id) });
  }

  private async findOrCreate(run: TrackingRun, driver: DriverInfo, simulator: Simulator): Promise<Driver> {
    const key = driverCacheKey(simulator, driver.name);
    const cached = this.cache.get(key);
    if (cached) return cached;
    const { store } = run;
    await this.lease.ensure(store);
    // A driver kept for the store is not there to be found yet: it is the one met again.
    const found = this.writes.driver(driver.name, simulator) ?? (await store.findDriverByName(driver.name, simulator));
    const upsert = (record: Driver) => run.through(this.writes.add({ kind: "driver", driver: record }, this.mayWrite));
    let record: Driver;
    if (found) {
      record = found;
      if (driver.id && driver.id !== found.platformId) {
        record = { ...found, platformId: driver.id, metadata: driverMetadata(driver) };
        await upsert(record);
      }
    } else {
      record = { ...createDriver(driver.name, simulator, driver.id || undefined), metadata: driverMetadata(driver) };
      await upsert(record);
    }
    this.cache.set(key, record);
    return record;
  }

  private alert(driver: Driver, simulator: Simulator, position: number | null) {
    if (driver.tag === "unknown" || this.alerted.has(driver.id)) return;
    this.alerted.add(driver.id);
    const alert: TaggedDriverAlert = {
      id: newId(),
      driverId: driver.id,
      driverName: driver.name,
      tag: driver.tag,
      simulator,
      position,
    };
    this.outputs.update({ taggedEncounterAlerts: [alert, ...this.outputs.current.taggedEncounterAlerts].slice(0, ALERTS_KEPT) });
    this.env.notify(`Tagged driver spotted: ${driver.name}`, `${driver.tag.toUpperCase()} driver is in this ${simulator} session.`);
  }
}

function driverMetadata(d: DriverInfo): string {
  return JSON.stringify({
    bridgeDriverId: d.id ?? null,
    team: d.team ?? null,
    carId: d.car?.id ?? null,
    carNumber: d.car?.number ?? null,
  });
}

/** The place a driver finished in, once the standings show them finished. */
const finishingPlace = (entry: StandingEntry) => (entry.hasFinished && entry.position > 0 ? entry.position : null);

function sessionDriverRow(sessionId: string, stored: Driver, driver: DriverInfo, entry: StandingEntry): SessionDriver {
  return withoutAbsent({
    id: newId(),
    sessionId,
    driverId: stored.id,
    driverName: stored.name,
    startPosition: entry.position > 0 ? entry.position : undefined,
    finishPosition: finishingPlace(entry) ?? undefined,
    carName: trimmed(driver.car?.name) ? driver.car.name : undefined,
    rating: driver.license?.skillRating,
    safetyRating: driver.license?.safetyRating,
  });
}
