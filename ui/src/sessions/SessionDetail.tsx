// One session: the list row's facts and figures, then its laps (with sectors where the simulator
// gave any) and its classified drivers, read from the store when the detail opens.

import { Archive, ChartColumn, ListOrdered, RotateCcw, Timer, Trash2, Users } from "lucide-react";
import type { ReactNode } from "react";
import { Spinner } from "../components";
import { useSessionDetails } from "../store/hooks";
import { formatLapTime } from "../store/format";
import type { LapRecord, SessionDriver, SessionSummary } from "../store/types";
import { formatDateTime, formatDuration, sessionDurationMs } from "./format";
import { BackButton, FactTile, FOCUS, Panel } from "./parts";
import { carTitle, SessionBadges, SimulatorTile, trackTitle } from "./SessionCard";
import { sessionActions } from "./sessionRules";

const NO_TIME = "--:--.---";

/** A lap or best-lap time, or the blank time when there is none (a time of 0 is none). */
const lapTimeOrBlank = (seconds: number | null | undefined) => (seconds != null && seconds !== 0 ? formatLapTime(seconds) : NO_TIME);

/** The mean time of the valid laps (a valid lap without a time counts 0), or null without one. */
export function averageValidLap(laps: readonly LapRecord[]): number | null {
  const valid = laps.filter((l) => l.isValid);
  if (valid.length === 0) return null;
  const mean = valid.reduce((sum, l) => sum + (l.lapTime ?? 0), 0) / valid.length;
  return mean === 0 ? null : mean;
}

export const hasSectors = (laps: readonly LapRecord[]) => laps.some((l) => l.sector1 != null || l.sector2 != null || l.sector3 != null);

export interface SessionDetailProps {
  session: SessionSummary;
  activeSessionId?: string | null;
  now: number;
  onBack: () => void;
  onArchive: () => void;
  onRestore: () => void;
  onDelete: () => void;
  onNavigate: (page: string) => void;
}

export function SessionDetail({ session, activeSessionId, now, onBack, onArchive, onRestore, onDelete, onNavigate }: SessionDetailProps) {
  const details = useSessionDetails(session.id);
  const actions = sessionActions(session, activeSessionId);
  const average = averageValidLap(details.laps);
  const showSectors = hasSectors(details.laps);

  return (
    <div data-testid="session-detail" className="space-y-5">
      <div className="flex flex-wrap items-start gap-4">
        <BackButton onClick={onBack}>Back to sessions</BackButton>
        {/* The track's name keeps room of its own: the actions go to the next line before it is
            squeezed, and a long name wraps. */}
        <div className="flex min-w-[16rem] flex-1 items-center gap-3">
          <SimulatorTile session={session} size="lg" />
          <div className="min-w-0">
            <h2 className="text-lg font-semibold text-white [overflow-wrap:anywhere]">{trackTitle(session)}</h2>
            <div className="mt-1 flex flex-wrap items-center gap-1.5 text-sm text-neutral-400">
              <span>{carTitle(session)}</span>
              <SessionBadges session={session} />
            </div>
          </div>
        </div>
        <div className="flex flex-wrap gap-2">
          <ActionButton icon={<Users className="h-4 w-4" />} onClick={() => onNavigate("drivers")}>
            Drivers
          </ActionButton>
          <ActionButton icon={<ChartColumn className="h-4 w-4" />} onClick={() => onNavigate("performance")}>
            Performance
          </ActionButton>
          {actions.includes("archive") && (
            <ActionButton icon={<Archive className="h-4 w-4" />} onClick={onArchive}>
              Archive Session
            </ActionButton>
          )}
          {actions.includes("restore") && (
            <ActionButton icon={<RotateCcw className="h-4 w-4" />} onClick={onRestore}>
              Restore Session
            </ActionButton>
          )}
          {actions.includes("delete") && (
            <ActionButton icon={<Trash2 className="h-4 w-4" />} onClick={onDelete} destructive>
              Delete Permanently
            </ActionButton>
          )}
        </div>
      </div>

      {/* As many tiles to a row as the page's own width holds (not the window's: the sidebar
          takes its share), each wide enough for a lap time and its label. */}
      <div data-testid="session-figures" className="grid grid-cols-[repeat(auto-fit,minmax(7rem,1fr))] gap-3">
        <FactTile label="Start Time" className="col-span-2">
          {formatDateTime(session.startedAt)}
        </FactTile>
        <FactTile label="Duration">{formatDuration(sessionDurationMs(session, now))}</FactTile>
        <FactTile label="Laps">{session.lapCount}</FactTile>
        <FactTile label="Best Lap" valueClass="text-green-400">
          {lapTimeOrBlank(session.bestLap)}
        </FactTile>
        <FactTile label="Average">{details.loading ? NO_TIME : lapTimeOrBlank(average)}</FactTile>
        <FactTile label="Classified Drivers">{details.drivers.length}</FactTile>
      </div>

      {details.loading ? (
        <div className="flex justify-center py-12">
          <Spinner size="lg" label="Loading session details" />
        </div>
      ) : (
        <>
          {details.laps.length > 0 && !showSectors && (
            <p className="rounded-lg border border-amber-500/30 bg-amber-500/10 px-4 py-3 text-sm text-amber-300">
              Sector times were not provided by this simulator session, so only full lap times are available here.
            </p>
          )}
          <Panel icon={Timer} title="Lap Data" testId="lap-data">
            {details.laps.length === 0 ? (
              <p className="text-sm text-neutral-400">No lap records were stored for this session.</p>
            ) : (
              <ul className="divide-y divide-neutral-800">
                {details.laps.map((lap) => (
                  <LapRow key={lap.id} lap={lap} showSectors={showSectors} />
                ))}
              </ul>
            )}
          </Panel>
          <div className="grid gap-4 md:grid-cols-2">
            <Panel icon={Users} title="Drivers">
              <p className="text-sm text-neutral-400">
                The dedicated Drivers page tracks people you have raced with across sessions. Session results are shown below when the simulator provides
                classified standings.
              </p>
              <LinkButton onClick={() => onNavigate("drivers")}>Open Drivers page</LinkButton>
            </Panel>
            <Panel icon={ChartColumn} title="Performance">
              <p className="text-sm text-neutral-400">
                The Performance page gives you totals, consistency, simulator breakdown, and recent-session trends across all recorded driving.
              </p>
              <LinkButton onClick={() => onNavigate("performance")}>Open Performance page</LinkButton>
            </Panel>
          </div>
          <Panel icon={ListOrdered} title="Session Results" testId="session-results">
            {details.drivers.length === 0 ? (
              <p className="text-sm text-neutral-400">
                No classified drivers were recorded. This usually means the sim session was offline or standings data was unavailable.
              </p>
            ) : (
              <ul className="max-h-80 divide-y divide-neutral-800 overflow-y-auto pr-1">
                {details.drivers.map((driver, i) => (
                  <ResultRow key={driver.id} driver={driver} place={i + 1} />
                ))}
              </ul>
            )}
          </Panel>
        </>
      )}
      {details.error && (
        <p role="alert" className="text-sm text-amber-400">
          {details.error}
        </p>
      )}
    </div>
  );
}

