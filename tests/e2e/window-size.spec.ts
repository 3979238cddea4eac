// The screens at the program's own window size (800 x 700), where the sidebar leaves the page
// 544 px: every figure and label stays inside its box, and names stay whole and readable.

import type { Locator, Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { LANGUAGES } from "../../ui/src/i18n/languages";
import { offline } from "./offline";
import { seedStorage } from "./storage";

test.use({ viewport: { width: 800, height: 700 } });

/** What each element of `boxes` draws beyond its own box, in pixels (0 when its text fits). */
const overflows = (boxes: Locator) =>
  boxes.evaluateAll((els) => els.map((el) => ({ text: el.textContent, beyond: Math.max(0, el.scrollWidth - el.clientWidth) })).filter((o) => o.beyond > 0));

/** The lines each text of `els` is drawn on, and how far the text stands from its element's border. */
const drawnLines = (els: Locator) =>
  els.evaluateAll((buttons) =>
    buttons.map((button) => {
      const box = button.getBoundingClientRect();
      const text = [...button.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "")!;
      const range = document.createRange();
      range.selectNodeContents(text);
      const rects = [...range.getClientRects()];
      return {
        label: text.textContent,
        lines: new Set(rects.map((r) => Math.round(r.top))).size,
        // From the text's right end to the button's right border.
        room: Math.round(box.right - Math.max(...rects.map((r) => r.right))),
      };
    }),
  );

const nav = (page: Page, name: string) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });

test("a session's detail: every figure and its label fit their tile, and the track's name wraps whole", async ({ page, program }, testInfo) => {
  const trackName = "Spa-Francorchamps - Grand Prix";
  await program.call("plugin:session-store|session_start", {
    session: {
      id: "spa",
      simulator: "iRacing",
      trackName,
      carName: "Mazda MX-5 Cup",
      sessionType: "race",
      startedAt: "2026-12-16T20:58:00.000Z",
      source: "vantorel",
    },
  });
  for (const [n, lapTime] of [
    [1, 95.25],
    [2, 94.5],
  ])
    await program.call("plugin:session-store|session_add_lap", {
      lap: { id: `lap-${n}`, sessionId: "spa", lapNumber: n, lapTime, isValid: true, pitted: false },
    });
  await program.call("plugin:session-store|session_end", { sessionId: "spa", endedAt: "2026-12-16T21:01:10.000Z" });
  for (const [id, name] of [
    ["anna", "Anna Kowalski"],
    ["bert", "Bert Lang"],
  ])
    await program.call("plugin:session-store|driver_upsert", {
      driver: {
        id,
        name,
        simulator: "iRacing",
        tag: "unknown",
        racesTogether: 0,
        incidentCount: 0,
        firstSeen: "2026-12-16T20:58:00.000Z",
        lastSeen: "2026-12-16T20:58:00.000Z",
      },
    });
  await program.call("plugin:session-store|session_add_drivers", {
    sessionDrivers: [
      { id: "sd-1", sessionId: "spa", driverId: "anna", driverName: "Anna Kowalski", startPosition: 2 },
      { id: "sd-2", sessionId: "spa", driverId: "bert", driverName: "Bert Lang", startPosition: 1 },
    ],
  });
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await nav(page, "Sessions").click();
  await page.getByTestId("session-card").getByRole("button", { name: /^Spa/ }).click();
  const figures = page.getByTestId("session-figures");
  // The laps are loaded: the average is there.
  await expect(figures).toContainText("1:34.875");
  await expect(figures).toContainText("1:34.500");
  await expect(figures).toContainText("Classified Drivers");
  const title = page.getByRole("heading", { name: trackName });

  for (const width of [800, 1024, 1280]) {
    await page.setViewportSize({ width, height: 700 });
    expect(await overflows(figures.locator("p")), `${width} px`).toEqual([]);
    // Each tile's text inside the tile.
    expect(await overflows(figures.locator(":scope > *")), `${width} px`).toEqual([]);
    expect(await overflows(title), `${width} px`).toEqual([]);
    expect(await title.evaluate((el) => getComputedStyle(el).textOverflow), `${width} px`).not.toBe("ellipsis");
    expect((await title.boundingBox())!.width, `${width} px`).toBeGreaterThan(200);
    if (width === 800) await page.screenshot({ path: testInfo.outputPath("session-detail-800-en.png") });
  }
});

