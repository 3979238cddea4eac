// Assetto Corsa publishes only the sector the car is in and the time of the last sector, so the
// three sector times of a lap are put together here as the car moves through them. The other
// simulators hand their sector times over in their extras.

import type { SimExtras, SimTelemetry } from "./types";

export interface CompletedSectors {
  lapNumber: number;
  sector1?: number;
  sector2?: number;
  sector3?: number;
}

export interface SectorTracker {
  lapNumber: number | null;
  currentSector: number | null;
  sector1?: number;
  sector2?: number;
  completedLap: CompletedSectors | null;
}

export const initialSectorTracker = (): SectorTracker => ({ lapNumber: null, currentSector: null, completedLap: null });

export interface Sectors {
  sector1?: number;
  sector2?: number;
  sector3?: number;
}

/** The lap number a telemetry lap counter closes: the counter names the lap now being driven. */
export const completedLapNumber = (lap: number) => (lap > 0 ? Math.max(1, lap - 1) : 1);

const positive = (value: number | null | undefined) => (value != null && Number.isFinite(value) && value > 0 ? value : undefined);

function thirdSector(lastLapTime: number | undefined, lastSector: number | undefined, split: number | undefined, s1?: number, s2?: number) {
  if (lastSector !== undefined) return lastSector;
  if (lastLapTime !== undefined && split !== undefined && lastLapTime > split) return lastLapTime - split;
  if (lastLapTime !== undefined && s1 !== undefined && s2 !== undefined && lastLapTime > s1 + s2) return lastLapTime - s1 - s2;
  return undefined;
}

/** The tracker after one tick; it acts only on Assetto Corsa's extras, whose sectors count from 1. */
export function updateSectorTracker(tracker: SectorTracker, telemetry: SimTelemetry, extras: SimExtras | null): SectorTracker {
  if (extras?.sim !== "assettoCorsa") return tracker;
  const current = extras.currentSector;
  const sector = current != null && Number.isFinite(current) && current > 0 ? Math.floor(current) : null;
  const lastSector = positive(extras.lastSectorTime);
  const split = positive(extras.splitTime);

  if (tracker.lapNumber === null) return { ...tracker, lapNumber: telemetry.lap, currentSector: sector };

  if (telemetry.lap !== tracker.lapNumber) {
    const completedLap: CompletedSectors = {
      lapNumber: telemetry.lap > 0 ? completedLapNumber(telemetry.lap) : tracker.lapNumber,
      sector1: tracker.sector1,
      sector2: tracker.sector2,
      sector3: thirdSector(telemetry.lastLapTime ?? undefined, lastSector, split, tracker.sector1, tracker.sector2),
    };
    return { lapNumber: telemetry.lap, currentSector: sector, completedLap };
  }

  if (sector === null || sector === tracker.currentSector) return tracker;
  const next = { ...tracker, currentSector: sector };
  if (sector === 2) next.sector1 = lastSector ?? split ?? tracker.sector1;
  if (sector === 3) {
    const fromSplit = split !== undefined && tracker.sector1 !== undefined && split > tracker.sector1 ? split - tracker.sector1 : undefined;
    next.sector2 = lastSector ?? fromSplit ?? tracker.sector2;
  }
  return next;
}

/**
 * The sectors of the lap numbered `lapNumber`: Assetto Corsa's tracked ones when they belong to
 * that lap (then taken out of the tracker), else the extras' own sector times.
 */
export function chooseSectors(tracker: SectorTracker, lapNumber: number, extras: SimExtras | null): { sectors: Sectors; tracker: SectorTracker } {
  if (extras?.sim === "assettoCorsa" && tracker.completedLap?.lapNumber === lapNumber) {
    const { sector1, sector2, sector3 } = tracker.completedLap;
    return { sectors: { sector1, sector2, sector3 }, tracker: { ...tracker, completedLap: null } };
  }
  // Of the extras, only rFactor 2's carry sector times.
  const handedOver = extras?.sim === "rFactor2" ? extras : null;
  return {
    sectors: {
      sector1: handedOver?.sector1Time ?? undefined,
      sector2: handedOver?.sector2Time ?? undefined,
      sector3: handedOver?.sector3Time ?? undefined,
    },
    tracker,
  };
}
