// The program's log while a device moves: a pedal sending at 1 kHz and never at rest, connected
// through the page in single-axis mode, for a minute. Every pass would write its summary, the
// legacy axis write and the changed report; at the default level each goes out once a second.

import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import { scriptedPedals } from "./scriptedDevices";
import { seedStorage } from "./storage";

const MOVING_FOR_MS = 60_000;
const pedal = (position: number) => ({ ...scriptedPedals([1, position, 0, 0]), interval_ms: 1 });

test.use({ programOptions: { hidScript: { devices: [pedal(0)] } } });

test("a minute of a moving 1 kHz device keeps the log small", async ({ page, program }, testInfo) => {
  test.setTimeout(MOVING_FOR_MS + scaled(90_000));
  await offline(page);
  await seedStorage(page, {
    devices: [{ id: "p1", vendorId: 0x1b4f, productId: 0x0009, name: "Scripted Pedals", lastConnected: 0, deviceType: "pedals" }],
  });
  await page.goto(program.url);
  await page.getByRole("button", { name: "Scripted Pedals" }).click();
  const detail = page.getByTestId("device-detail");
  await detail.getByRole("button", { name: "Connect" }).click();
  await expect(detail.getByTestId("connection-status")).toHaveText("Connected");
  await expect.poll(() => program.log().includes("bytes: [1, 0, 0, 0]")).toBe(true);
  program.setHidScript({ devices: [pedal(255)] });
  await expect(page.getByTestId("live-input")).toHaveText("100%");

  // The pedal sweeps its travel without pause; the device reports its position every millisecond.
  const before = program.log().length;
  const started = Date.now();
  let step = 0;
  while (Date.now() - started < MOVING_FOR_MS) {
    program.setHidScript({ devices: [pedal(20 + (step++ % 200))] });
    await new Promise((done) => setTimeout(done, 20));
  }
  const seconds = (Date.now() - started) / 1000;
  const written = program.log().slice(before);
  const bytes = Buffer.byteLength(written);
  const perLine = (prefix: string) => written.split("\n").filter((line) => line.includes(prefix)).length;
  const figure = `${bytes} bytes of log in ${seconds.toFixed(1)} s (${(bytes / seconds).toFixed(0)} bytes/s)`;
  testInfo.annotations.push({ type: "log size", description: figure });
  console.log(`log size: ${figure}`);

  // It moved all the while: the page still shows it, and each line is there, thinned.
  await expect(page.getByTestId("live-input")).not.toHaveText("");
  for (const prefix of ["vJoy: normalized=", "vJoy SetAxis: ", "DATA CHANGED! "]) {
    expect(perLine(prefix), prefix).toBeGreaterThan(0);
    expect(perLine(prefix), prefix).toBeLessThanOrEqual(Math.ceil(seconds) + 1);
  }
  // Before, the three lines of every pass came to about 27 kB a second.
  expect(bytes).toBeLessThan(150_000);
});
