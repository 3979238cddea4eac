// The three panels of a community's member view: who is online, its competitions and its
// announcements, each with its empty state. Every text that comes from the web service is drawn
// as text.

import { Megaphone, Trophy, Users } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { MemberView } from "../client";

const PRESENCE_DOT: Record<string, string> = {
  in_sim: "bg-blue-500",
  online: "bg-green-500",
  idle: "bg-amber-500",
};

function localDate(text: string): string {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString() : text;
}

function Empty({ icon, text }: { icon?: ReactNode; text: string }) {
  return (
    <div className="flex flex-col items-center gap-2 py-10 text-center text-sm text-neutral-400">
      {icon}
      {text}
    </div>
  );
}

export function Members({ members }: { members: MemberView["onlineMembers"] }) {
  const { t } = useTranslation();
  if (members.length === 0) return <Empty icon={<Users className="h-8 w-8 text-neutral-600" aria-hidden />} text={t("community.noOnline")} />;
  const statusText = (m: MemberView["onlineMembers"][number]) => {
    if (m.presenceStatus === "in_sim" && m.currentSim) return m.currentSim;
    if (m.presenceStatus === "online") return t("community.statusOnline");
    if (m.presenceStatus === "in_sim") return t("community.statusInSim");
    if (m.presenceStatus === "idle") return t("community.statusIdle");
    return t("community.statusOffline");
  };
  return (
    <ul className="divide-y divide-neutral-800 rounded-lg border border-neutral-800 bg-neutral-900" data-testid="community-members">
      {members.map((m, index) => (
        <li key={`${m.id}-${index}`} className="flex items-center gap-3 px-4 py-2.5 text-sm">
          <span aria-hidden className={`h-2.5 w-2.5 shrink-0 rounded-full ${PRESENCE_DOT[m.presenceStatus] ?? "bg-neutral-500"}`} />
          <span className="min-w-0 flex-1 truncate text-white">{m.displayName}</span>
          <span className="shrink-0 text-xs text-neutral-400">{statusText(m)}</span>
        </li>
      ))}
    </ul>
  );
}

export function Competitions({ competitions, onOpen }: { competitions: MemberView["activeCompetitions"]; onOpen: (id: string) => void }) {
  const { t } = useTranslation();
  if (competitions.length === 0) return <Empty icon={<Trophy className="h-8 w-8 text-neutral-600" aria-hidden />} text={t("community.noCompetitions")} />;
  return (
    <ul className="flex flex-col gap-3">
      {competitions.map((c, index) => (
        <li key={`${c.id}-${index}`}>
          <button
            type="button"
            onClick={() => onOpen(c.id)}
            className="w-full rounded-lg border border-neutral-800 bg-neutral-900 p-4 text-left hover:border-neutral-700 hover:bg-neutral-800 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
          >
            <span className="flex items-start justify-between gap-3">
              <span className="font-medium text-white">{c.title}</span>
              <span
                className={`shrink-0 rounded-full px-2 py-0.5 text-xs ${
                  c.status === "active" ? "bg-green-500/15 text-green-400" : "bg-amber-500/15 text-amber-400"
                }`}
              >
                {c.status}
              </span>
            </span>
            {c.description && <span className="mt-1 block text-sm text-neutral-400">{c.description}</span>}
            <span className="mt-2 flex flex-wrap gap-x-4 gap-y-1 text-xs text-neutral-400">
              <span>
                {c.entryCount} {t("community.entries")}
              </span>
              <span>
                {t("community.endsAt")} {localDate(c.endsAt)}
              </span>
            </span>
            {c.prizeDescription && <span className="mt-2 block text-sm text-amber-300">{`🏆 ${c.prizeDescription}`}</span>}
          </button>
        </li>
      ))}
    </ul>
  );
}

export function Announcements({ announcements }: { announcements: MemberView["announcements"] }) {
  const { t } = useTranslation();
  if (announcements.length === 0) return <Empty icon={<Megaphone className="h-8 w-8 text-neutral-600" aria-hidden />} text={t("community.noAnnouncements")} />;
  return (
    <ul className="flex flex-col gap-3">
      {announcements.map((a, index) => (
        <li key={`${a.id}-${index}`} className="rounded-lg border border-neutral-800 bg-neutral-900 p-4">
          <div className="flex items-start justify-between gap-3">
            <h2 className="font-medium text-white">{a.title}</h2>
            {a.isPinned && (
              <span className="shrink-0 rounded bg-blue-500/15 px-1.5 py-0.5 text-[10px] font-semibold tracking-wide text-blue-300">
                {t("community.pinned")}
              </span>
            )}
          </div>
          <p className="mt-1 whitespace-pre-line text-sm text-neutral-300">{a.content}</p>
          <p className="mt-2 text-xs text-neutral-400">{localDate(a.createdAt)}</p>
        </li>
      ))}
    </ul>
  );
}
