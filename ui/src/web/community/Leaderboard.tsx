// A competition's leaderboard: ranks in the service's order (its own rank where it gives one),
// a missing or zero lap time as a dash.

import { useTranslation } from "react-i18next";
import { formatLapTime } from "../../store/format";
import type { LeaderboardEntry } from "../client";

const RANK_COLOURS = ["text-yellow-400", "text-neutral-300", "text-amber-600"];

export interface LeaderboardProps {
  title: string;
  entries: readonly LeaderboardEntry[];
  onBack: () => void;
}

export function Leaderboard({ title, entries, onBack }: LeaderboardProps) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto w-full max-w-2xl p-6" data-testid="community-leaderboard">
      <button
        type="button"
        onClick={onBack}
        className="rounded text-sm text-neutral-400 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
      >
        {"← "}
        {t("community.back")}
      </button>
      <h1 className="mt-3 text-xl font-semibold text-white">{title}</h1>
      {entries.length === 0 ? (
        <p className="mt-6 text-center text-sm text-neutral-400">{t("community.noEntries")}</p>
      ) : (
        <ol className="mt-4 divide-y divide-neutral-800 rounded-lg border border-neutral-800 bg-neutral-900">
          {entries.map((entry, index) => (
            <li key={`${entry.id}-${index}`} className="flex items-center gap-4 px-4 py-2.5 text-sm">
              <span className={`w-8 font-mono font-semibold ${RANK_COLOURS[index] ?? "text-neutral-400"}`}>{entry.rank ?? index + 1}</span>
              <span className="min-w-0 flex-1 truncate text-white">{entry.displayName}</span>
              <span className="font-mono text-neutral-300">{entry.lapTime && entry.lapTime > 0 ? formatLapTime(entry.lapTime) : "—"}</span>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
