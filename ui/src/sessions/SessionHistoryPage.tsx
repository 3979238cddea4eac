// The driving sessions in the store, newest first, 20 at a time: filtered by simulator, period
// and view, opened one at a time into their detail, archived, restored and deleted.

import { Clock } from "lucide-react";
import type { VirtualItem } from "@tanstack/react-virtual";
import { useCallback, useRef, useState } from "react";
import { ConfirmDialog } from "../components";
import { count } from "../lib/count";
import { useSessionActions, useSessionList, failureText } from "../store/hooks";
import type { SessionSummary, Simulator } from "../store/types";
import { PERIOD_OPTIONS, SIMULATOR_FILTER_OPTIONS, VIEW_OPTIONS, sessionListFilter, type Period, type SessionView } from "./filters";
import { formatDuration, sessionDurationMs } from "./format";
import { CenteredSpinner, EmptyState, FailureLine, FOCUS, LoadMoreButton, PageHeader, RefreshButton, SelectField, useListScroll } from "./parts";
import { SessionDetail } from "./SessionDetail";
import { SessionList } from "./SessionList";

export interface SessionHistoryPageProps {
  /** Opens another page of the shell by its id ("drivers", "performance"). */
  onNavigate: (page: string) => void;
  /** The session being recorded now: it shows as live and cannot be archived or deleted. */
  activeSessionId?: string | null;
}

// The drop-down's values: "" stands for all simulators.
const SIMULATOR_CHOICES = SIMULATOR_FILTER_OPTIONS.map((o) => ({ value: o.value ?? ("" as const), label: o.label }));

type Question = { kind: "archive" | "delete"; id: string };

const QUESTIONS = {
  archive: {
    title: "Archive session",
    text: "Archive this session? It will be hidden from the main history but still count in stats.",
    confirm: "Archive",
  },
  delete: {
    title: "Delete session",
    text: "Permanently delete this archived session and all stored laps/results?",
    confirm: "Delete",
  },
} as const;

export function SessionHistoryPage({ onNavigate, activeSessionId = null }: SessionHistoryPageProps) {
  const [simulator, setSimulator] = useState<Simulator | null>(null);
  const [period, setPeriod] = useState<Period>("all");
  const [view, setView] = useState<SessionView>("active");
  const [open, setOpen] = useState<SessionSummary | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const list = useSessionList(sessionListFilter({ simulator, period, view }));
  const actions = useSessionActions();
  const now = Date.now();

  const scroll = useListScroll(open !== null);
  // The cards' sizes outlive the list while a detail replaces it.
  const measured = useRef<VirtualItem[]>([]);

  const { remember } = scroll;
  const openSession = useCallback(
    (session: SessionSummary) => {
      remember();
      setOpen(session);
    },
    [remember],
  );

  const choose = (change: () => void) => {
    setFailure(null);
    change();
  };

  // The cards' actions keep their identity from one drawing to the next, so a card whose
  // session did not change is not drawn again.
  const { refresh } = list;
  /** Runs an action; on success the detail of that session closes and the list starts over. */
  const carryOut = useCallback(
    async (id: string, action: (id: string) => Promise<void>, fixed: string) => {
      setFailure(null);
      try {
        await action(id);
      } catch (error) {
        setFailure(failureText(error, fixed));
        return;
      }
      setOpen((shown) => (shown?.id === id ? null : shown));
      refresh();
    },
    [refresh],
  );
  const askArchive = useCallback((id: string) => setQuestion({ kind: "archive", id }), []);
  const askDelete = useCallback((id: string) => setQuestion({ kind: "delete", id }), []);
  const { unarchiveSession } = actions;
  const restore = useCallback((id: string) => void carryOut(id, unarchiveSession, "Failed to restore session"), [carryOut, unarchiveSession]);

  const answer = async () => {
    if (!question) return;
    const { kind, id } = question;
    if (kind === "archive") await carryOut(id, actions.archiveSession, "Failed to archive session");
    else await carryOut(id, actions.deleteSession, "Failed to delete session");
    setQuestion(null);
  };

  const laps = list.data.reduce((sum, s) => sum + s.lapCount, 0);
  const driven = list.data.reduce((sum, s) => sum + sessionDurationMs(s, now), 0);
  const line = `${count(list.data.length, `${view === "active" ? "visible" : "archived"} session`)} • ${count(laps, "lap")} • ${formatDuration(driven)}`;
  const asked = question ? QUESTIONS[question.kind] : null;

  return (
    <div ref={scroll.root} className="min-h-full bg-background">
      <PageHeader title="Session History" line={line} actions={!open && <RefreshButton loading={list.loading} onClick={() => choose(list.refresh)} />}>
        {!open && (
          <div className="mt-4 flex flex-wrap items-center gap-3">
            <SelectField
              label="Simulator"
              value={simulator ?? ""}
              options={SIMULATOR_CHOICES}
              onChange={(value) => choose(() => setSimulator(value === "" ? null : value))}
            />
            <ButtonGroup label="Period" options={PERIOD_OPTIONS} value={period} onChange={(p) => choose(() => setPeriod(p))} />
            <ButtonGroup label="View" options={VIEW_OPTIONS} value={view} onChange={(v) => choose(() => setView(v))} />
          </div>
        )}
      </PageHeader>

      <div className="mx-auto max-w-5xl px-6 py-5">
        {failure && <FailureLine text={failure} />}
        {open ? (
          <SessionDetail
            key={open.id}
            session={open}
            activeSessionId={activeSessionId}
            now={now}
            onBack={() => choose(() => setOpen(null))}
            onNavigate={onNavigate}
            onArchive={() => askArchive(open.id)}
            onRestore={() => restore(open.id)}
            onDelete={() => askDelete(open.id)}
          />
        ) : list.data.length === 0 ? (
          list.loading ? (
            <CenteredSpinner label="Loading sessions" />
          ) : (
            <EmptyState icon={Clock} title="No sessions yet" text="Sessions will appear here as you drive" />
          )
        ) : (
          <div className="space-y-3">
            <SessionList
              sessions={list.data}
              measured={measured}
              activeSessionId={activeSessionId}
              now={now}
              onOpen={openSession}
              onArchive={askArchive}
              onRestore={restore}
              onDelete={askDelete}
            />
            {list.hasMore && <LoadMoreButton label="Load more sessions" loading={list.loading} onClick={() => void list.loadMore()} />}
          </div>
        )}
      </div>

      <ConfirmDialog
        open={asked !== null}
        title={asked?.title}
        message={asked?.text}
        confirmLabel={asked?.confirm ?? ""}
        cancelLabel="Cancel"
        destructive={question?.kind === "delete"}
        busy={actions.loading}
        onConfirm={() => void answer()}
        onCancel={() => setQuestion(null)}
      />
    </div>
  );
}

function ButtonGroup<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: ReadonlyArray<{ value: T; label: string }>;
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" aria-label={label} className="inline-flex rounded-lg border border-neutral-800 bg-neutral-900 p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={`rounded-md px-3 py-1 text-sm transition-colors ${FOCUS} ${o.value === value ? "bg-blue-600 text-white" : "text-neutral-400 hover:bg-neutral-800 hover:text-white"}`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
