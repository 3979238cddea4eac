// What the tray shows of the device road, and the warning every native call's failure becomes.

import * as native from "../../lib/native";

export const warn = (tag: string) => (error: unknown) => console.warn(tag, error);

export function trayConnected(product: string | null) {
  native.updateTrayStatus(true, product ? product : "Device").catch(warn("[App] Tray update failed:"));
}

export function trayDisconnected() {
  native.updateTrayStatus(false).catch(warn("[App] Tray update failed:"));
}
