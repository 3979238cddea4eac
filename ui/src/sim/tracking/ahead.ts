// A tick's first calls, made ahead as one sequence. Every tick renews the lease, connects the
// bridge when that is due and reads the simulator list, the session, the telemetry, the player
// and the extras, one after the other; in the desktop window each call is a message to the
// native side and its answer one back, and each wakes WebKit's web process, which costs more
// than the calls themselves. So they go as one sequence (one message each way), in the same
// order, and the tick takes their answers as it comes to them: each of these operations' first
// call in the tick gets its answer from the sequence, a later one is made anew.

import { callInOrder, type Settled } from "../../lib/ipc";
import type { BridgeOps, StoreOps } from "./env";
import { RUN_ENDED, type TrackingRun } from "./run";

/** What the tick reads ahead: the lease's holder, and whether an auto-connect is due. */
export interface AheadPlan {
  holder: string;
  connect: boolean;
}

const READS = ["getAvailableSims", "getSession", "getTelemetry", "getPlayer", "getExtras"] as const;

/** The run's operations, with the tick's first calls answered from one sequence made now. */
export async function readAhead(run: TrackingRun, plan: AheadPlan): Promise<{ bridge: BridgeOps; store: StoreOps }> {
  if (run.ended) throw RUN_ENDED;
  const bridgeNames = [...(plan.connect ? (["autoConnect"] as const) : []), ...READS];
  const settled = await callInOrder([{ op: run.store.claimTracking, args: [plan.holder] }, ...bridgeNames.map((name) => ({ op: run.bridge[name] }))]);
  const served = (answer: Settled | undefined, live: (...args: never[]) => Promise<unknown>) => {
    let ahead = answer;
    return (...args: never[]) => {
      const first = ahead;
      ahead = undefined;
      if (!first) return live(...args);
      if (run.ended) return Promise.reject(RUN_ENDED);
      return first.ok ? Promise.resolve(first.value) : Promise.reject(first.error);
    };
  };
  const bridge = { ...run.bridge };
  bridgeNames.forEach((name, i) => Object.assign(bridge, { [name]: served(settled[i + 1], run.bridge[name]) }));
  return { bridge, store: { ...run.store, claimTracking: served(settled[0], run.store.claimTracking) as StoreOps["claimTracking"] } };
}
