// Damaged records in web storage: each of these once left the window black after every reload.
// The page reads each record field by field, drops what it cannot read with a log line, and
// shows the main shell with the rest.

import { expect, test } from "./fixtures";
import { offline } from "./offline";
import { PAST_FIRST_SCREENS, seedStorage } from "./storage";
import { defaultPreferences, STORAGE_KEYS } from "../../ui/src/lib/storage";

const good = { id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" };
const preferences = { ...defaultPreferences, ...PAST_FIRST_SCREENS };

const DAMAGED: { name: string; record: unknown; shown: string[] }[] = [
  { name: "devices [null]", record: { version: 3, preferences, devices: [null], profiles: [] }, shown: [] },
  { name: "devices [good, null]", record: { version: 3, preferences, devices: [good, null], profiles: [] }, shown: ["Handbrake HB1"] },
  { name: "a version-2 record with devices [null]", record: { version: 2, preferences, devices: [null], profiles: [] }, shown: [] },
  {
    name: "profiles [null] with a device naming a profileId",
    record: { version: 3, preferences, devices: [{ ...good, profileId: "profile_1_abcdefghi" }], profiles: [null] },
    shown: ["Handbrake HB1"],
  },
  {
    name: "a device whose name is an object",
    record: {
      version: 3,
      preferences,
      devices: [
        { ...good, name: { text: "HB" } },
        { ...good, id: "2", name: "Pedals" },
      ],
      profiles: [],
    },
    shown: ["Pedals"],
  },
  {
    name: "tester mode with a device whose productId is null",
    record: { version: 3, preferences: { ...preferences, testerMode: true }, devices: [{ ...good, productId: null }], profiles: [] },
    shown: [],
  },
];

for (const { name, record, shown } of DAMAGED) {
  test(`${name}: the main shell shows the readable devices`, async ({ page, program }) => {
    await offline(page);
    const failures: string[] = [];
    page.on("pageerror", (error) => failures.push(error.message));
    const dropped: string[] = [];
    page.on("console", (message) => {
      if (message.text().startsWith("[Storage] Dropped")) dropped.push(message.text());
    });
    await seedStorage(page, { items: { [STORAGE_KEYS.data]: record } });
    await page.goto(program.url);
    // Twice: the first load of a damaged record and the reload after it both draw.
    for (const load of ["first load", "reload"]) {
      await expect(page.getByTestId("page"), load).toHaveAttribute("data-page", "home");
      const cards = page.getByTestId("device-card");
      await expect(cards, load).toHaveCount(shown.length);
      for (const device of shown) await expect(page.getByRole("button", { name: device, exact: true }), load).toBeVisible();
      if (load === "first load") await page.reload();
    }
    expect(dropped.length).toBeGreaterThan(0);
    expect(failures).toEqual([]);
  });
}
