// Devices of the scripted hidapi that the end-to-end tests plug into the program.

import type { HidScriptDevice } from "./program";

/** A pedal set that reports `report` every 10 ms, found by the game-device filters by its class. */
export const scriptedPedals = (report: number[]): HidScriptDevice => ({
  path: "/dev/hidraw-scripted-0",
  vendor_id: 0x1b4f,
  product_id: 0x0009,
  manufacturer: "Brellik",
  product: "Scripted Pedals",
  usage_page: 1,
  usage: 4,
  interface_number: 0,
  report,
  interval_ms: 10,
});
