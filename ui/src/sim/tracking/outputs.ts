// What session tracking publishes: whether the player is in a simulator, which one, the session
// it records, the live status the sidebar shows and the alerts of tagged drivers. A change is
// published only when a value really changed, so the page renders only then.

import type { Simulator } from "../../store/types";
import { IDLE_SIM_STATUS, RECORDING_WORKS, type LiveSimStatus, type RecordingStatus, type TaggedDriverAlert } from "../types";

export interface TrackerOutputs {
  isInSim: boolean;
  currentSimulator: Simulator | null;
  /** The store id of the session being recorded, or null. */
  activeSessionId: string | null;
  liveStatus: LiveSimStatus;
  /** Whether the store takes what is recorded, or why not. */
  recording: RecordingStatus;
  taggedEncounterAlerts: TaggedDriverAlert[];
}

export const IDLE_OUTPUTS: TrackerOutputs = Object.freeze({
  isInSim: false,
  currentSimulator: null,
  activeSessionId: null,
  liveStatus: IDLE_SIM_STATUS,
  recording: RECORDING_WORKS,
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

  setRecording(recording: RecordingStatus) {
    const now = this.outputs.recording;
    if (recording.failing !== now.failing || recording.resumed !== now.resumed) this.update({ recording });
  }

  mergeStatus(change: Partial<LiveSimStatus>) {
    const status = this.outputs.liveStatus;
    const keys = Object.keys(change) as Array<keyof LiveSimStatus>;
    if (keys.every((k) => change[k] === status[k])) return;
    this.update({ liveStatus: { ...status, ...change } });
  }
}
