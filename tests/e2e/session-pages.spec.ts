// The session history, drivers and performance pages in chromium against the real program,
// over a store file filled through the store's own commands. The browser runs in a zone east of
// UTC, so a period bound taken from the UTC date instead of the local one lists other sessions.

import type { Locator, Page, TestInfo } from "@playwright/test";
import { count } from "../../ui/src/lib/count";
import { formatDistance, formatLapTime, formatMinutes, simulatorDisplayName } from "../../ui/src/store/format";
import type { Driver, SessionStats, SessionSummary } from "../../ui/src/store/types";
import { expect, test } from "./fixtures";
import { startIRacing } from "./iracing";
import { scaled } from "./machine";
import { offline } from "./offline";
import type { Program } from "./program";
import { seedStorage } from "./storage";
import { fillStore, localClock, type Fixture } from "./storeFixture";

test.use({ timezoneId: "Europe/Berlin", viewport: { width: 1280, height: 860 } });
// Each program lists only the game processes its own test starts.
test.use({ programOptions: { ownProcessList: true } });

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

/** A store filled as the fixture says, and the page open on the main shell. */
async function open(page: Page, program: Program, language?: string): Promise<Fixture> {
  await offline(page);
  const fixture = await fillStore(program, await localClock(page));
  await seedStorage(page, { preferences: { languageChosen: true, firstRunComplete: true, authSkipped: true, ...(language ? { language } : {}) } });
  await page.goto(program.url);
  await expect(page.getByTestId("sidebar")).toBeVisible();
  return fixture;
}

const sidebarEntry = (page: Page, name: string) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });
const cards = (page: Page) => page.getByTestId("session-card");
const cardOf = (page: Page, id: string) => page.locator(`[data-testid=session-card][data-session-id="${id}"]`);
const ids = async (list: Locator, attribute: string) => list.evaluateAll((els, a) => els.map((el) => el.getAttribute(a)), attribute);
const sessionIds = (page: Page) => ids(cards(page), "data-session-id");
const listSessions = (program: Program, filter: Record<string, unknown> = {}) =>
  program.call<SessionSummary[]>("plugin:session-store|session_list", { filter });

/** Opens the session list, then a session's detail, then the page the detail leads to. */
async function throughSessionDetail(page: Page, link: "Drivers" | "Performance") {
  await sidebarEntry(page, "Sessions").click();
  await cards(page).first().getByRole("button").first().click();
  await page.getByTestId("session-detail").getByRole("button", { name: link, exact: true }).click();
}

