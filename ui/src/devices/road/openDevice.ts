// The device the native side holds open, as the page knows it: its path and its reports on the
// polling channel, drawn as live data and counted as signs of life for the watchdog.

import { sameJson } from "../../lib/sameJson";
import type { PollData } from "../../lib/types";
import { LiveDeviceData } from "../liveData";
import { without } from "./state";

export class OpenDevice {
  /** The path of the device the native side holds open, or null. */
  path: string | null = null;
  /** The latest report per device path, outside the state: the views that show it subscribe. */
  readonly liveData = new LiveDeviceData();
  /** When (by the monotonic clock, performance.now) the current connection last reported; null before its first report. */
  lastDataTime: number | null = null;
  private undrawn: { path: string; data: PollData } | null = null; // the latest report, drawn at the next frame
  private frame: number | null = null;

  /**
   * The native side now holds `path`: its live data, if shown, stays, any other goes. The
   * watchdog judges this connection by its own messages, never by what an earlier one last sent
   * (it would declare a fresh connection lost at its first tick).
   */
  opened(path: string) {
    const kept = this.liveData.getSnapshot()[path];
    this.path = path;
    this.lastDataTime = null;
    this.liveData.set(kept ? { [path]: kept } : {});
  }

  /** No device is held any more, and none shows live data. */
  lost() {
    this.path = null;
    this.liveData.set({});
  }

  /** The live data of `path` goes. */
  forget(path: string) {
    this.liveData.set(without(this.liveData.getSnapshot(), path));
  }

  // A device reports at its own rate, from a hundred to a thousand times a second, and each new
  // map redraws the live figures that changed, which no screen can show faster than it draws
  // frames. So each report counts as a sign of life at once, and the latest one is drawn
  // at the next frame (none while the window is hidden), unless it equals the one shown: a device
  // at rest keeps sending the same report.
  readonly handlePollData = (data: PollData) => {
    this.lastDataTime = performance.now();
    const path = this.path;
    if (path === null) return;
    this.undrawn = { path, data };
    this.frame ??= requestAnimationFrame(this.drawPollData);
  };

  private readonly drawPollData = () => {
    this.frame = null;
    const report = this.undrawn;
    this.undrawn = null;
    // A report of a device let go of since then is not drawn.
    const shown = this.liveData.getSnapshot();
    if (report && report.path === this.path && !sameJson(report.data, shown[report.path])) {
      this.liveData.set({ ...shown, [report.path]: report.data });
    }
  };

  /** The frame asked for is not drawn. */
  stopDrawing() {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}