export function LapRow({ lap, showSectors }: { lap: LapRecord; showSectors: boolean }) {
  const sectors = [lap.sector1, lap.sector2, lap.sector3];
  return (
    <li data-testid="lap-row" className="flex items-center gap-3 py-2.5">
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-neutral-800 text-xs font-semibold text-neutral-200">
        {lap.lapNumber}
      </span>
      <div className="min-w-0 flex-1">
        <p className="font-mono text-sm font-semibold tabular-nums text-white">{lapTimeOrBlank(lap.lapTime)}</p>
        <p className={`text-xs ${lap.isValid ? "text-neutral-400" : "text-red-400"}`}>
          {lap.isValid ? "Valid lap" : "Invalid lap"}
          {lap.pitted && " • Pit lap"}
        </p>
      </div>
      {showSectors ? (
        <div className="w-24 font-mono text-xs tabular-nums text-neutral-300">
          {sectors.map((s, i) => (
            <p key={i}>
              S{i + 1} {s != null && s !== 0 ? formatLapTime(s) : "--"}
            </p>
          ))}
        </div>
      ) : (
        <span className="text-xs text-neutral-400">No sectors</span>
      )}
    </li>
  );
}

function ResultRow({ driver, place }: { driver: SessionDriver; place: number }) {
  return (
    <li data-testid="result-row" className="flex items-center gap-3 py-2">
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-blue-500/15 text-xs font-semibold text-blue-300">
        {driver.finishPosition ?? driver.startPosition ?? place}
      </span>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-white">{driver.driverName}</p>
        <p className="truncate text-xs text-neutral-400">{driver.carName || "Unknown Car"}</p>
      </div>
      <div className="shrink-0 text-right text-xs text-neutral-400">
        {driver.rating != null && <p>iRating {Math.round(driver.rating)}</p>}
        {driver.safetyRating != null && <p>SR {driver.safetyRating.toFixed(2)}</p>}
      </div>
    </li>
  );
}

function ActionButton({ icon, onClick, destructive = false, children }: { icon: ReactNode; onClick: () => void; destructive?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`inline-flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-sm transition-colors ${FOCUS} ${
        destructive
          ? "border-rose-500/40 bg-rose-500/10 text-rose-300 hover:bg-rose-700/20"
          : "border-neutral-700 bg-neutral-800 text-neutral-200 hover:bg-neutral-700"
      }`}
    >
      <span aria-hidden="true">{icon}</span>
      {children}
    </button>
  );
}

function LinkButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className={`mt-3 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700 ${FOCUS}`}>
      {children}
    </button>
  );
}
