// The data hooks of the session, driver and statistics pages. Each load is numbered: a reply
// that arrives after the filter, the id or a refresh has moved on belongs to a view that no
// longer exists and is dropped, so a refresh racing a load never appends twice and a list never
// shows an older filter's rows.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CommandError } from "../lib/ipc";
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

/** Hands out load numbers; `current(n)` tells whether load `n` still belongs to the view. */
function useGenerations() {
  const [generations] = useState(() => {
    let generation = 0;
    return { next: () => ++generation, current: (n: number) => n === generation };
  });
  return generations;
}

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

const initialPage = <Row>(): PagedListState<Row> => ({ data: [], loading: false, error: null, hasMore: true, total: 0 });

type Paged = { limit?: number; offset?: number };

function usePagedList<Row, Filter extends Paged>(
  load: (filter: Filter) => Promise<Row[]>,
  fixedFailure: string,
  filter: Filter,
  { pageSize = 20, initialLoad = true }: PagedListOptions,
): PagedList<Row> {
  const [state, setState] = useState<PagedListState<Row>>(initialPage);
  const filterKey = JSON.stringify(filter);
  const inForce = useRef<Filter>(filter);
  const offset = useRef(0);
  const inFlight = useRef(false);
  const generations = useGenerations();

  const loadMore = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    const n = generations.next();
    const from = offset.current;
    setState((s) => ({ ...s, loading: true, error: null }));
    try {
      const rows = await load({ ...inForce.current, limit: pageSize, offset: from });
      if (!generations.current(n)) return;
      offset.current = from + rows.length;
      setState((s) => ({
        data: from === 0 ? rows : [...s.data, ...rows],
        total: from === 0 ? rows.length : s.total + rows.length,
        hasMore: rows.length === pageSize,
        loading: false,
        error: null,
      }));
    } catch (error) {
      if (!generations.current(n)) return;
      setState((s) => ({ ...s, loading: false, error: failureText(error, fixedFailure) }));
    } finally {
      if (generations.current(n)) inFlight.current = false;
    }
  }, [load, pageSize, fixedFailure, generations]);

  const restart = useCallback(() => {
    generations.next(); // a load still in flight now belongs to the old view
    offset.current = 0;
    inFlight.current = false;
    setState(initialPage<Row>());
    if (initialLoad) void loadMore();
  }, [initialLoad, loadMore, generations]);

  // The first use, and every filter whose JSON text differs from the one in force, starts over.
  useEffect(() => {
    inForce.current = JSON.parse(filterKey) as Filter;
    restart();
  }, [filterKey, restart]);

  return { ...state, loadMore, refresh: restart };
}

export const useSessionList = (filter: SessionFilter = {}, options: PagedListOptions = {}) =>
  usePagedList<SessionSummary, SessionFilter>(store.listSessions, "Failed to load sessions", filter, options);

export const useDriverList = (filter: DriverFilter = {}, options: PagedListOptions = {}) =>
  usePagedList<Driver, DriverFilter>(store.listDrivers, "Failed to load drivers", filter, options);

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

export function useDriverDetail(driverId: string | null | undefined): DriverDetail {
  const [driver, setDriver] = useState<Driver | null>(null);
  const [incidents, setIncidents] = useState<Incident[]>([]);
  const [loading, setLoading] = useState(driverId != null);
  const [error, setError] = useState<string | null>(null);
  const generations = useGenerations();
  const id = driverId ?? null;

  useEffect(() => {
    const n = generations.next();
    if (id === null) {
      setDriver(null);
      setIncidents([]);
      return;
    }
    setLoading(true);
    setError(null);
    Promise.all([store.getDriver(id), store.listIncidentsByDriver(id)]).then(
      ([found, list]) => {
        if (!generations.current(n)) return;
        setDriver(found);
        setIncidents(list);
        setLoading(false);
      },
      (e: unknown) => {
        if (!generations.current(n)) return;
        setError(failureText(e, "Failed to load driver"));
        setLoading(false);
      },
    );
  }, [id, generations]);

  // A reply read back after the driver id changed belongs to another driver and is dropped.
  const stillShowing = useRef(id);
  stillShowing.current = id;

  const updateTag = useCallback(
    async (tag: DriverTag, notes?: string) => {
      if (id === null) return;
      await store.updateDriverTag(id, tag, notes);
      const read = await store.getDriver(id);
      if (stillShowing.current === id) setDriver(read);
    },
    [id],
  );

  const addIncident = useCallback(
    async (sessionId: string, severity: IncidentSeverity, theirFault: boolean, details: IncidentDetails = {}) => {
      if (id === null) return;
      await store.addIncident(createIncident(sessionId, id, severity, theirFault, details));
      const list = await store.listIncidentsByDriver(id);
      if (stillShowing.current === id) setIncidents(list);
    },
    [id],
  );

  return { driver, incidents, loading, error, updateTag, addIncident };
}

// ---- one session and the statistics: one load each, again when its input changes

interface Loaded<T> {
  value: T;
  loading: boolean;
  error: string | null;
  refresh(): void;
}

/**
 * `load` runs at first use, whenever it changes (it is made from the hook's input) and on
 * `refresh`; without a `load`, the value returns to `empty` and nothing is called.
 */
function useLoaded<T>(load: (() => Promise<T>) | null, empty: T, fixedFailure: string, loadingAtFirst: boolean): Loaded<T> {
  const [value, setValue] = useState<T>(empty);
  const [loading, setLoading] = useState(loadingAtFirst);
  const [error, setError] = useState<string | null>(null);
  const generations = useGenerations();
  const emptyValue = useRef(empty);

  const refresh = useCallback(() => {
    const n = generations.next();
    if (!load) {
      setValue(emptyValue.current);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    load()
      .then((reply) => {
        if (generations.current(n)) setValue(reply);
      })
      .catch((e: unknown) => {
        if (generations.current(n)) setError(failureText(e, fixedFailure));
      })
      .finally(() => {
        if (generations.current(n)) setLoading(false);
      });
  }, [load, fixedFailure, generations]);

  useEffect(refresh, [refresh]);
  return { value, loading, error, refresh };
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
  const { value, ...state } = useLoaded(load, NO_DETAILS, "Failed to load session details", false);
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
  const { value, ...state } = useLoaded<SessionStats | null>(load, null, "Failed to load stats", true);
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
