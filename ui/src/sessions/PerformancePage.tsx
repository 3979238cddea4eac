// The last 30 days of recorded driving in figures, the time per simulator, and the five newest
// sessions. Both loads run when the page opens and again on "Refresh" only.

import { Flag, Gauge, Map as MapIcon, Route, Timer, Trophy, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { count } from "../lib/count";
import { formatDistance, formatLapTime, formatMinutes, sessionSimulatorName, simulatorDisplayName } from "../store/format";
import { useSessionList, useSessionStats } from "../store/hooks";
import type { SessionStats, SessionSummary } from "../store/types";
import { barWidthPct, recentSessionMinutes, simulatorBreakdown } from "./performance";
import { CenteredSpinner, EmptyState, PageHeader, Panel, RefreshButton } from "./parts";

const PERIOD_DAYS = 30;
const RECENT_SESSIONS = 5;
const NO_TIME = "--:--.---";

const lapTimeOrBlank = (seconds: number | null | undefined) => (seconds != null && seconds !== 0 ? formatLapTime(seconds) : NO_TIME);

export function PerformancePage() {
  const { t, i18n } = useTranslation();
  const stats = useSessionStats(PERIOD_DAYS);
  const recent = useSessionList({}, { pageSize: RECENT_SESSIONS });
  const loading = stats.loading || recent.loading;

  const refresh = () => {
    stats.refresh();
    recent.refresh();
  };

  return (
    <div className="min-h-full bg-background">
      <PageHeader
        title={t("performance.title")}
        line="Focused on sim-session insights instead of device telemetry"
        actions={<RefreshButton loading={loading} onClick={refresh} />}
      />
      <div className="mx-auto max-w-5xl px-6 py-5">
        {stats.loading ? (
          <CenteredSpinner label="Loading statistics" />
        ) : !stats.stats || stats.stats.totalSessions === 0 ? (
          <EmptyState icon={Route} title={t("performance.noData")} text={t("performance.startUsing")}>
            <span className="mt-3 inline-flex items-center gap-2 rounded-full border border-neutral-800 bg-neutral-900 px-3 py-1 text-xs text-neutral-400">
              <Timer className="h-3.5 w-3.5 text-blue-400" aria-hidden="true" />
              Racing insights will appear after your sim sessions are recorded
            </span>
          </EmptyState>
        ) : (
          <Figures stats={stats.stats} recent={recent.data} language={i18n.resolvedLanguage ?? i18n.language} />
        )}
      </div>
    </div>
  );
}

function Figures({ stats, recent, language }: { stats: SessionStats; recent: SessionSummary[]; language: string }) {
  const { t } = useTranslation();
  const breakdown = simulatorBreakdown(stats.bySimulator, stats.totalMinutes);
  return (
    <div className="space-y-5">
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <StatCard label={t("performance.totalSessions")} value={stats.totalSessions} icon={Timer} />
        <StatCard label={t("performance.totalTime")} value={formatMinutes(stats.totalMinutes)} icon={Gauge} />
        <StatCard label="Valid Laps" value={stats.validLaps.toLocaleString(language)} icon={Flag} />
        <StatCard label="Best Lap" value={lapTimeOrBlank(stats.bestLapTime)} icon={Trophy} />
      </div>

      <div className="grid gap-4 lg:grid-cols-3">
        <div className="lg:col-span-2">
          <Panel icon={MapIcon} title="Simulator Breakdown" testId="simulator-breakdown">
            <ul className="space-y-3">
              {breakdown.map((row) => (
                <li key={row.simulator} data-testid="breakdown-row">
                  <div className="flex items-center justify-between gap-3 text-sm">
                    <span className="truncate text-white">{simulatorDisplayName(row.simulator) ?? row.simulator}</span>
                    <span className="shrink-0 tabular-nums text-neutral-400">
                      {formatMinutes(row.minutes)} • {count(row.laps, "lap")}
                    </span>
                  </div>
                  <div className="mt-1.5 h-2 overflow-hidden rounded-full bg-neutral-800">
                    <div data-testid="breakdown-bar" className="h-full rounded-full bg-blue-500" style={{ width: `${barWidthPct(row.share)}%` }} />
                  </div>
                </li>
              ))}
            </ul>
          </Panel>
        </div>
        <section data-testid="performance-facts" className="rounded-xl border border-neutral-800 bg-neutral-900/60 p-4">
          <dl className="space-y-3 text-sm">
            <Fact label="Consistency">{stats.consistencyPct ? `${stats.consistencyPct.toFixed(1)}%` : "N/A"}</Fact>
            <Fact label="Distance">{formatDistance(stats.totalDistanceKm)}</Fact>
            <Fact label="Most Driven Sim">{(stats.mostDrivenSim && simulatorDisplayName(stats.mostDrivenSim)) ?? "N/A"}</Fact>
            <Fact label="Best Combo">
              <span className="block">{stats.bestLapTrack || "Unknown Track"}</span>
              <span className="block text-xs font-normal text-neutral-400">{stats.bestLapCar || "Unknown Car"}</span>
            </Fact>
          </dl>
        </section>
      </div>

      <Panel
        icon={Timer}
        title="Recent Sessions"
        aside={<span className="text-xs text-neutral-400">Last {count(recent.length, "recorded session")}</span>}
        testId="recent-sessions"
      >
        {recent.length === 0 ? (
          <p className="text-sm text-neutral-400">No recent sessions available yet.</p>
        ) : (
          <ul className="divide-y divide-neutral-800">
            {recent.map((session) => (
              <li key={session.id} data-testid="recent-session" className="flex items-center justify-between gap-4 py-2.5">
                <div className="min-w-0">
                  <p className="truncate text-sm font-medium text-white">{session.trackName || "Unknown Track"}</p>
                  <p className="truncate text-xs text-neutral-400">
                    {session.carName || "Unknown Car"} • {sessionSimulatorName(session)}
                  </p>
                </div>
                <div className="shrink-0 text-right">
                  <p className="font-mono text-sm font-semibold tabular-nums text-green-400">{lapTimeOrBlank(session.bestLap)}</p>
                  <p className="text-xs text-neutral-400">
                    {count(session.lapCount, "lap")} • {formatMinutes(recentSessionMinutes(session))}
                  </p>
                </div>
              </li>
            ))}
          </ul>
        )}
      </Panel>
    </div>
  );
}

export function StatCard({ label, value, icon: Icon }: { label: ReactNode; value: ReactNode; icon: LucideIcon }) {
  return (
    <div data-testid="stat-card" className="rounded-xl border border-neutral-800 bg-neutral-900/60 p-4">
      <div className="mb-3 inline-flex rounded-lg bg-accent/10 p-2">
        <Icon className="h-5 w-5 text-blue-400" aria-hidden="true" />
      </div>
      <p className="text-2xl font-semibold tabular-nums text-white">{value}</p>
      <p className="text-sm text-neutral-400">{label}</p>
    </div>
  );
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <dt className="text-[11px] uppercase tracking-wide text-neutral-400">{label}</dt>
      <dd className="font-medium text-white">{children}</dd>
    </div>
  );
}
