// The web service's features in chromium against the real program and a stand-in of the
// service: the browser sign-in through a real second start of the program, the token in the
// secret store's fallback file (never in web storage), joining a community and seeing its
// members, the update notice for a newer version only, and a service that stalls or floods.

import { createDecipheriv } from "node:crypto";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page, TestInfo } from "@playwright/test";
import { expect, test } from "./fixtures";
import { scaled } from "./machine";
import { offline } from "./offline";
import { programPath } from "./program";
import { seedStorage } from "./storage";
import { CALL_TIMEOUT_MS } from "../../ui/src/web/callTimeout";
import { addCommunity, browserForSignIn, raw, stalled } from "./webService";

test.use({ webServiceStandIn: true, programOptions: { path: { "xdg-open": browserForSignIn(programPath()) } } });

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

/** The fallback file of the secret store, opened as the program sealed it. */
function fallbackSecret(dataHome: string, name: string): string {
  const folder = join(dataHome, "vantorel", "secrets");
  const sealed = readFileSync(join(folder, `${name}.secret`));
  const key = readFileSync(join(folder, `${name}.key`));
  expect(statSync(join(folder, `${name}.key`)).mode & 0o777).toBe(0o600);
  expect(statSync(folder).mode & 0o777).toBe(0o700);
  expect(sealed.subarray(0, 4).toString()).toBe("VTS1");
  const decipher = createDecipheriv("aes-256-gcm", key, sealed.subarray(4, 16));
  decipher.setAAD(Buffer.from(`app.vantorel\0${name}`));
  decipher.setAuthTag(sealed.subarray(16, 32));
  return Buffer.concat([decipher.update(sealed.subarray(32)), decipher.final()]).toString("utf8");
}

test("sign-in in the browser completes through a second start; the token lands in the secret store only, and a factory reset removes it", async ({
  page,
  program,
  webService,
}, testInfo) => {
  await offline(page);
  await seedStorage(page, {
    preferences: { languageChosen: true, firstRunComplete: true },
    partnerConfig: { partnerName: "Acme", authMode: "signin_required" },
  });
  await page.goto(program.url);
  await expect(page.getByRole("heading", { name: "Acme — Vantorel" })).toBeVisible();
  await expect(page.getByText("Sign in is required to use this app.")).toBeVisible();
  await shot(page, testInfo, "sign-in-en");

  await page.getByRole("button", { name: "Sign In with Browser" }).click();
  // The browser was asked for the sign-in page, which sent it on to the program's callback.
  await expect(page.getByTestId("sidebar")).toBeVisible({ timeout: scaled(20_000) });
  const [opened] = program.recorded("xdg-open");
  const signin = new URL(opened[0]);
  expect(`${signin.origin}${signin.pathname}`).toBe(`${webService.origin}/signin`);
  expect(signin.searchParams.get("returnTo")).toMatch(/^vantorel:\/\/auth\/callback\?state=[0-9a-f]{32}$/);

  // One exchange, through the shell's HTTP client (no Origin: not the page's own fetch).
  const exchanges = webService.of("/api/auth/cross-domain/exchange");
  expect(exchanges).toHaveLength(1);
  expect(exchanges[0].headers.origin).toBeUndefined();
  const [sessionToken] = webService.sessionTokens;
  expect(sessionToken).toBeTruthy();

  expect(fallbackSecret(program.dataHome, "session-token")).toBe(sessionToken);
  const stored = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  expect(JSON.stringify(stored)).not.toContain(sessionToken);
  const record = JSON.parse(stored["vantorel_auth"]);
  expect(Object.keys(record).sort()).toEqual(["expiresAt", "user"]);
  expect(record.user).toEqual(webService.user);

  // The next start of the page finds the session: the sign-in screen is not shown again.
  await page.reload();
  await expect(page.getByTestId("sidebar")).toBeVisible();
  await expect(page.getByRole("button", { name: "Sign In with Browser" })).toHaveCount(0);

  // A factory reset signs out first: the token leaves the secret store with its key.
  await page.getByTestId("sidebar").getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("button", { name: "Factory Reset" }).click();
  await page.getByRole("alertdialog", { name: "Factory Reset" }).getByRole("button", { name: "Factory Reset" }).click();
  await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  const secrets = join(program.dataHome, "vantorel", "secrets");
  expect(existsSync(join(secrets, "session-token.secret"))).toBe(false);
  expect(existsSync(join(secrets, "session-token.key"))).toBe(false);
  expect(await page.evaluate(() => localStorage.getItem("vantorel_auth"))).toBeNull();
});

test("the sign-in screen in German, and a refused exchange leaves both ways out open", async ({ page, program, webService }, testInfo) => {
  await offline(page);
  webService.answer("/api/auth/cross-domain/exchange", () => raw(500, "down"));
  await seedStorage(page, {
    preferences: { languageChosen: true, language: "de" },
    partnerConfig: { partnerName: "Acme", authMode: "signin_optional" },
  });
  await page.goto(program.url);
  await expect(page.getByText("Melde dich für den vollen Funktionsumfang an oder überspringe es vorerst.")).toBeVisible();
  const signIn = page.getByRole("button", { name: "Im Browser anmelden" });
  await expect(signIn).toBeVisible();
  await shot(page, testInfo, "sign-in-de");
  await signIn.click();
  await expect(page.getByRole("alert")).toHaveText("Authentication failed", { timeout: scaled(20_000) });
  await expect(signIn).toBeEnabled();
  await expect(page.getByRole("button", { name: "Vorerst überspringen" })).toBeVisible();
  await shot(page, testInfo, "sign-in-failed-de");
});

