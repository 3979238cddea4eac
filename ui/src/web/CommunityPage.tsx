// The community page: join communities by invite code, pick one of those joined, see who is
// online, its competitions with their leaderboards and its announcements, and leave it. Every
// text that comes from the web service is drawn as text.

import { ArrowLeft, ChevronRight, Megaphone, Plus, Trophy, Users } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../components";
import { formatLapTime } from "../store/format";
import { fetchLeaderboard, fetchMemberView, joinCommunity, WebServiceUnreachable, type LeaderboardEntry, type MemberView } from "./client";
import {
  addCommunity,
  getActiveCommunityId,
  getCommunities,
  joinPublicCommunity,
  leaveCommunity,
  setActiveCommunityId,
  type JoinedCommunity,
} from "./communities";

export interface CommunityPageProps {
  competitionEnabled?: boolean;
  publicCommunityId?: string;
  publicCommunityName?: string;
}

type View = "list" | "join" | "detail";
type Tab = "members" | "competitions" | "announcements";

/** "User-" and four random digits or upper-case letters. */
export function randomDisplayName(): string {
  let code = "";
  while (code.length < 4) code += Math.random().toString(36).slice(2).toUpperCase();
  return `User-${code.slice(0, 4)}`;
}

const PRESENCE_DOT: Record<string, string> = {
  in_sim: "bg-blue-500",
  online: "bg-green-500",
  idle: "bg-amber-500",
};

const RANK_COLOURS = ["text-yellow-400", "text-neutral-300", "text-amber-600"];

function localDate(text: string): string {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString() : text;
}

