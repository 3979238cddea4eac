// One row of the session list. The whole card opens the detail (one button stretched over it);
// the archive, restore and delete buttons sit above that button, so pressing one never opens it.
// A card draws again only when its own props change: the page above redraws every second while
// the App root's live status ticks, and a long history has hundreds of cards.

import { Archive, RotateCcw, Trash2 } from "lucide-react";
import { memo, type Ref } from "react";
import { IconButton } from "../components";
import { formatLapTime, guessSessionSimulator, sessionSimulatorName } from "../store/format";
import type { SessionSummary } from "../store/types";
import { simulatorIcon } from "./filters";
import { formatClockTime, formatDuration, formatShortDate, sessionDurationMs } from "./format";
import { Badge, FOCUS, Figure } from "./parts";
import { isLiveSession, sessionActions } from "./sessionRules";

export interface SessionCardProps {
  session: SessionSummary;
  /** The session being recorded now, which has no actions. */
  activeSessionId?: string | null;
  /**
   * The drawing time, for the duration of a session without an end; leave it out for one that
   * ended, so the card does not draw again as the time passes.
   */
  now?: number;
  onOpen: (session: SessionSummary) => void;
  onArchive: (id: string) => void;
  onRestore: (id: string) => void;
  onDelete: (id: string) => void;
  /** Its place in the whole list, of which only some cards are drawn (from 0), and the list's length. */
  index?: number;
  setSize?: number;
  /** The room kept above it for cards not drawn (px). */
  spaceBefore?: number;
  ref?: Ref<HTMLLIElement>;
}

export const trackTitle = (session: SessionSummary) => session.trackName || "Unknown Track";
export const carTitle = (session: Pick<SessionSummary, "carName">) => session.carName || "Unknown Car";

export function SessionBadges({ session }: { session: SessionSummary }) {
  return (
    <>
      <Badge className="bg-blue-500/20 text-blue-300">{sessionSimulatorName(session)}</Badge>
      <Badge className="bg-neutral-700/60 text-neutral-300">{session.sessionType.toUpperCase()}</Badge>
    </>
  );
}

export function SimulatorTile({ session, size = "md" }: { session: SessionSummary; size?: "md" | "lg" }) {
  const Icon = simulatorIcon(guessSessionSimulator(session));
  return (
    <div data-testid="simulator-icon" className={`shrink-0 rounded-lg bg-accent/10 ${size === "lg" ? "p-3" : "p-2.5"}`}>
      <Icon className={`${size === "lg" ? "h-7 w-7" : "h-5 w-5"} text-blue-400`} aria-hidden="true" />
    </div>
  );
}

export const SessionCard = memo(function SessionCard({
  session,
  activeSessionId,
  now = Date.now(),
  onOpen,
  onArchive,
  onRestore,
  onDelete,
  index,
  setSize,
  spaceBefore,
  ref,
}: SessionCardProps) {
  const actions = sessionActions(session, activeSessionId);
  const live = isLiveSession(session, activeSessionId);
  const archived = session.archivedAt != null;
  const title = trackTitle(session);
  return (
    <li
      ref={ref}
      data-testid="session-card"
      data-session-id={session.id}
      data-index={index}
      aria-posinset={index === undefined ? undefined : index + 1}
      aria-setsize={setSize}
      style={spaceBefore ? { marginTop: spaceBefore } : undefined}
      className="group relative rounded-xl border border-neutral-800 bg-neutral-900/60 p-4 transition-colors hover:border-neutral-700 hover:bg-neutral-900"
    >
      <button
        type="button"
        onClick={() => onOpen(session)}
        aria-label={`${title}, ${formatShortDate(session.startedAt)} ${formatClockTime(session.startedAt)}`}
        className={`absolute inset-0 rounded-xl ${FOCUS}`}
      />
      <div className="flex items-start gap-3">
        <SimulatorTile session={session} />
        <div className="min-w-0 flex-1">
          <p className="truncate font-medium text-white">{title}</p>
          <div className="mt-1 flex flex-wrap items-center gap-1.5 text-sm text-neutral-400">
            <span className="truncate">{carTitle(session)}</span>
            <SessionBadges session={session} />
          </div>
        </div>
        <div className="flex shrink-0 items-start gap-2">
          <div className="text-right">
            <p className="text-sm text-neutral-300">{formatShortDate(session.startedAt)}</p>
            <p className="text-xs text-neutral-400">{formatClockTime(session.startedAt)}</p>
          </div>
          {actions.length > 0 && (
            <div className="relative z-[1] flex gap-1">
              {actions.includes("archive") && (
                <IconButton label="Archive session" icon={<Archive className="h-4 w-4" />} onClick={() => onArchive(session.id)} />
              )}
              {actions.includes("restore") && (
                <IconButton label="Restore session" icon={<RotateCcw className="h-4 w-4" />} onClick={() => onRestore(session.id)} />
              )}
              {actions.includes("delete") && (
                <IconButton label="Delete session" icon={<Trash2 className="h-4 w-4" />} onClick={() => onDelete(session.id)} className="hover:text-rose-400" />
              )}
            </div>
          )}
        </div>
      </div>
      <div className="mt-3 flex flex-wrap items-end gap-x-6 gap-y-2 border-t border-neutral-800 pt-3">
        <Figure label="Laps" value={session.lapCount} />
        {session.bestLap != null && session.bestLap !== 0 && <Figure label="Best Lap" value={formatLapTime(session.bestLap)} valueClass="text-green-400" />}
        <Figure label="Duration" value={formatDuration(sessionDurationMs(session, now))} />
        {archived && <Figure label="Hidden from active history" value="Archived" valueClass="text-amber-400" />}
        {live && (
          <span className="ml-auto inline-flex items-center gap-1.5 rounded-full bg-green-500/15 px-2 py-0.5 text-xs font-medium text-green-400">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-green-400" aria-hidden="true" />
            Live
          </span>
        )}
      </div>
    </li>
  );
});