test("session history: filters, pages, a session's detail, archive, restore and delete", async ({ page, program }, testInfo) => {
  const fixture = await open(page, program);
  const { clock, active } = fixture;
  await sidebarEntry(page, "Sessions").click();

  // The first page is 20 of the 24 active sessions, newest first; the header counts those loaded.
  await expect(cards(page)).toHaveCount(20);
  expect(await sessionIds(page)).toEqual(active.slice(0, 20).map((s) => s.id));
  const laps = active.slice(0, 20).reduce((n, s) => n + s.laps.length, 0);
  await expect(page.getByTestId("page-line")).toHaveText(new RegExp(`^20 visible sessions • ${laps} laps • \\d+h \\d+m$`));
  await shot(page, testInfo, "sessions-en");
  await page.getByRole("button", { name: "Load more sessions" }).click();
  await expect(cards(page)).toHaveCount(24);
  expect(await sessionIds(page)).toEqual(active.map((s) => s.id));
  await expect(page.getByRole("button", { name: "Load more sessions" })).toHaveCount(0);

  // A session stored without a simulator shows the one its track names, but the filter matches only what is stored.
  const brands = cardOf(page, "brands");
  await expect(brands).toContainText("Assetto Corsa");
  await expect(brands).toContainText("Unknown Car");
  await expect(brands).toContainText("UNKNOWN");
  const simulator = page.getByRole("combobox", { name: "Simulator" });
  await simulator.selectOption({ label: "ACC" });
  await expect.poll(() => sessionIds(page)).toEqual(["monza"]);
  await simulator.selectOption({ label: "Assetto Corsa" });
  await expect(page.getByTestId("empty-state")).toContainText("No sessions yet");
  await expect(page.getByTestId("empty-state")).toContainText("Sessions will appear here as you drive");
  await simulator.selectOption({ label: "All Sims" });

  // The periods start at local midnight (today, Sunday, the first of the month).
  const period = page.getByRole("group", { name: "Period" });
  for (const [label, from] of [
    ["Today", clock.midnight],
    ["This Week", clock.weekStart],
    ["This Month", clock.monthStart],
  ] as const) {
    await period.getByRole("button", { name: label }).click();
    await expect(period.getByRole("button", { name: label })).toHaveAttribute("aria-pressed", "true");
    const expected = active.filter((s) => s.startedAt >= from).map((s) => s.id);
    await expect.poll(() => sessionIds(page)).toEqual(expected.slice(0, 20));
  }
  await period.getByRole("button", { name: "All Time" }).click();

  // The archived view: restore and delete, no archive.
  const view = page.getByRole("group", { name: "View" });
  await view.getByRole("button", { name: "Archived" }).click();
  await expect.poll(() => sessionIds(page)).toEqual(["lemans"]);
  await expect(page.getByTestId("page-line")).toHaveText("1 archived session • 1 lap • 2h 0m");
  const lemans = cardOf(page, "lemans");
  await expect(lemans).toContainText("Hidden from active history");
  await expect(lemans.getByRole("button", { name: "Restore session" })).toBeVisible();
  await expect(lemans.getByRole("button", { name: "Delete session" })).toBeVisible();
  await expect(lemans.getByRole("button", { name: "Archive session" })).toHaveCount(0);
  await shot(page, testInfo, "sessions-archived-en");
  await view.getByRole("button", { name: "Active" }).click();
  await expect(cards(page)).toHaveCount(20);
  await page.getByRole("button", { name: "Load more sessions" }).click();
  await expect(cards(page)).toHaveCount(24);

  // The detail of the race at Spa: its laps in order with sectors, its results.
  await cardOf(page, "spa").getByRole("button").first().click();
  const detail = page.getByTestId("session-detail");
  await expect(detail).toContainText("Spa-Francorchamps");
  await expect(detail).toContainText("Mazda MX-5 Cup");
  const lapRows = detail.getByTestId("lap-row");
  await expect(lapRows).toHaveCount(3);
  await expect(lapRows.nth(0)).toContainText("1:32.500");
  await expect(lapRows.nth(0)).toContainText("S1 0:30.125");
  await expect(lapRows.nth(1)).toContainText("1:31.500Valid lap");
  await expect(lapRows.nth(2)).toContainText("Invalid lap • Pit lap");
  await expect(lapRows.nth(2)).toContainText("S2 --");
  await expect(lapRows.nth(2)).toContainText("S3 0:32.750");
  // Best of the valid laps, and their mean.
  await expect(detail).toContainText("1:31.500Best Lap");
  await expect(detail).toContainText("1:32.000Average");
  await expect(detail).toContainText("3Classified Drivers");
  await expect(detail).not.toContainText("Sector times were not provided");
  const results = detail.getByTestId("result-row");
  // Without a finish position first; one without any position shows its place in the list.
  await expect(results.nth(0)).toContainText("1Cara NilsenUnknown Car");
  await expect(results.nth(1)).toContainText("1Bert Lang");
  await expect(results.nth(1)).toContainText("iRating 1890");
  await expect(results.nth(1)).toContainText("SR 2.46");
  await expect(results.nth(2)).toContainText("2Anna Kowalski");
  await expect(results.nth(2)).not.toContainText("SR ");
  const start = new Date(fixture.sessions.find((s) => s.id === "spa")!.startedAt).toLocaleString("en-US", {
    timeZone: "Europe/Berlin",
    month: "short",
    day: "numeric",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  await expect(detail).toContainText(start);
  await shot(page, testInfo, "session-detail-en");

  // Back: the list as it was, with both pages and where it was scrolled to.
  await detail.getByRole("button", { name: "Back to sessions" }).click();
  await expect(cards(page)).toHaveCount(24);
  const scroller = page.getByTestId("page");
  const further = cardOf(page, "nords-12");
  await further.scrollIntoViewIfNeeded();
  const scrolled = await scroller.evaluate((el) => el.scrollTop);
  expect(scrolled).toBeGreaterThan(0);
  await further.getByRole("button").first().click();
  await expect(detail).toContainText("Nordschleife");
  expect(await scroller.evaluate((el) => el.scrollTop)).toBe(0);
  await detail.getByRole("button", { name: "Back to sessions" }).click();
  await expect(cards(page)).toHaveCount(24);
  expect(await scroller.evaluate((el) => el.scrollTop)).toBe(scrolled);

  // A session without sectors says so.
  await cardOf(page, "monza").getByRole("button").first().click();
  await expect(detail).toContainText("Sector times were not provided by this simulator session, so only full lap times are available here.");
  await expect(detail.getByTestId("lap-row").first()).toContainText("No sectors");
  await expect(detail).toContainText("No classified drivers were recorded.");
  await detail.getByRole("button", { name: "Back to sessions" }).click();

  // Archive from the detail, after a first "no".
  await cardOf(page, "spa").getByRole("button").first().click();
  await detail.getByRole("button", { name: "Archive Session" }).click();
  const dialog = page.getByRole("alertdialog");
  await expect(dialog).toContainText("Archive this session? It will be hidden from the main history but still count in stats.");
  await shot(page, testInfo, "session-archive-question-en");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toHaveCount(0);
  await expect(detail).toBeVisible();
  expect((await listSessions(program, { archivedOnly: true })).map((s) => s.id)).toEqual(["lemans"]);
  await detail.getByRole("button", { name: "Archive Session" }).click();
  await dialog.getByRole("button", { name: "Archive" }).click();
  await expect(detail).toHaveCount(0);
  await expect(cards(page)).toHaveCount(20);
  expect(await sessionIds(page)).not.toContain("spa");
  expect((await listSessions(program, { archivedOnly: true })).map((s) => s.id)).toEqual(["spa", "lemans"]);

  // Restore needs no question.
  await view.getByRole("button", { name: "Archived" }).click();
  await expect.poll(() => sessionIds(page)).toEqual(["spa", "lemans"]);
  await cardOf(page, "spa").getByRole("button", { name: "Restore session" }).click();
  await expect.poll(() => sessionIds(page)).toEqual(["lemans"]);
  expect((await listSessions(program)).map((s) => s.id)).toContain("spa");

  // Delete, from the card: the session goes with its laps.
  await cardOf(page, "lemans").getByRole("button", { name: "Delete session" }).click();
  await expect(dialog).toContainText("Permanently delete this archived session and all stored laps/results?");
  await dialog.getByRole("button", { name: "Delete" }).click();
  await expect(page.getByTestId("empty-state")).toContainText("No sessions yet");
  expect((await listSessions(program, { includeArchived: true })).map((s) => s.id)).not.toContain("lemans");
  expect(await program.call("plugin:session-store|session_get_laps", { sessionId: "lemans" })).toEqual([]);
});

test("drivers: chips, search, tag and sort, the detail's tag and notes, and deleting", async ({ page, program }, testInfo) => {
  const fixture = await open(page, program);
  await throughSessionDetail(page, "Drivers");
  await expect(page.getByTestId("page")).toHaveAttribute("data-page", "drivers");
  const rows = page.getByTestId("driver-row");
  const rowOf = (id: string) => page.locator(`[data-testid=driver-row][data-driver-id="${id}"]`);
  // Each row's first button, stretched over it, is named by the driver.
  const names = () => rows.evaluateAll((els) => els.map((el) => el.querySelector("button")?.getAttribute("aria-label")));

  // Last seen, newest first; 20 then the rest.
  await expect(rows).toHaveCount(20);
  await shot(page, testInfo, "drivers-en");
  await page.getByRole("button", { name: "Load more" }).click();
  await expect(rows).toHaveCount(fixture.driverNames.length);
  const bert = rowOf("bert");
  await expect(bert).toContainText("Dirty");
  await expect(bert).toContainText("iRacing • 3 races together");
  await expect(bert).toContainText("2incidents");
  await expect(bert).toContainText("Todaylast seen");
  await expect(bert.getByTestId("driver-notes")).toHaveText("Brakes late into La Source");
  await expect(rowOf("dana")).toContainText("Assetto Corsa Competizione • 0 races together");
  await expect(rowOf("anna")).toContainText("3 races together");
  await expect(rowOf("racer-1")).toContainText("1 weeks ago");

  // The chips count the loaded drivers; pressing one filters, pressing it again clears.
  const chip = (tag: string) => page.getByTestId(`chip-${tag}`);
  await expect(chip("dangerous")).toHaveText("1");
  await expect(chip("dirty")).toHaveText("1");
  await expect(chip("clean")).toHaveText("1");
  await expect(chip("friend")).toHaveText("0");
  await chip("dangerous").click();
  await expect.poll(names).toEqual(["Dana Okafor"]);
  await expect(chip("dirty")).toHaveText("0");
  await expect(chip("clean")).toHaveText("0");
  await chip("dangerous").click();
  await expect(rows).toHaveCount(20);

  // Each keystroke starts the list over; the last one's rows stand.
  const search = page.getByRole("searchbox", { name: "Search drivers" });
  await search.pressSequentially("er 0");
  await expect.poll(names).toEqual(Array.from({ length: 9 }, (_, i) => `Racer 0${i + 1}`));
  await search.fill("");
  await search.pressSequentially("Cara");
  await expect.poll(names).toEqual(["Cara Nilsen"]);
  // A fair driver has no tag choice: only "All Drivers" lists her.
  const tagChoice = page.getByRole("combobox", { name: "Tag" });
  await tagChoice.selectOption({ label: "Clean" });
  await expect(page.getByTestId("empty-state")).toContainText("No drivers found");
  await search.fill("");
  await expect.poll(names).toEqual(["Anna Kowalski"]);
  await tagChoice.selectOption({ label: "All Drivers" });

  // By name, ascending.
  await page.getByRole("combobox", { name: "Sort by" }).selectOption({ label: "Name" });
  await page.getByRole("button", { name: "Sort ascending" }).click();
  await expect(page.getByRole("button", { name: "Sort descending" })).toBeVisible();
  await expect.poll(async () => (await names()).slice(0, 4)).toEqual(["Anna Kowalski", "Bert Lang", "Cara Nilsen", "Dana Okafor"]);

  // The detail.
  await bert.getByRole("button", { name: "Bert Lang" }).click();
  const detail = page.getByTestId("driver-detail");
  await expect(detail).toContainText("ID: cust-4242");
  await expect(detail).toContainText("3Races together");
  await expect(detail).toContainText("2Incidents");
  await expect(detail).toContainText("Incident History (2)");
  const incidents = detail.getByTestId("incident-row");
  await expect(incidents).toHaveCount(2);
  await expect(detail).toContainText("Pushed me wide at the exit");
  await expect(detail).toContainText("Lap 2 • Eau Rouge");
  await expect(detail).not.toContainText("Invalid Date");
  const tagButton = (label: string) => detail.getByRole("group", { name: "Driver Tag" }).getByRole("button", { name: label, exact: true });
  await expect(tagButton("Dirty")).toHaveAttribute("aria-pressed", "true");
  await shot(page, testInfo, "driver-detail-en");

  // Notes typed and cancelled are dropped: a tag change afterwards keeps the stored notes.
  const stored = () => program.call<Driver>("plugin:session-store|driver_get", { driverId: "bert" });
  await detail.getByRole("button", { name: "Edit" }).click();
  const editor = detail.getByRole("textbox", { name: "Notes" });
  await expect(editor).toBeFocused();
  await expect(editor).toHaveValue("Brakes late into La Source");
  await editor.fill("Typed but never meant");
  await shot(page, testInfo, "driver-notes-editor-en");
  await detail.getByRole("button", { name: "Cancel" }).click();
  await expect(detail.getByTestId("notes-text")).toHaveText("Brakes late into La Source");
  await tagButton("Aggressive").click();
  await expect(tagButton("Aggressive")).toHaveAttribute("aria-pressed", "true");
  expect(await stored()).toMatchObject({ tag: "aggressive", notes: "Brakes late into La Source" });

  // An empty note empties the notes.
  await detail.getByRole("button", { name: "Edit" }).click();
  await editor.fill("");
  await detail.getByRole("button", { name: "Save" }).click();
  await expect(detail.getByTestId("notes-text")).toHaveText("No notes yet");
  await expect(detail.getByRole("button", { name: "Add note" })).toBeVisible();
  expect(await stored()).toMatchObject({ tag: "aggressive", notes: "" });

  // The list underneath was reloaded: back, Bert's row shows the new tag and no notes line.
  await page.getByRole("button", { name: "Back to drivers" }).first().click();
  await expect(bert).toContainText("Aggressive");
  await expect(bert.getByTestId("driver-notes")).toHaveCount(0);

  // A tag update that fails (the driver went meanwhile) clears its pending mark and says so.
  await bert.getByRole("button", { name: "Bert Lang" }).click();
  await expect(tagButton("Aggressive")).toHaveAttribute("aria-pressed", "true");
  await program.call("plugin:session-store|driver_delete", { driverId: "bert" });
  await tagButton("Pro").click();
  await expect(detail.getByRole("alert")).toHaveText("Failed to update driver");
  await expect(tagButton("Pro")).toBeEnabled();
  await expect(tagButton("Pro")).toHaveAttribute("aria-busy", "false");
  await detail.getByRole("button", { name: "Back", exact: true }).click();

  // Delete from a row, reached by keyboard: its buttons show while focus is inside it.
  await page.getByRole("button", { name: "Refresh" }).click();
  await expect(bert).toHaveCount(0);
  const anna = rowOf("anna");
  await anna.getByRole("button", { name: "Anna Kowalski" }).focus();
  await page.keyboard.press("Tab");
  const view = anna.getByRole("button", { name: "View details" });
  await expect(view).toBeFocused();
  await expect(view.locator("..")).toHaveCSS("opacity", "1");
  await page.keyboard.press("Tab");
  await expect(anna.getByRole("button", { name: "Delete driver" })).toBeFocused();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("alertdialog");
  await expect(dialog).toContainText("Delete this driver and all their incidents?");
  await dialog.getByRole("button", { name: "Delete" }).click();
  await expect(anna).toHaveCount(0);
  expect(await program.call("plugin:session-store|driver_get", { driverId: "anna" })).toBeNull();

  // Deleting the driver open in the detail closes it.
  await rowOf("cara").getByRole("button", { name: "Cara Nilsen" }).click();
  await detail.getByRole("button", { name: "Delete Driver" }).click();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await expect(detail).toHaveCount(0);
  await expect(rowOf("cara")).toHaveCount(0);
});

test("a driver's detail at the window's narrowest: one way back, and the whole name beside its tile", async ({ page, program }, testInfo) => {
  await page.setViewportSize({ width: 800, height: 700 });
  await open(page, program);
  const name = "Lars Nørgaard-Christensen";
  const seen = new Date().toISOString();
  await program.call("plugin:session-store|driver_upsert", {
    driver: { id: "lars", name, simulator: "iRacing", tag: "clean", racesTogether: 1, incidentCount: 0, firstSeen: seen, lastSeen: seen },
  });
  await throughSessionDetail(page, "Drivers");
  await page.getByRole("button", { name, exact: true }).click();
  const detail = page.getByTestId("driver-detail");
  const heading = detail.getByRole("heading", { name, exact: true });
  await expect(heading).toBeVisible();
  await expect(page.getByRole("button", { name: "Back to drivers" })).toHaveCount(1);
  // Every letter is drawn: the heading holds no more than it shows.
  expect(await heading.evaluate((h) => h.scrollWidth <= h.clientWidth)).toBe(true);
  await expect(detail).toContainText("1Races together");
  await shot(page, testInfo, "driver-detail-800-en");
  await page.getByRole("button", { name: "Back to drivers" }).click();
  await expect(detail).toHaveCount(0);
});

test("performance: the figures are the store's statistics of 30 days, and the five newest sessions", async ({ page, program }, testInfo) => {
  await open(page, program);
  await throughSessionDetail(page, "Performance");
  const stats = await program.call<SessionStats>("plugin:session-store|session_get_stats", { days: 30 });
  const recent = await listSessions(program, { limit: 5, offset: 0 });
  // The fixture: archived sessions count, the one of 45 days ago does not.
  expect(stats.totalSessions).toBe(24);

  const cardsShown = page.getByTestId("stat-card");
  await expect(cardsShown).toHaveText([
    `${stats.totalSessions}Total Sessions`,
    `${formatMinutes(stats.totalMinutes)}Total Time`,
    `${stats.validLaps.toLocaleString("en")}Valid Laps`,
    `${formatLapTime(stats.bestLapTime!)}Best Lap`,
  ]);
  const breakdown = [...stats.bySimulator].sort((a, b) => b.minutes - a.minutes);
  await expect(page.getByTestId("breakdown-row")).toHaveText(
    breakdown.map((u) => `${simulatorDisplayName(u.simulator)}${formatMinutes(u.minutes)} • ${count(u.laps, "lap")}`),
  );
  // The smallest share still draws a bar of 4 % of its track.
  const bars = page.getByTestId("breakdown-bar");
  const widths = await bars.evaluateAll((els) => els.map((el) => parseFloat((el as HTMLElement).style.width)));
  const shares = breakdown.map((u) => (u.minutes / Math.max(stats.totalMinutes, 1)) * 100);
  expect(shares.at(-1)).toBeLessThan(4);
  widths.forEach((width, i) => expect(width).toBeCloseTo(Math.max(shares[i], 4), 3));
  const facts = page.getByTestId("performance-facts");
  await expect(facts).toContainText(`Consistency${stats.consistencyPct!.toFixed(1)}%`);
  await expect(facts).toContainText(`Distance${formatDistance(stats.totalDistanceKm)}`);
  await expect(facts).toContainText(`Most Driven Sim${simulatorDisplayName(stats.mostDrivenSim!)}`);
  await expect(facts).toContainText(`Best Combo${stats.bestLapTrack}${stats.bestLapCar ?? "Unknown Car"}`);
  const recentRows = page.getByTestId("recent-session");
  await expect(page.getByTestId("recent-sessions")).toContainText(`Last ${recent.length} recorded sessions`);
  await expect(recentRows).toHaveCount(5);
  await expect(recentRows.first()).toContainText(`${recent[0].trackName}${recent[0].carName} • iRacing`);
  await expect(recentRows.nth(2)).toContainText("Brands Hatch (AC)Unknown Car • Assetto Corsa");
  await expect(recentRows.nth(2)).toContainText("1:24.2501 lap • 20m");
  await shot(page, testInfo, "performance-en");

  // Refresh reads both again; what was archived meanwhile still counts, but leaves the recent list.
  await program.call("plugin:session-store|session_archive", { sessionId: recent[0].id });
  const refresh = page.getByRole("button", { name: "Refresh" });
  await refresh.click();
  await expect(refresh).toBeEnabled();
  await expect(cardsShown.first()).toHaveText(`${stats.totalSessions}Total Sessions`);
  await expect(recentRows.first()).not.toContainText(recent[0].trackName);
  await expect(recentRows).toHaveCount(5);
});

test("the pages in German: the performance page's own texts are translated, the rest stays English", async ({ page, program }, testInfo) => {
  await open(page, program, "de");
  await page.getByTestId("sidebar").getByRole("button", { name: "Sitzungen", exact: true }).click();
  await expect(cards(page)).toHaveCount(20);
  await expect(page.getByRole("heading", { name: "Session History" })).toBeVisible();
  await shot(page, testInfo, "sessions-de");
  await cards(page).first().getByRole("button").first().click();
  await page.getByTestId("session-detail").getByRole("button", { name: "Performance", exact: true }).click();
  await expect(page.getByRole("heading", { name: "Leistung" })).toBeVisible();
  await expect(page.getByTestId("stat-card").first()).toContainText("Sitzungen gesamt");
  await expect(page.getByTestId("stat-card").nth(1)).toContainText("Gesamtzeit");
  await shot(page, testInfo, "performance-de");
});

test("with nothing recent: empty states on every page, though the old session is listed", async ({ page, program }, testInfo) => {
  await offline(page);
  await seedStorage(page);
  await page.goto(program.url);
  await sidebarEntry(page, "Sessions").click();
  await expect(page.getByTestId("empty-state")).toContainText("No sessions yet");
  await expect(page.getByTestId("page-line")).toHaveText("0 visible sessions • 0 laps • 0m");
  await shot(page, testInfo, "sessions-empty-en");

  // One session of 45 days ago: outside the statistics, but among the newest sessions.
  const startedAt = Date.now() - 45 * 86_400_000;
  await program.call("plugin:session-store|session_start", {
    session: { id: "old", simulator: "acc", trackName: "Zandvoort", sessionType: "race", startedAt: new Date(startedAt).toISOString(), source: "vantorel" },
  });
  await program.call("plugin:session-store|session_end", { sessionId: "old", endedAt: new Date(startedAt + 3_600_000).toISOString() });
  await page.getByRole("button", { name: "Refresh" }).click();
  await expect(cards(page)).toHaveCount(1);
  await throughSessionDetail(page, "Drivers");
  await expect(page.getByTestId("empty-state")).toContainText("No drivers found");
  await expect(page.getByTestId("empty-state")).toContainText("Solo sessions still record in Session History and Performance.");
  await shot(page, testInfo, "drivers-empty-en");
  await throughSessionDetail(page, "Performance");
  const empty = page.getByTestId("empty-state");
  await expect(empty).toContainText("No performance data yet");
  await expect(empty).toContainText("Start using Vantorel to see your stats");
  await expect(empty).toContainText("Racing insights will appear after your sim sessions are recorded");
  await expect(page.getByTestId("recent-sessions")).toHaveCount(0);
  await shot(page, testInfo, "performance-empty-en");
});

test.describe("with iRacing running", () => {
  test("the session being recorded is live and left alone; one left open by an earlier run can be archived and deleted", async ({
    page,
    program,
  }, testInfo) => {
    await offline(page);
    const iracing = startIRacing(program);
    try {
      await seedStorage(page);
      await page.goto(program.url);
      await expect(page.getByTestId("sim-status")).toContainText("In iRacing now", { timeout: scaled(30_000) });
      await expect.poll(async () => (await listSessions(program)).length).toBe(1);
      const [tracked] = await listSessions(program);
      // Started after the page's tracking began, so nothing ends it: as a session whose end could not be written.
      await program.call("plugin:session-store|session_start", {
        session: {
          id: "left-open",
          simulator: "iRacing",
          trackName: "Monza",
          sessionType: "practice",
          startedAt: new Date().toISOString(),
          source: "vantorel",
        },
      });

      await sidebarEntry(page, "Sessions").click();
      await expect(cards(page)).toHaveCount(2);
      const live = cardOf(page, tracked.id);
      await expect(live).toContainText("Live");
      await expect(live.getByRole("button", { name: "Archive session" })).toHaveCount(0);
      const leftOpen = cardOf(page, "left-open");
      await expect(leftOpen).not.toContainText("Live");
      await expect(leftOpen.getByRole("button", { name: "Archive session" })).toBeVisible();
      await shot(page, testInfo, "sessions-live-en");

      await live.getByRole("button").first().click();
      const detail = page.getByTestId("session-detail");
      await expect(detail.getByRole("button", { name: "Drivers", exact: true })).toBeVisible();
      await expect(detail.getByRole("button", { name: "Archive Session" })).toHaveCount(0);
      await expect(detail.getByRole("button", { name: "Delete Permanently" })).toHaveCount(0);
      await detail.getByRole("button", { name: "Back to sessions" }).click();

      await leftOpen.getByRole("button", { name: "Archive session" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Archive" }).click();
      await expect(leftOpen).toHaveCount(0);
      await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Archived" }).click();
      await leftOpen.getByRole("button").first().click();
      await detail.getByRole("button", { name: "Delete Permanently" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
      await expect(page.getByTestId("empty-state")).toBeVisible();
      expect((await listSessions(program, { includeArchived: true })).map((s) => s.id)).toEqual([tracked.id]);
    } finally {
      await iracing.stop();
    }
  });
});