export function CommunityPage({ competitionEnabled = true, publicCommunityId, publicCommunityName }: CommunityPageProps) {
  const { t } = useTranslation();
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState<View>("list");
  const [communities, setCommunities] = useState<JoinedCommunity[]>([]);
  const [memberView, setMemberView] = useState<MemberView | null>(null);
  const [inviteCode, setInviteCode] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [joining, setJoining] = useState(false);
  const [joinError, setJoinError] = useState("");
  const [tab, setTab] = useState<Tab>("members");
  const tabButtons = useRef(new Map<Tab, HTMLButtonElement>());
  const ids = useId();
  const [competitionId, setCompetitionId] = useState<string | null>(null);
  const [leaderboard, setLeaderboard] = useState<LeaderboardEntry[]>([]);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const openCommunity = useCallback(async (communityId: string) => {
    setLoading(true);
    setMemberView(null);
    try {
      const view = await fetchMemberView(communityId);
      if (!mounted.current) return;
      setMemberView(view);
      setActiveCommunityId(communityId);
      setView("detail");
    } catch {
      // The membership stays stored: a failed request does not tell a lost connection from a
      // community the service no longer knows. The list shows it, to try again.
      if (mounted.current) setCommunities(getCommunities());
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    let cancelled = false;
    void (async () => {
      let list = getCommunities();
      if (publicCommunityId && publicCommunityName && !list.some((c) => c.communityId === publicCommunityId)) {
        await joinPublicCommunity(publicCommunityId, randomDisplayName());
        list = getCommunities();
      }
      if (cancelled) return;
      setCommunities(list);
      if (list.length === 1) return openCommunity(list[0].communityId);
      const active = getActiveCommunityId();
      if (list.length > 1 && list.some((c) => c.communityId === active)) return openCommunity(active!);
      if (list.length === 0) setView("join");
      setLoading(false);
    })();
    return () => {
      cancelled = true;
    };
  }, [publicCommunityId, publicCommunityName, openCommunity]);

  const showListOrJoin = () => {
    const list = getCommunities();
    setCommunities(list);
    setView(list.length > 0 ? "list" : "join");
  };

  const goBack = () => {
    setMemberView(null);
    setCompetitionId(null);
    setTab("members");
    showListOrJoin();
  };

  const join = async () => {
    const code = inviteCode.trim();
    const name = displayName.trim();
    if (!code || !name) return;
    setJoining(true);
    setJoinError("");
    try {
      const reply = await joinCommunity(code, name);
      addCommunity({ communityId: reply.community.id, communityName: reply.community.name, displayName: name });
      if (!mounted.current) return;
      setCommunities(getCommunities());
      setInviteCode("");
      setDisplayName("");
      await openCommunity(reply.community.id);
    } catch (error) {
      // The service's own refusal is shown as it says it; an unreachable service gets the page's text.
      const message = error instanceof Error && !(error instanceof WebServiceUnreachable) ? error.message : "";
      if (mounted.current) setJoinError(message || t("community.joinFailed"));
    } finally {
      if (mounted.current) setJoining(false);
    }
  };

  const leave = async () => {
    if (!memberView) return;
    try {
      await leaveCommunity(memberView.community.id);
    } catch {
      return; // still joined, still shown
    }
    if (!mounted.current) return;
    goBack();
  };

  const openLeaderboard = async (id: string) => {
    try {
      const entries = await fetchLeaderboard(id);
      if (!mounted.current) return;
      setLeaderboard(entries);
      setCompetitionId(id);
    } catch {
      // The competitions stay shown.
    }
  };

  if (loading) {
    return (
      <div className="flex h-full min-h-[50vh] items-center justify-center" aria-busy="true">
        <Spinner size="lg" label={t("common.loading")} />
      </div>
    );
  }

  if (view === "join") {
    const blank = !inviteCode.trim() || !displayName.trim();
    return (
      <div className="mx-auto w-full max-w-md p-6" data-testid="community-join">
        {communities.length > 0 && <BackLink onClick={goBack}>{t("community.back")}</BackLink>}
        <div className="mt-4 flex flex-col items-center text-center">
          <span className="mb-3 flex h-14 w-14 items-center justify-center rounded-full bg-blue-500/15 text-blue-400">
            <Users className="h-7 w-7" aria-hidden />
          </span>
          <h1 className="text-xl font-semibold text-white">{t("community.joinTitle")}</h1>
          <p className="mt-1 text-sm text-neutral-400">{t("community.joinDescription")}</p>
        </div>
        <form
          className="mt-6 flex flex-col gap-3"
          onSubmit={(event) => {
            event.preventDefault();
            void join();
          }}
        >
          <Field
            id="community-display-name"
            label={t("community.displayName")}
            value={displayName}
            onChange={setDisplayName}
            autoComplete="nickname"
          />
          <Field
            id="community-invite-code"
            label={t("community.inviteCodePlaceholder")}
            value={inviteCode}
            onChange={(text) => setInviteCode(text.toUpperCase())}
            autoComplete="off"
            className="font-mono uppercase tracking-wider"
          />
          {joinError && (
            <p role="alert" className="text-sm text-red-400">
              {joinError}
            </p>
          )}
          <button
            type="submit"
            disabled={blank || joining}
            className="inline-flex items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2.5 text-sm font-medium text-white transition-colors hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {joining ? <Spinner size="sm" tone="white" /> : <Plus className="h-4 w-4" aria-hidden />}
            {t("community.join")}
          </button>
        </form>
      </div>
    );
  }

  if (view === "list") {
    return (
      <div className="mx-auto w-full max-w-2xl p-6" data-testid="community-list">
        <div className="flex items-center justify-between gap-4">
          <div>
            <h1 className="text-xl font-semibold text-white">{t("community.title")}</h1>
            <p className="text-sm text-neutral-400">
              {communities.length} {communities.length === 1 ? "community" : "communities"}
            </p>
          </div>
          <button
            type="button"
            onClick={() => setView("join")}
            className="inline-flex items-center gap-2 rounded-lg bg-blue-600 px-3 py-2 text-sm font-medium text-white hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
          >
            <Plus className="h-4 w-4" aria-hidden />
            {t("community.join")}
          </button>
        </div>
        <ul className="mt-4 flex flex-col gap-2">
          {communities.map((c) => (
            <li key={c.communityId}>
              <button
                type="button"
                onClick={() => void openCommunity(c.communityId)}
                className="flex w-full items-center justify-between gap-3 rounded-lg border border-neutral-800 bg-neutral-900 px-4 py-3 text-left hover:border-neutral-700 hover:bg-neutral-800 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
              >
                <span className="min-w-0">
                  <span className="block truncate font-medium text-white">{c.communityName}</span>
                  <span className="block truncate text-xs text-neutral-400">{c.displayName}</span>
                </span>
                <ChevronRight className="h-4 w-4 shrink-0 text-neutral-400" aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      </div>
    );
  }

  if (competitionId !== null) {
    const title = memberView?.activeCompetitions.find((c) => c.id === competitionId)?.title ?? "Leaderboard";
    return (
      <div className="mx-auto w-full max-w-2xl p-6" data-testid="community-leaderboard">
        <button
          type="button"
          onClick={() => setCompetitionId(null)}
          className="rounded text-sm text-neutral-400 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
        >
          {"← "}
          {t("community.back")}
        </button>
        <h1 className="mt-3 text-xl font-semibold text-white">{title}</h1>
        {leaderboard.length === 0 ? (
          <p className="mt-6 text-center text-sm text-neutral-400">{t("community.noEntries")}</p>
        ) : (
          <ol className="mt-4 divide-y divide-neutral-800 rounded-lg border border-neutral-800 bg-neutral-900">
            {leaderboard.map((entry, index) => (
              <li key={`${entry.id}-${index}`} className="flex items-center gap-4 px-4 py-2.5 text-sm">
                <span className={`w-8 font-mono font-semibold ${RANK_COLOURS[index] ?? "text-neutral-400"}`}>
                  {entry.rank ?? index + 1}
                </span>
                <span className="min-w-0 flex-1 truncate text-white">{entry.displayName}</span>
                <span className="font-mono text-neutral-300">{entry.lapTime && entry.lapTime > 0 ? formatLapTime(entry.lapTime) : "—"}</span>
              </li>
            ))}
          </ol>
        )}
      </div>
    );
  }

  if (!memberView) return null;

  const competitions = competitionEnabled ? memberView.activeCompetitions : [];
  const tabs: { id: Tab; label: string; count: number }[] = [
    { id: "members", label: t("community.members"), count: memberView.onlineMembers.length },
    ...(competitionEnabled
      ? [{ id: "competitions" as const, label: t("community.competitions"), count: competitions.length }]
      : []),
    { id: "announcements", label: t("community.announcements"), count: memberView.announcements.length },
  ];
  const shownTab = tabs.some((x) => x.id === tab) ? tab : "members";

  // One tab stop for the row: the arrow keys (round the row), Home and End choose and focus a tab.
  const moveTab = (event: ReactKeyboardEvent) => {
    const at = tabs.findIndex((x) => x.id === shownTab);
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length].id;
    setTab(next);
    tabButtons.current.get(next)?.focus();
  };

  return (
    <div className="mx-auto w-full max-w-2xl p-6" data-testid="community-detail">
      <header className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 items-start gap-2">
          {communities.length > 1 && (
            <button
              type="button"
              onClick={goBack}
              aria-label={t("community.back")}
              className="mt-0.5 rounded-lg p-1 text-neutral-400 hover:bg-neutral-800 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
            >
              <ArrowLeft className="h-5 w-5" aria-hidden />
            </button>
          )}
          <div className="min-w-0">
            <h1 className="truncate text-xl font-semibold text-white">{memberView.community.name}</h1>
            <p className="text-sm text-neutral-400">
              {memberView.community.memberCount} {t("community.members")} · {memberView.onlineMembers.length}{" "}
              {t("community.online")}
            </p>
          </div>
        </div>
        <button
          type="button"
          onClick={() => void leave()}
          className="shrink-0 rounded-lg border border-neutral-700 px-3 py-1.5 text-sm text-neutral-300 hover:border-red-500/60 hover:text-red-300 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
        >
          {t("community.leave")}
        </button>
      </header>

      <div role="tablist" aria-label={memberView.community.name} className="mt-5 flex gap-1 border-b border-neutral-800">
        {tabs.map((x) => (
          <button
            key={x.id}
            ref={(element) => {
              if (element) tabButtons.current.set(x.id, element);
              else tabButtons.current.delete(x.id);
            }}
            type="button"
            role="tab"
            id={`${ids}-tab-${x.id}`}
            aria-selected={shownTab === x.id}
            aria-controls={`${ids}-panel-${x.id}`}
            tabIndex={shownTab === x.id ? 0 : -1}
            onClick={() => setTab(x.id)}
            onKeyDown={moveTab}
            className={`-mb-px inline-flex items-center gap-2 border-b-2 px-3 py-2 text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 ${
              shownTab === x.id ? "border-accent text-white" : "border-transparent text-neutral-400 hover:text-white"
            }`}
          >
            {x.label}
            {x.count > 0 && <span className="rounded-full bg-neutral-800 px-1.5 text-xs text-neutral-300">{x.count}</span>}
          </button>
        ))}
      </div>

      {/* Every tab has its panel, so that each names one that is there; only the shown one is drawn. */}
      {tabs.map((x) => (
        <div
          key={x.id}
          role="tabpanel"
          id={`${ids}-panel-${x.id}`}
          aria-labelledby={`${ids}-tab-${x.id}`}
          hidden={shownTab !== x.id}
          tabIndex={0}
          className="mt-4 rounded-lg focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
        >
          {shownTab === x.id && x.id === "members" && <Members members={memberView.onlineMembers} />}
          {shownTab === x.id && x.id === "competitions" && <Competitions competitions={competitions} onOpen={(id) => void openLeaderboard(id)} />}
          {shownTab === x.id && x.id === "announcements" && <Announcements announcements={memberView.announcements} />}
        </div>
      ))}
    </div>
  );
}

// An input whose placeholder is its label; the label stays for screen readers once text is in.
function Field({
  id,
  label,
  value,
  onChange,
  autoComplete,
  className = "",
}: {
  id: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  autoComplete: string;
  className?: string;
}) {
  return (
    <>
      <label className="sr-only" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={label}
        autoComplete={autoComplete}
        spellCheck={false}
        className={`rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-2 text-sm text-white placeholder:text-neutral-400 focus:border-blue-500 focus:outline-none focus:ring-1 focus:ring-blue-500 ${className}`}
      />
    </>
  );
}

function BackLink({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="inline-flex items-center gap-1 rounded text-sm text-neutral-400 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
    >
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {children}
    </button>
  );
}

function Empty({ icon, text }: { icon?: ReactNode; text: string }) {
  return (
    <div className="flex flex-col items-center gap-2 py-10 text-center text-sm text-neutral-400">
      {icon}
      {text}
    </div>
  );
}

function Members({ members }: { members: MemberView["onlineMembers"] }) {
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

function Competitions({ competitions, onOpen }: { competitions: MemberView["activeCompetitions"]; onOpen: (id: string) => void }) {
  const { t } = useTranslation();
  if (competitions.length === 0)
    return <Empty icon={<Trophy className="h-8 w-8 text-neutral-600" aria-hidden />} text={t("community.noCompetitions")} />;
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

function Announcements({ announcements }: { announcements: MemberView["announcements"] }) {
  const { t } = useTranslation();
  if (announcements.length === 0)
    return <Empty icon={<Megaphone className="h-8 w-8 text-neutral-600" aria-hidden />} text={t("community.noAnnouncements")} />;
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
