// The data hooks of the session, driver and statistics pages, over the page's query client.
// Each view is one query, keyed by what it shows: a reply that arrives after the filter, the id
// or a refresh has moved on belongs to a view that no longer exists and is dropped with it, so a
// refresh racing a load never appends twice and a list never shows an older filter's rows.

import { hashKey, skipToken, useInfiniteQuery, useQuery, type QueryKey } from "@tanstack/react-query";
import { useCallback, useMemo, useState } from "react";
import { CommandError } from "../lib/ipc";
import { queries } from "../lib/queries";
import * as store from "./client";
import { createIncident, type IncidentDetails } from "./records";
import type {
  Driver,
  DriverFilter,
  DriverTag,
  Incident,
  IncidentSeverity,
  LapRecord,
  SessionDriver,
  SessionFilter,
  SessionStats,
  SessionSummary,
} from "./types";

/** A store failure shows the hook's fixed text; a failure of the page's own code keeps its message. */
export function failureText(error: unknown, fixed: string): string {
  return error instanceof Error && !(error instanceof CommandError) ? error.message : fixed;
}

/** What a view shows of its query's failure: nothing while it loads again. */
const shownFailure = (query: { isFetching: boolean; error: unknown }, fixed: string) =>
  query.isFetching || query.error === null ? null : failureText(query.error, fixed);

// ---- paged lists

export interface PagedListState<Row> {
  /** The rows loaded so far. */
  data: Row[];
  loading: boolean;
  error: string | null;
  hasMore: boolean;
  /** The number of rows loaded so far, not the number the store holds. */
  total: number;
}

export interface PagedList<Row> extends PagedListState<Row> {
  /** Loads the next page; does nothing while a load is in flight. */
  loadMore(): Promise<void>;
  /** Drops the rows and loads the first page again. */
  refresh(): void;
}

export interface PagedListOptions {
  /** Rows per page; 20 by default. */
  pageSize?: number;
  /** Whether the first page loads by itself; true by default. */
  initialLoad?: boolean;
}

type Paged = { limit?: number | null; offset?: number | null };

const NO_ROWS: never[] = [];

/**
 * A list loaded a page at a time, from offset 0 on. The filter is part of the query's key, so
 * every filter whose JSON text differs from the one in force starts over.
 */
function usePagedList<Row, Filter extends Paged>(
  name: string,
  load: (filter: Filter) => Promise<Row[]>,
  fixedFailure: string,
  filter: Filter,
  { pageSize = 20, initialLoad = true }: PagedListOptions,
): PagedList<Row> {
  // The filter in force is the one of the key, read back from its JSON text.
  const key = hashKey([name, filter, pageSize]);
  const queryKey = useMemo(() => JSON.parse(key) as [string, Filter, number], [key]);
  const query = useInfiniteQuery(
    {
      queryKey,
      queryFn: ({ pageParam, queryKey: [, inForce] }) => load({ ...inForce, limit: pageSize, offset: pageParam }),
      initialPageParam: 0,
      // The next page starts after the rows loaded, whether the last page came back full or not.
      getNextPageParam: (_last, pages) => pages.reduce((rows, page) => rows + page.length, 0),
      enabled: initialLoad,
    },
    queries,
  );

  const pages = query.data?.pages;
  const data = useMemo(() => pages?.flat() ?? NO_ROWS, [pages]);
  const { fetchNextPage } = query;
  const loadMore = useCallback(async () => {
    if (queries.isFetching({ queryKey, exact: true }) > 0) return;
    await fetchNextPage({ cancelRefetch: false });
  }, [queryKey, fetchNextPage]);
  // The rows go and, unless the list waits to be asked, the first page loads again; a load still
  // in flight is cancelled and its reply dropped.
  const refresh = useCallback(() => void queries.resetQueries({ queryKey, exact: true }), [queryKey]);

  return {
    data,
    loading: query.isFetching,
    error: shownFailure(query, fixedFailure),
    hasMore: pages === undefined || pages.length === 0 || pages[pages.length - 1].length === pageSize,
    total: data.length,
    loadMore,
    refresh,
  };
}

export const useSessionList = (filter: SessionFilter = {}, options: PagedListOptions = {}) =>
  usePagedList<SessionSummary, SessionFilter>("sessions", store.listSessions, "Failed to load sessions", filter, options);

export const useDriverList = (filter: DriverFilter = {}, options: PagedListOptions = {}) =>
  usePagedList<Driver, DriverFilter>("drivers", store.listDrivers, "Failed to load drivers", filter, options);

// ---- one driver

export interface DriverDetail {
  driver: Driver | null;
  incidents: Incident[];
  loading: boolean;
  error: string | null;
  /** Sets the tag (and the notes when given; without them the store keeps its notes), then reads the driver back. */
  updateTag(tag: DriverTag, notes?: string): Promise<void>;
  /** Records an incident with this driver, then reads the driver's incidents back. */
  addIncident(sessionId: string, severity: IncidentSeverity, theirFault: boolean, details?: IncidentDetails): Promise<void>;
}

interface DriverShown {
  driver: Driver | null;
  incidents: Incident[];
}

const driverKey = (id: string | null) => ["driver", id] as const;
const NO_INCIDENTS: Incident[] = [];

