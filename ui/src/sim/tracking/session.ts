// A driving session as tracking knows it: the key that names the drive, and the record it is
// started as in the store, whose metadata keeps that key so that a later run can tell the drive
// going on from another.

import { createDrivingSession } from "../../store/records";
import type { DrivingSession, SessionSummary, Simulator } from "../../store/types";
import { toStoreSessionType } from "../bridge";
import type { DriverInfo, SessionInfo } from "../types";

/** Simulator, bridge session, track, car and session type: a change of any one is a new session. */
export function sessionKey(simulator: Simulator, session: SessionInfo, player: DriverInfo): string {
  const track = session.track;
  return [simulator, session.sessionId ?? "", track.id || track.displayName || track.name, player.car?.id || player.car?.name, session.sessionType].join("::");
}

/** The key a session was started under, as its metadata keeps it; none for older sessions. */
export function storedSessionKey(session: SessionSummary): string | null {
  try {
    const key: unknown = JSON.parse(session.metadata ?? "null")?.sessionKey;
    return typeof key === "string" ? key : null;
  } catch {
    return null;
  }
}

/** The store's record of a session that starts now under `key`. */
export function sessionRecord(key: string, simulator: Simulator, trackName: string, session: SessionInfo, player: DriverInfo): DrivingSession {
  const track = session.track;
  return {
    ...createDrivingSession(simulator, trackName, toStoreSessionType(session.sessionType), {
      carName: player.car?.name,
      carClass: player.car?.class,
      trackConfig: track.config,
      trackLength: track.length != null && track.length > 0 ? track.length : undefined,
    }),
    metadata: JSON.stringify({
      bridgeSessionId: session.sessionId ?? null,
      bridgeLapsCompleted: session.lapsCompleted ?? null,
      trackId: track.id ?? null,
      carId: player.car?.id ?? null,
      playerName: player.name ?? null,
      // Tracking that starts while this session is still being driven continues it.
      sessionKey: key,
    }),
  };
}
