// Connecting the bridge to a running simulator by itself: while none is connected, at once and
// then at most every few seconds, showing what the bridge found.

import type { Simulator } from "../../store/types";
import { bridgeFailureText, isPermissionError, toStoreSimulator } from "../bridge";
import type { BridgeOps } from "./env";
import type { Outputs } from "./outputs";
import { throwIfRunEnded } from "./run";

export const AUTO_CONNECT_SPACING_MS = 5000;

export class AutoConnect {
  // Kept while tracking is off: the spacing holds across a pause.
  private last: number | null = null;
  private inFlight = false;

  /** `monotonic`: a clock that never steps, so that no step of the wall clock stretches the spacing. */
  constructor(
    private readonly monotonic: () => number,
    private readonly outputs: Outputs,
  ) {}

  /** Whether a connect is due now: none connected, none under way, and the spacing has passed. */
  due(connected: Simulator | null, now = this.monotonic()): boolean {
    return !connected && !this.inFlight && (this.last === null || now - this.last >= AUTO_CONNECT_SPACING_MS);
  }

  /**
   * Asks the bridge to connect when that is due; gives the simulator connected afterwards
   * (`connected` when no connect was made or it failed).
   */
  async step(bridge: Pick<BridgeOps, "autoConnect">, connected: Simulator | null): Promise<Simulator | null> {
    const now = this.monotonic();
    if (!this.due(connected, now)) return connected;
    this.last = now;
    this.inFlight = true;
    this.outputs.mergeStatus({ state: "searching", lastError: null });
    try {
      const reply = await bridge.autoConnect();
      const simulator = toStoreSimulator(reply.simulator);
      if (reply.connected) {
        this.outputs.update({ currentSimulator: simulator });
        this.outputs.mergeStatus({ state: "connected", simulator, lastError: null });
        return simulator;
      }
      if (reply.detected) {
        this.outputs.update({ currentSimulator: simulator });
        this.outputs.mergeStatus({ state: "searching", simulator, lastError: reply.error ?? null });
      } else {
        this.outputs.mergeStatus({ state: "searching", simulator: null, lastError: null });
      }
      return null;
    } catch (error) {
      throwIfRunEnded(error);
      const text = bridgeFailureText(error);
      if (isPermissionError(text)) this.outputs.mergeStatus({ state: "error", lastError: text });
      return connected;
    } finally {
      this.inFlight = false;
    }
  }
}
