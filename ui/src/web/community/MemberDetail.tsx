// One community open: its name and counts, leaving it, and its panels under tabs. A competition
// opens its leaderboard in place of the panels; back from it, the tabs are as they were.

import { useMutation } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Tabs } from "../../components";
import { queries } from "../../lib/queries";
import { fetchLeaderboard, type LeaderboardEntry, type MemberView } from "../client";
import { Leaderboard } from "./Leaderboard";
import { Announcements, Competitions, Members } from "./panels";

type Panel = "members" | "competitions" | "announcements";

export interface MemberDetailProps {
  memberView: MemberView;
  competitionEnabled: boolean;
  /** Whether other communities are joined, to go back to. */
  canGoBack: boolean;
  onBack: () => void;
  onLeave: () => void;
}

export function MemberDetail({ memberView, competitionEnabled, canGoBack, onBack, onLeave }: MemberDetailProps) {
  const { t } = useTranslation();
  const [panel, setPanel] = useState<Panel>("members");
  const [board, setBoard] = useState<{ competitionId: string; entries: LeaderboardEntry[] } | null>(null);
  // A leaderboard that cannot be loaded leaves the competitions shown.
  const leaderboard = useMutation({ mutationFn: fetchLeaderboard }, queries);
  const openLeaderboard = (competitionId: string) => leaderboard.mutate(competitionId, { onSuccess: (entries) => setBoard({ competitionId, entries }) });

  if (board) {
    const title = memberView.activeCompetitions.find((c) => c.id === board.competitionId)?.title ?? "Leaderboard";
    return <Leaderboard title={title} entries={board.entries} onBack={() => setBoard(null)} />;
  }

  const competitions = competitionEnabled ? memberView.activeCompetitions : [];
  const tabs = [
    { id: "members" as const, label: t("community.members"), count: memberView.onlineMembers.length },
    ...(competitionEnabled ? [{ id: "competitions" as const, label: t("community.competitions"), count: competitions.length }] : []),
    { id: "announcements" as const, label: t("community.announcements"), count: memberView.announcements.length },
  ].map(({ id, label, count }) => ({
    id,
    label: (
      <>
        {label}
        {count > 0 && <span className="rounded-full bg-neutral-800 px-1.5 text-xs text-neutral-300">{count}</span>}
      </>
    ),
  }));

  return (
    <div className="mx-auto w-full max-w-2xl p-6" data-testid="community-detail">
      <header className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 items-start gap-2">
          {canGoBack && (
            <button
              type="button"
              onClick={onBack}
              aria-label={t("community.back")}
              className="mt-0.5 rounded-lg p-1 text-neutral-400 hover:bg-neutral-800 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
            >
              <ArrowLeft className="h-5 w-5" aria-hidden />
            </button>
          )}
          <div className="min-w-0">
            <h1 className="truncate text-xl font-semibold text-white">{memberView.community.name}</h1>
            <p className="text-sm text-neutral-400">
              {memberView.community.memberCount} {t("community.members")} · {memberView.onlineMembers.length} {t("community.online")}
            </p>
          </div>
        </div>
        <button
          type="button"
          onClick={onLeave}
          className="shrink-0 rounded-lg border border-neutral-700 px-3 py-1.5 text-sm text-neutral-300 hover:border-red-500/60 hover:text-red-300 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
        >
          {t("community.leave")}
        </button>
      </header>

      <Tabs label={memberView.community.name} className="mt-5" tabs={tabs} selected={panel} onSelect={setPanel}>
        {(shown) =>
          shown === "members" ? (
            <Members members={memberView.onlineMembers} />
          ) : shown === "competitions" ? (
            <Competitions competitions={competitions} onOpen={openLeaderboard} />
          ) : (
            <Announcements announcements={memberView.announcements} />
          )
        }
      </Tabs>
    </div>
  );
}
