// Reading the bridge on a tick: the simulator list, the session, the telemetry, the player and
// the extras, with what stands in for a read that failed; which simulator that is; whether it is
// a session worth recording; and the standings, read at most every few seconds.

import type { Simulator } from "../../store/types";
import { guessSimulatorFromName, toStoreSimulator } from "../bridge";
import { readTelemetry } from "../laps";
import type { ConnectionStatus, DriverInfo, SessionInfo, SimExtras, SimTelemetry, StandingEntry, Standings } from "../types";
import type { BridgeOps } from "./env";
import { otherwise } from "./run";

export const STANDINGS_SPACING_MS = 5000;

export const DEFAULT_TELEMETRY: SimTelemetry = Object.freeze({
  lap: 0,
  lapTime: 0,
  lastLapTime: null,
  bestLapTime: null,
  fuelLiters: 0,
  onPitRoad: false,
  inPits: false,
});

export const DEFAULT_PLAYER: DriverInfo = Object.freeze({
  id: "player",
  name: "Player",
  carIdx: 0,
  team: null,
  car: {
    id: null,
    name: "Unknown Car",
    class: null,
    classColor: null,
    number: null,
    numberColor: null,
    teamColor: null,
    isPaceCar: false,
  },
  license: null,
  isPlayer: true,
  isSpectator: false,
  isAi: false,
});

export const trimmed = (text: string | null | undefined) => text?.trim() ?? "";

/** What one tick read of the drive, past the simulator list. */
export interface DriveReading {
  session: SessionInfo;
  telemetry: SimTelemetry;
  telemetryRead: boolean;
  player: DriverInfo;
  playerRead: boolean;
  extras: SimExtras | null;
}

/** What one tick read of the bridge. */
export interface BridgeReading extends DriveReading {
  picked: ConnectionStatus | null;
  bridgeSimulator: Simulator | null;
}

/** The bridge's simulator list; a failed read counts as an empty list. */
export async function availableSims(bridge: Pick<BridgeOps, "getAvailableSims">): Promise<ConnectionStatus[]> {
  const statuses = await bridge.getAvailableSims().catch(otherwise(() => [] as ConnectionStatus[]));
  return Array.isArray(statuses) ? statuses : [];
}

/**
 * The session (whose failed read fails the tick), the telemetry, the player and the extras. The
 * telemetry and the player stand in with defaults when their read fails; within a session the
 * player last read (`lastPlayer`) stands in, so one failed read does not end it.
 */
export async function readDrive(bridge: BridgeOps, lastPlayer: DriverInfo | undefined): Promise<DriveReading> {
  const session = await bridge.getSession();
  let telemetryRead = true;
  const telemetry = readTelemetry(
    await bridge.getTelemetry().catch(
      otherwise(() => {
        telemetryRead = false;
        return DEFAULT_TELEMETRY;
      }),
    ),
  );
  let playerRead = true;
  const player = await bridge.getPlayer().catch(
    otherwise(() => {
      playerRead = false;
      return lastPlayer ?? DEFAULT_PLAYER;
    }),
  );
  const extras = await bridge.getExtras().catch(otherwise(() => null));
  return { session, telemetry, telemetryRead, player, playerRead, extras };
}

/** The simulator the reading shows, by the surest sign first; else the one connected. */
export function resolveSimulator({ picked, extras, session, player }: BridgeReading, connected: Simulator | null): Simulator | null {
  const candidates: Array<Simulator | null> = [
    picked?.connected ? toStoreSimulator(picked.simulator) : null,
    guessSimulatorFromName(picked?.adapter),
    extras?.sim != null && extras.sim !== "generic" ? toStoreSimulator(extras.sim) : null,
    guessSimulatorFromName(session.track?.displayName),
    guessSimulatorFromName(session.track?.name),
    guessSimulatorFromName(player.car?.name),
  ];
  return candidates.find((c) => c != null && c !== "unknown") ?? connected;
}

/** The session with its track names made usable: never empty once the simulator is known. */
export function withNormalisedTrack(session: SessionInfo, simulator: Simulator): SessionInfo {
  const track = session.track ?? { name: "", displayName: "", length: 0 };
  const name = trimmed(track.name) || trimmed(track.displayName) || `${simulator} Track`;
  return { ...session, track: { ...track, name, displayName: trimmed(track.displayName) || name } };
}

/**
 * Whether the reading is a session being driven: a track the bridge names (a session without one
 * is the bridge's empty record, as it answers before it has read the game), and an active
 * session, a real car or driving. `session` is the session as the bridge gave it.
 */
export function canRecord(session: SessionInfo, { telemetry, player }: DriveReading, trackName: string): boolean {
  if (!trimmed(session.track?.displayName) && !trimmed(session.track?.name)) return false;
  if (!trackName) return false;
  if (session.isActive) return true;
  const car = trimmed(player.car?.name);
  if (car && car.toLowerCase() !== "unknown car") return true;
  return (telemetry.lapTime ?? 0) > 1 || telemetry.lap > 0 || telemetry.lastLapTime != null || telemetry.bestLapTime != null;
}

/**
 * Whether the reading may not be the whole session yet: the bridge's first moments after a
 * connect give an empty session, a failed read the default player or the default lap counter.
 */
export function isPartial({ session, playerRead, telemetryRead }: DriveReading): boolean {
  return !playerRead || !telemetryRead || !(trimmed(session.track?.displayName) || trimmed(session.track?.name));
}

/**
 * Why the reading is no drive going on, though the game is there: it plays a replay, or its page
 * has stopped moving (a hang, a pause, a menu over the session). Such a reading records nothing
 * and ends nothing: the drive may go on once the game does.
 */
export function heldReading({ picked, extras }: Pick<BridgeReading, "picked" | "extras">): "replay" | "stale" | null {
  if (extras != null && "isReplay" in extras && extras.isReplay === true) return "replay";
  // A connected simulator has an error only while its page stands still.
  if (picked?.connected && picked.error) return "stale";
  return null;
}

export function playerEntry(standings: Standings | null): StandingEntry | null {
  if (standings?.playerIdx == null || !Array.isArray(standings.standings)) return null;
  return standings.standings.find((e) => e.carIdx === standings.playerIdx) ?? null;
}

/**
 * The standings last read, and when (by the monotonic clock): they are read again once they are a
 * few seconds old.
 */
export class StandingsCache {
  private readAt: number | null = null;
  private kept: Standings | null = null;

  get cached(): Standings | null {
    return this.kept;
  }

  due(now: number): boolean {
    return this.readAt === null || now - this.readAt >= STANDINGS_SPACING_MS;
  }

  keep(standings: Standings, now: number): Standings {
    this.readAt = now;
    this.kept = standings;
    return standings;
  }

  forget() {
    this.readAt = null;
    this.kept = null;
  }
}
