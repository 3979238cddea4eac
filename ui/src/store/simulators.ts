// The session store's simulator names and how the screens show them.

import type * as Store from "../../generated/store";

export const STORE_SIMULATORS = [
  "iRacing",
  "leMansUltimate",
  "acc",
  "assettoCorsa",
  "rFactor2",
  "automobilista2",
  "dirtRally2",
  "raceRoom",
  "beamNG",
  "ets2",
  "ats",
  "unknown",
] as const satisfies readonly Store.Simulator[];

/** The store's own names: every one has its display name below. */
export type Simulator = Store.Simulator;

const DISPLAY_NAMES: Readonly<Record<Simulator, string>> = Object.freeze({
  iRacing: "iRacing",
  leMansUltimate: "Le Mans Ultimate",
  acc: "Assetto Corsa Competizione",
  assettoCorsa: "Assetto Corsa",
  rFactor2: "rFactor 2",
  automobilista2: "Automobilista 2",
  dirtRally2: "Dirt Rally 2.0",
  raceRoom: "RaceRoom",
  beamNG: "BeamNG.drive",
  ets2: "Euro Truck Simulator 2",
  ats: "American Truck Simulator",
  unknown: "Unknown",
});

export function isStoreSimulator(name: unknown): name is Simulator {
  return typeof name === "string" && Object.hasOwn(DISPLAY_NAMES, name);
}

/** The display name of a store simulator name; a name outside the store's list gives nothing. */
export function simulatorDisplayName(name: string): string | undefined {
  return isStoreSimulator(name) ? DISPLAY_NAMES[name] : undefined;
}
