import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../lib/ipc";
import type { DeviceInfo } from "../../lib/types";
import { Scans } from "./scans";
import { DeviceStore } from "./state";

const pedals: DeviceInfo = {
  path: "/dev/hidraw3",
  vendorId: 0x1b4f,
  productId: 0x0009,
  serialNumber: null,
  manufacturer: "SparkFun",
  product: "Pedals",
  usagePage: 1,
  usage: 4,
  interfaceNumber: 0,
};

afterEach(() => setTransport(null));

describe("a rescan", () => {
  it("changes the device state only when it finds other devices than the last one", async () => {
    let found: DeviceInfo[] = [pedals];
    setTransport({ invoke: async () => structuredClone(found), listen() {}, unlisten() {} });
    const store = new DeviceStore();
    let notified = 0;
    store.subscribe(() => notified++);
    const scans = new Scans(store);
    await scans.refresh();
    expect(store.getSnapshot().hidDevices).toEqual([pedals]);
    const first = store.getSnapshot();
    await scans.refresh();
    expect(store.getSnapshot()).toBe(first);
    found = [{ ...pedals, path: "/dev/hidraw4" }];
    await scans.refresh();
    expect(store.getSnapshot().hidDevices).toEqual(found);
    found = [];
    await scans.refresh();
    expect(store.getSnapshot().hidDevices).toEqual([]);
    expect(notified).toBe(3);
  });
});
