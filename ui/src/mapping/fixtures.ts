// Records the mapping tests build their cases from.

import type { PollData } from "../lib/types";

/** A polling message with vJoy active and nothing mapped; `patch` sets what a case needs. */
export const pollData = (patch: Partial<PollData> = {}): PollData => ({
  rawData: [],
  normalizedValue: 0,
  outputValue: 0,
  virtualControllerActive: true,
  primaryAxis: null,
  analysis: [],
  axisOutputs: [],
  buttonStates: [],
  ...patch,
});