test.describe("with a browser that never comes back", () => {
  test.use({ programOptions: { path: { "xdg-open": { exitCode: 0 } } } });

  test("a pending sign-in keeps its buttons, so the user can go on without it", async ({ page, program }, testInfo) => {
    await offline(page);
    await seedStorage(page, {
      preferences: { languageChosen: true, firstRunComplete: true, language: "de" },
      partnerConfig: { partnerName: "Acme", authMode: "signin_optional" },
    });
    await page.goto(program.url);
    await page.getByRole("button", { name: "Im Browser anmelden" }).click();
    await expect(page.getByRole("status")).toHaveText("Anmeldung wird geprüft...");
    await expect.poll(() => program.recorded("xdg-open").length).toBe(1);
    await shot(page, testInfo, "sign-in-waiting-de");
    await page.getByRole("button", { name: "Vorerst überspringen" }).click();
    await expect(page.getByTestId("sidebar")).toBeVisible();
  });
});

test("joining a community by its invite code shows its members", async ({ page, program, webService }, testInfo) => {
  await offline(page);
  addCommunity(webService, {
    id: "acme",
    name: "Acme Racing Club",
    inviteCode: "ACME-2026",
    members: [
      { id: "m1", displayName: "Lena", presenceStatus: "in_sim", currentSim: "iRacing" },
      { id: "m2", displayName: "Marco", presenceStatus: "idle" },
      { id: "m3", displayName: "Away", presenceStatus: "offline" },
    ],
    competitions: [
      {
        id: "k1",
        title: "Spa Sprint",
        status: "active",
        description: "Fastest lap wins",
        entryCount: 2,
        endsAt: "2026-12-31T18:00:00Z",
        prizeDescription: "A wheel rim",
      },
    ],
    announcements: [
      { id: "a1", title: "Season 3", isPinned: true, content: "<img src=x onerror=alert(1)> Practice starts Friday", createdAt: "2026-12-10T09:00:00Z" },
    ],
    leaderboards: {
      k1: [
        { id: "e1", displayName: "Lena", lapTime: 137.512 },
        { id: "e2", displayName: "Marco" },
      ],
    },
  });
  await page.setViewportSize({ width: 1100, height: 760 });
  await seedStorage(page);
  await page.goto(program.url);
  await page.getByTestId("sidebar").getByRole("button", { name: "Community", exact: true }).click();
  await expect(page.getByRole("heading", { name: "Join a Community" })).toBeVisible();
  await shot(page, testInfo, "community-join-en");

  await page.getByPlaceholder("Your display name").fill("Ana");
  await page.getByPlaceholder("INVITE-CODE").pressSequentially("acme-2026");
  await expect(page.getByPlaceholder("INVITE-CODE")).toHaveValue("ACME-2026");
  await page.getByRole("button", { name: "Join Community" }).click();

  await expect(page.getByRole("heading", { name: "Acme Racing Club" })).toBeVisible();
  await expect(page.getByText("4 Members · 3 online")).toBeVisible();
  const members = page.getByTestId("community-members").getByRole("listitem");
  await expect(members).toHaveText(["Lena iRacing", "Marco Idle", "Ana Online"].map((t) => new RegExp(t.replace(" ", ".*"))));
  const [join] = webService.of("/api/trpc/community.join");
  expect(join.input).toMatchObject({ inviteCode: "ACME-2026", displayName: "Ana" });
  expect((join.input as { hardwareId: string }).hardwareId).toMatch(/^[0-9a-f]{64}$/);
  await shot(page, testInfo, "community-members-en");

  await page.getByRole("tab", { name: /Announcements/ }).click();
  await expect(page.getByText("<img src=x onerror=alert(1)> Practice starts Friday")).toBeVisible();
  await expect(page.locator("img[src=x]")).toHaveCount(0);
  await page.getByRole("tab", { name: /Competitions/ }).click();
  await page.getByRole("button", { name: /Spa Sprint/ }).click();
  await expect(page.getByTestId("community-leaderboard").getByRole("listitem")).toHaveText([/1.*Lena.*2:17\.512/, /2.*Marco.*—/]);
  await shot(page, testInfo, "community-leaderboard-en");

  // The heartbeat picks the joined community at the next start of the page, as "online".
  await page.evaluate(() => {
    const data = JSON.parse(localStorage.getItem("vantorel-data")!);
    data.preferences.language = "de";
    localStorage.setItem("vantorel-data", JSON.stringify(data));
  });
  await page.reload();
  await page.getByTestId("sidebar").getByRole("button", { name: "Community", exact: true }).click();
  await expect(page.getByRole("heading", { name: "Acme Racing Club" })).toBeVisible();
  await expect(page.getByRole("tab", { name: /Mitglieder/ })).toBeVisible();
  await expect.poll(() => webService.of("/api/trpc/community.heartbeat").length).toBeGreaterThan(0);
  expect(webService.of("/api/trpc/community.heartbeat")[0].input).toMatchObject({ communityId: "acme", status: "online", currentSim: null });
  await shot(page, testInfo, "community-members-de");
});