export function useDriverDetail(driverId: string | null | undefined): DriverDetail {
  const id = driverId ?? null;
  const query = useQuery(
    {
      queryKey: driverKey(id),
      queryFn:
        id === null
          ? skipToken
          : async (): Promise<DriverShown> => {
              const [driver, incidents] = await Promise.all([store.getDriver(id), store.listIncidentsByDriver(id)]);
              return { driver, incidents };
            },
    },
    queries,
  );

  // What is read back goes to the driver it was read for: once the id has changed, that is no
  // longer the driver shown, and the query shown keeps its own.
  const readBack = useCallback(
    (change: (shown: DriverShown) => DriverShown) => {
      if (id !== null) queries.setQueryData<DriverShown>(driverKey(id), (shown) => shown && change(shown));
    },
    [id],
  );

  const updateTag = useCallback(
    async (tag: DriverTag, notes?: string) => {
      if (id === null) return;
      await store.updateDriverTag(id, tag, notes);
      const driver = await store.getDriver(id);
      readBack((shown) => ({ ...shown, driver }));
    },
    [id, readBack],
  );

  const addIncident = useCallback(
    async (sessionId: string, severity: IncidentSeverity, theirFault: boolean, details: IncidentDetails = {}) => {
      if (id === null) return;
      await store.addIncident(createIncident(sessionId, id, severity, theirFault, details));
      const incidents = await store.listIncidentsByDriver(id);
      readBack((shown) => ({ ...shown, incidents }));
    },
    [id, readBack],
  );

  return {
    driver: query.data?.driver ?? null,
    incidents: query.data?.incidents ?? NO_INCIDENTS,
    loading: query.isFetching,
    error: shownFailure(query, "Failed to load driver"),
    updateTag,
    addIncident,
  };
}

// ---- one session and the statistics: one load each, again when its input changes

interface Loaded<T> {
  value: T;
  loading: boolean;
  error: string | null;
  refresh(): void;
}

/**
 * `load` runs at first use, whenever its key changes and on `refresh`; without a `load`, the
 * value is `empty` and nothing is called.
 */
function useLoaded<T>(queryKey: QueryKey, load: (() => Promise<T>) | null, empty: T, fixedFailure: string): Loaded<T> {
  const query = useQuery({ queryKey, queryFn: load ?? skipToken }, queries);
  const { refetch } = query;
  const loads = load !== null;
  const refresh = useCallback(() => {
    if (loads) void refetch();
  }, [loads, refetch]);
  return { value: query.data ?? empty, loading: query.isFetching, error: shownFailure(query, fixedFailure), refresh };
}

export interface SessionDetails {
  /** In ascending lap number. */
  laps: LapRecord[];
  /** In the store's order: ascending finish position, drivers without one first. */
  drivers: SessionDriver[];
  loading: boolean;
  error: string | null;
  refresh(): void;
}

const NO_DETAILS = { laps: [] as LapRecord[], drivers: [] as SessionDriver[] };

export function useSessionDetails(sessionId: string | null | undefined): SessionDetails {
  const id = sessionId ?? null;
  const load = useMemo(
    () =>
      id === null
        ? null
        : async () => {
            const [laps, drivers] = await Promise.all([store.getLaps(id), store.getSessionDrivers(id)]);
            return { laps: [...laps].sort((a, b) => a.lapNumber - b.lapNumber), drivers };
          },
    [id],
  );
  const { value, ...state } = useLoaded(["session", id], load, NO_DETAILS, "Failed to load session details");
  return { ...value, ...state };
}

export interface SessionStatsState {
  stats: SessionStats | null;
  loading: boolean;
  error: string | null;
  refresh(): void;
}

export function useSessionStats(days = 30): SessionStatsState {
  const load = useMemo(() => () => store.getStats(days), [days]);
  const { value, ...state } = useLoaded<SessionStats | null>(["stats", days], load, null, "Failed to load stats");
  return { stats: value, ...state };
}

// ---- actions

export interface SessionActions {
  /** True while any action runs. */
  loading: boolean;
  error: string | null;
  archiveSession(sessionId: string): Promise<void>;
  unarchiveSession(sessionId: string): Promise<void>;
  deleteSession(sessionId: string): Promise<void>;
  /** Resolves with the number of sessions deleted. */
  deleteSessions(sessionIds: string[]): Promise<number>;
  /** Deletes the sessions started more than `keepDays` days ago; resolves with their number. */
  clearOldData(keepDays: number): Promise<number>;
  clearAllData(): Promise<void>;
  /** Resolves with the whole store as pretty-printed JSON text. */
  exportData(): Promise<string>;
  deleteDriver(driverId: string): Promise<void>;
}

/**
 * Every action sets the shared `error` on failure and still rejects, so the calling page can
 * react as well.
 */
export function useSessionActions(): SessionActions {
  const [running, setRunning] = useState(0);
  const [error, setError] = useState<string | null>(null);

  const [actions] = useState(() => {
    const action =
      <A extends unknown[], R>(operation: (...args: A) => Promise<R>, fixed: string) =>
      async (...args: A): Promise<R> => {
        setRunning((n) => n + 1);
        setError(null);
        try {
          return await operation(...args);
        } catch (e) {
          setError(failureText(e, fixed));
          throw e;
        } finally {
          setRunning((n) => n - 1);
        }
      };
    return {
      archiveSession: action(store.archiveSession, "Failed to archive session"),
      unarchiveSession: action(store.unarchiveSession, "Failed to restore session"),
      deleteSession: action(store.deleteSession, "Failed to delete session"),
      deleteSessions: action(store.deleteSessions, "Failed to delete sessions"),
      clearOldData: action(store.clearOldSessions, "Failed to clear old data"),
      clearAllData: action(store.clearAllSessions, "Failed to clear all data"),
      exportData: action(store.exportSessions, "Failed to export data"),
      deleteDriver: action(store.deleteDriver, "Failed to delete driver"),
    };
  });

  return { loading: running > 0, error, ...actions };
}
