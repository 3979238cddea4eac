/**
 * The sidebar's entries in English and the page each shows, in an order that leaves a device's
 * page first (Sessions then shows the sessions alone) and ends on the device list.
 */
export const SIDEBAR_PAGES = [
  ["Sessions", "sessions"],
  ["Community", "community"],
  ["Settings", "settings"],
  ["Devices", "home"],
] as const;
