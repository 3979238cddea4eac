// What session tracking publishes: whether the player is in a simulator, which one, the session
// it records, the live status the sidebar shows and the alerts of tagged drivers. A change is
// published only when a value really changed, so the page renders only then.

import type { Simulator } from "../../store/types";
import { IDLE_SIM_STATUS, type LiveSimStatus, type TaggedDriverAlert } from "../types";

export interface TrackerOutputs {
  isInSim: boolean;
  currentSimulator: Simulator | null;
  /** The store id of the session being recorded, or null. */
  activeSessionId: string | null;
  liveStatus: LiveSimStatus;
  taggedEncounterAlerts: TaggedDriverAlert[];
}

export const IDLE_OUTPUTS: TrackerOutputs = Object.freeze({
  isInSim: false,
  currentSimulator: null,
  activeSessionId: null,
  liveStatus: IDLE_SIM_STATUS,
  taggedEncounterAlerts: [],
});

export class Outputs {
  private outputs: TrackerOutputs = IDLE_OUTPUTS;

  constructor(private readonly publish: (outputs: TrackerOutputs) => void) {}

  get current(): TrackerOutputs {
    return this.outputs;
  }

  update(change: Partial<TrackerOutputs>) {
    const next = { ...this.outputs, ...change };
    const keys = Object.keys(change) as Array<keyof TrackerOutputs>;
    if (keys.every((k) => next[k] === this.outputs[k])) return;
    this.outputs = next;
    this.publish(next);
  }

  mergeStatus(change: Partial<LiveSimStatus>) {
    const status = this.outputs.liveStatus;
    const keys = Object.keys(change) as Array<keyof LiveSimStatus>;
    if (keys.every((k) => change[k] === status[k])) return;
    this.update({ liveStatus: { ...status, ...change } });
  }
}
