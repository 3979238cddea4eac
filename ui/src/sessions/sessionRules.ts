// What the user may do with one session. Only the session being recorded right now is off
// limits: a session left without an end (the page closed or crashed while driving, or its end
// could not be written) is not live, and can be archived and deleted like an ended one.

import type { SessionSummary } from "../store/types";

export type SessionAction = "archive" | "restore" | "delete";

type Session = Pick<SessionSummary, "id" | "endedAt" | "archivedAt">;

/** Whether session tracking is recording `session` now. */
export const isLiveSession = (session: Session, activeSessionId: string | null | undefined) =>
  session.endedAt == null && activeSessionId != null && session.id === activeSessionId;

/** Archive for an active one; restore and delete for an archived one (deleting is for archived sessions only). */
export function sessionActions(session: Session, activeSessionId: string | null | undefined): SessionAction[] {
  if (isLiveSession(session, activeSessionId)) return [];
  return session.archivedAt != null ? ["restore", "delete"] : ["archive"];
}