test.describe("the device page's response-curve buttons", () => {
  for (const language of ["en", "de", "ja"]) {
    test(`each label fits its button on one line, with the button's padding around it (${language})`, async ({ page, program }, testInfo) => {
      await offline(page);
      await seedStorage(page, {
        preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, language },
        devices: [{ id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" }],
      });
      await page.goto(program.url);
      await page.getByTestId("device-card").getByRole("button", { name: "Handbrake HB1" }).click();
      const buttons = page.getByRole("group", { name: "Response Curve" }).getByRole("button");
      await expect(buttons).toHaveCount(4);
      await buttons.first().scrollIntoViewIfNeeded();
      const drawn = await drawnLines(buttons);
      expect(drawn.map((d) => d.label)).toEqual(["Linear", "Exponential", "Logarithmic", "S-Curve"]);
      for (const d of drawn) {
        expect(d.lines, d.label!).toBe(1);
        // The button's own padding (12 px) and its border.
        expect(d.room, d.label!).toBeGreaterThanOrEqual(13);
      }
      await page.screenshot({ path: testInfo.outputPath(`device-curve-buttons-${language}.png`) });
    });
  }
});

test("a saved device's card keeps its name's words whole and its type unclipped, in English and German", async ({ page, program }, testInfo) => {
  await offline(page);
  await seedStorage(page, {
    devices: [{ id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" }],
  });
  await page.goto(program.url);
  for (const language of ["English", "Deutsch"]) {
    if (language !== "English") {
      await nav(page, "Settings").click();
      await page.getByRole("button", { name: new RegExp(language) }).click();
      await nav(page, "Geräte").click();
    }
    const card = page.getByTestId("device-card");
    await expect(card).toBeVisible();
    const name = card.getByRole("heading", { name: "Handbrake HB1" });
    // A word split over two lines draws as two boxes.
    const brokenWords = await name.evaluate((el) => {
      const text = el.firstChild!;
      const broken: string[] = [];
      for (const match of text.textContent!.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, match.index!);
        range.setEnd(text, match.index! + match[0].length);
        if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) broken.push(match[0]);
      }
      return broken;
    });
    expect(brokenWords, language).toEqual([]);
    expect(await overflows(card.locator("p")), language).toEqual([]);
    await page.screenshot({ path: testInfo.outputPath(`devices-800-${language}.png`) });
  }
});

test("the sidebar's status chips keep their whole text in every language", async ({ page, program }, testInfo) => {
  await offline(page);
  const device = { id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" };
  await seedStorage(page);
  await page.goto(program.url);
  // Without a device ("none configured"), then with one that is not connected ("none connected").
  for (const devices of [[], [device]]) {
    for (const { code } of LANGUAGES) {
      await page.evaluate(
        ([language, saved]) => {
          const data = JSON.parse(localStorage.getItem("vantorel-data")!);
          data.preferences.language = language;
          data.devices = saved;
          localStorage.setItem("vantorel-data", JSON.stringify(data));
        },
        [code, devices] as const,
      );
      await page.reload();
      await expect(page.getByTestId("device-card")).toHaveCount(devices.length);
      for (const chip of ["device-status", "sim-status"]) {
        const texts = page.getByTestId(chip).locator("span:not([aria-hidden]), div");
        expect(await overflows(texts), `${chip}, ${code}`).toEqual([]);
      }
      if (devices.length > 0 && (code === "ja" || code === "id")) await page.screenshot({ path: testInfo.outputPath(`devices-800-${code}.png`) });
    }
  }
});
