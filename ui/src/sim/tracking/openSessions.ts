// Sessions left open: by an earlier run of this page, by a page that was reloaded or went, or by
// a program that ended without ending them. A tracker that comes to hold the lease finds them with
// one query; a tick then decides: the one still being driven is continued, the others end at the
// last moment they are known to have lasted.

import { parseStoreTime } from "../../store/format";
import { nowIso } from "../../store/records";
import type { LapRecord, SessionSummary, Simulator } from "../../store/types";
import { completedLapNumber } from "../sectors";
import type { SimTelemetry } from "../types";
import { TAG, type TrackerEnv } from "./env";
import { throwIfRunEnded, type TrackingRun } from "./run";
import { storedSessionKey } from "./session";

/**
 * How long ago a session left open may have been last seen and still be the drive going on: two
 * laps of the longest circuit and a restart of the program.
 */
export const OPEN_SESSION_RECENT_MS = 30 * 60 * 1000;

/** Ends a session in the store at `endedAt`; false when it is another page's to end. */
export type EndSession = (id: string, endedAt: string) => Promise<boolean>;

export class OpenSessions {
  // Until a tick decides; none once each was continued or ended.
  private pending: SessionSummary[] | null = null;

  constructor(private readonly env: Pick<TrackerEnv, "now" | "warn">) {}

  /** Whether sessions left open wait for a decision. */
  get waiting(): boolean {
    return this.pending !== null;
  }

  clear() {
    this.pending = null;
  }

  /**
   * Finds the sessions left open, other than the one this page records (`activeId`) and those
   * whose end it keeps for the store (`ending`). False when the query failed: they are not
   * known, so the page must not record yet.
   */
  async find(run: TrackingRun, activeId: string | undefined, ending: (id: string) => boolean = () => false): Promise<boolean> {
    try {
      const open = await run.store.listSessions({ openOnly: true, includeArchived: true, before: nowIso() });
      const left = (Array.isArray(open) ? open : []).filter((s) => s.endedAt == null && activeId !== s.id && !ending(s.id));
      this.pending = left.length > 0 ? left : null;
      return true;
    } catch (error) {
      throwIfRunEnded(error);
      this.env.warn(`${TAG} Failed to end session:`, error);
      return false;
    }
  }

  /** The session left open under the key being driven now, in the same simulator. */
  sameAs(key: string, simulator: Simulator): SessionSummary | undefined {
    return this.pending?.find((s) => storedSessionKey(s) === key && s.simulator === simulator);
  }

  /**
   * Whether a session left open under the key being driven now is that drive going on: it has
   * no lap beyond the one the drive completed last (a new game session counts from 1 again),
   * and it was seen lately. Otherwise the same simulator, track, car and session type are only
   * being driven again, later.
   */
  stillDriven(open: SessionSummary, laps: LapRecord[], telemetry: SimTelemetry): boolean {
    if (laps.some((l) => l.lapNumber > completedLapNumber(telemetry.lap))) return false;
    const seen = parseStoreTime(lastSeen(open, laps));
    // Seen later than now by more than that, the clock was set back since: no sign either.
    return seen !== null && Math.abs(this.env.now() - seen) <= OPEN_SESSION_RECENT_MS;
  }

  /** The session leaves the pending list: continued, ended, or given up. */
  drop(session: SessionSummary) {
    const rest = (this.pending ?? []).filter((s) => s !== session);
    this.pending = rest.length > 0 ? rest : null;
  }

  /**
   * Ends each session left open at its last lap, else its start. `known` holds laps this tick
   * read already. Each leaves the pending list once it is ended, so the ones not reached when
   * this stops early (the lease was not renewed, the run ended) are ended by a later tick; one
   * whose laps cannot be read is given up with the warning, so it does not hold the others back.
   */
  async endAll(run: TrackingRun, end: EndSession, known: ReadonlyMap<string, LapRecord[]> = new Map()) {
    while (this.pending) {
      const session = this.pending[0];
      let laps: LapRecord[];
      try {
        laps = known.get(session.id) ?? (await run.store.getLaps(session.id));
      } catch (error) {
        throwIfRunEnded(error);
        this.env.warn(`${TAG} Failed to end session:`, error);
        this.drop(session);
        continue;
      }
      if (!(await end(session.id, lastSeen(session, laps)))) return;
      this.drop(session);
    }
  }
}

/** The latest of a session's start and its laps' completion times, as the text it was stored in. */
function lastSeen({ startedAt }: SessionSummary, laps: LapRecord[]): string {
  let latest = startedAt;
  let latestMs = parseStoreTime(startedAt) ?? -Infinity;
  for (const { completedAt: text } of laps) {
    const ms = parseStoreTime(text);
    if (text && ms !== null && ms > latestMs) {
      latest = text;
      latestMs = ms;
    }
  }
  return latest;
}