test("the update notice appears for a newer version only", async ({ page, program, webService }, testInfo) => {
  await offline(page);
  await seedStorage(page);
  const checked = () => page.waitForResponse((r) => r.url().startsWith(`${webService.origin}/api/update/latest?version=`));

  for (const version of ["0.4.48", "0.4.47", "0.4.48-rc.2", "not-a-version"]) {
    webService.latest = { version, url: `${webService.origin}/download` };
    const reply = checked();
    await page.goto(program.url);
    await reply;
    await expect(page.getByTestId("sidebar")).toBeVisible();
    await expect(page.getByRole("dialog")).toHaveCount(0);
  }
  expect(webService.of("/api/update/latest").map((r) => r.query.get("version"))).toEqual(["0.4.48", "0.4.48", "0.4.48", "0.4.48"]);

  webService.latest = { version: "0.5.0", url: `${webService.origin}/download` };
  await page.goto(program.url);
  const dialog = page.getByRole("dialog", { name: "Update Available" });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("Version 0.5.0 is ready to install.");
  await expect(dialog.getByRole("button", { name: "Download Update" })).toBeFocused();
  await shot(page, testInfo, "update-notice-en");
  await dialog.getByRole("button", { name: "Download Update" }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => program.recorded("xdg-open")).toEqual([[`${webService.origin}/download`]]);

  await page.reload();
  await expect(page.getByRole("dialog", { name: "Update Available" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
});

test("a web service that sends its head and then nothing fails the community's calls in time and is let go", async ({ page, program, webService }) => {
  for (const path of ["/api/trpc/community.memberView", "/api/trpc/community.join"]) webService.answer(path, stalled);
  await offline(page);
  await seedStorage(page, { items: { vantorel_communities: [{ communityId: "acme", communityName: "Acme Racing Club", displayName: "Ana" }] } });
  await page.goto(program.url);
  await page.getByTestId("sidebar").getByRole("button", { name: "Community", exact: true }).click();
  await expect.poll(() => webService.of("/api/trpc/community.memberView").length).toBe(1);
  await expect(page.getByTestId("page").getByRole("status")).toBeVisible();
  // The member view failed at its time-out: the stored community is listed to try again, and the
  // page gave the connection up rather than leave it to the service.
  const bound = { timeout: scaled(CALL_TIMEOUT_MS + 10_000) };
  await expect(page.getByRole("button", { name: /Acme Racing Club/ })).toBeVisible(bound);
  await expect.poll(() => webService.of("/api/trpc/community.memberView")[0].closedAt, bound).toBeDefined();

  await page.getByRole("button", { name: "Join Community" }).click();
  await page.getByPlaceholder("Your display name").fill("Ana");
  await page.getByPlaceholder("INVITE-CODE").fill("SLOW-1");
  await page.getByRole("button", { name: "Join Community" }).click();
  await expect(page.getByRole("alert")).toHaveText("Failed to join community", bound);
  await expect.poll(() => webService.of("/api/trpc/community.join")[0].closedAt, bound).toBeDefined();
  await expect(page.getByPlaceholder("INVITE-CODE")).toHaveValue("SLOW-1");
});

test("a web service answering 40 MiB of nested brackets fails its calls and leaves the page working", async ({ page, program, webService }) => {
  const flood = raw(200, "[".repeat(40 * 2 ** 20), { "Content-Type": "application/json" });
  for (const path of ["/api/trpc/promotions.getActive", "/api/update/latest", "/api/trpc/community.memberView"]) webService.answer(path, () => flood);
  const failed: string[] = [];
  page.on("console", (message) => {
    if (/larger than \d+ KiB/.test(message.text())) failed.push(message.text());
  });
  await offline(page);
  await seedStorage(page, { items: { vantorel_communities: [{ communityId: "acme", communityName: "Acme Racing Club", displayName: "Ana" }] } });
  await page.goto(program.url);
  await expect.poll(() => webService.of("/api/update/latest").length, { timeout: scaled(15_000) }).toBe(1);
  await expect.poll(() => failed.length).toBeGreaterThan(0);
  await page.getByTestId("sidebar").getByRole("button", { name: "Community", exact: true }).click();
  await expect.poll(() => webService.of("/api/trpc/community.memberView").length).toBe(1);
  // The member view failed: the page lists the stored community to try again, and still answers.
  await expect(page.getByRole("button", { name: /Acme Racing Club/ })).toBeVisible();
  await page.getByTestId("sidebar").getByRole("button", { name: "Devices", exact: true }).click();
  await expect(page.getByTestId("page")).toHaveAttribute("data-page", "home");
  await expect(page.getByTestId("partner-banner")).toHaveCount(0);
  await expect(page.getByRole("dialog")).toHaveCount(0);
});
