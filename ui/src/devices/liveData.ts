// The latest polling report of each connected device, kept apart from the device state the pages
// share. A device reports up to a thousand times a second and the pipeline draws the latest one
// each frame: held at the root, every frame would draw the main shell and the whole page again.
// Only the views that show a live figure subscribe to it, each to the one value it draws, so a
// frame draws just the figures that changed.

import { createContext, createElement, useContext, useLayoutEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import type { PollData } from "../lib/types";

export type LiveDataMap = Readonly<Record<string, PollData>>;

/** The figures of a report that the pages show live (0 and inactive without a report). */
export const inputOf = (d: PollData | undefined) => d?.normalizedValue ?? 0;
export const outputOf = (d: PollData | undefined) => d?.outputValue ?? 0;
export const activeOf = (d: PollData | undefined) => d?.virtualControllerActive ?? false;

const NOTHING: LiveDataMap = Object.freeze({});

export class LiveDeviceData {
  private map: LiveDataMap;
  private readonly listeners = new Set<() => void>();

  constructor(initial: LiveDataMap = NOTHING) {
    this.map = initial;
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getSnapshot = (): LiveDataMap => this.map;

  /** Replaces the map; the subscribers hear of it when it is another one. */
  set(map: LiveDataMap) {
    if (map === this.map) return;
    this.map = map;
    this.listeners.forEach((listener) => listener());
  }
}

const LiveDataContext = createContext(new LiveDeviceData());

export function LiveDataProvider({ value, children }: { value: LiveDeviceData; children: ReactNode }) {
  return createElement(LiveDataContext.Provider, { value }, children);
}

/**
 * One value of the latest report of the device at `path` (undefined data without a path or a
 * report). `select` must return a value that stays the same (===) while what it reads does: a
 * number, a flag, or a part of the report itself; the caller draws again only when it changes.
 */
export function useLiveData<T>(path: string | undefined, select: (data: PollData | undefined) => T): T {
  const live = useContext(LiveDataContext);
  return useSyncExternalStore(live.subscribe, () => select(path === undefined ? undefined : live.getSnapshot()[path]));
}

/**
 * One value of the latest report of the device at `path`, as useLiveData selects it, drawn into
 * the page by `draw` whenever it changes, without drawing the component again: at a device's
 * frame rate React's rendering of even a small component cost the web process more than the
 * drawing. Returns the value as it stands when the component draws, which it shows until then;
 * `draw` must leave the page as a drawing of the component with that value would.
 */
export function useLiveDrawing<T>(path: string | undefined, select: (data: PollData | undefined) => T, draw: (value: T) => void): T {
  const live = useContext(LiveDataContext);
  const read = () => select(path === undefined ? undefined : live.getSnapshot()[path]);
  const value = read();
  const latest = useRef({ read, draw });
  // What the page shows, by the last drawing or the last commit.
  const shown = useRef(value);
  useLayoutEffect(() => {
    latest.current = { read, draw };
    // A report that came between this drawing and its commit.
    const now = read();
    shown.current = now;
    if (now !== value) draw(now);
  });
  useLayoutEffect(
    () =>
      live.subscribe(() => {
        const now = latest.current.read();
        if (now === shown.current) return;
        shown.current = now;
        latest.current.draw(now);
      }),
    [live],
  );
  return value;
}

/** Every device's latest report. */
export function useLiveDataMap(): LiveDataMap {
  const live = useContext(LiveDataContext);
  return useSyncExternalStore(live.subscribe, live.getSnapshot);
}
