// The harness of the window's tests: the driver's session is the app's own window, a program
// started as users start it takes no session, and the page's console errors and the end of its
// web process reach the tests.

import { expect, test } from "./fixtures";
import { scaled } from "../e2e/machine";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { BROWSER_NAME, CALLS, webProcesses } from "./window";

test("the session drives the app's own window, and its answers come on the page's path", async ({ win }) => {
  const capabilities = await win.driver.getCapabilities();
  expect(capabilities.getBrowserName()).toBe(BROWSER_NAME);
  expect(await win.driver.getCurrentUrl()).toBe("vantorel-app://localhost/index.html");
  expect(await win.driver.getTitle()).toBe("Vantorel - Transform USB Devices");
  await win.waitFor({ role: "heading", name: "Choose your language" });
  // The app has one window: the driver gets no second one.
  const [handle] = await win.driver.getAllWindowHandles();
  await expect(win.driver.switchTo().newWindow("window")).rejects.toThrow();
  expect(await win.driver.getAllWindowHandles()).toEqual([handle]);
  // A call and a refusal, both answered to the caller on the page's own transport.
  expect(await win.invoke<unknown[]>("plugin:sim-bridge|get_available_sims")).toEqual(expect.any(Array));
  await expect(win.invoke("no_such_command")).rejects.toThrow(/no_such_command/);
});

test("calls sent as one sequence are made one after the other and answered together, each as alone", async ({ win }) => {
  await win.waitFor({ role: "heading", name: "Choose your language" });
  const sequence = (calls: unknown) =>
    win.driver.executeAsyncScript<{ ok?: unknown[]; error?: unknown }>(`${CALLS}\nsend({ calls: arguments[0] }).then(arguments[1]);`, calls);
  const driver = { id: "e2e-driver", name: "Anna Berg", simulator: "iRacing", tag: "unknown", racesTogether: 0, incidentCount: 0 };
  const times = { firstSeen: "2026-11-01T18:00:00.000Z", lastSeen: "2026-11-01T18:00:00.000Z" };
  const answer = await sequence([
    { cmd: "plugin:session-store|session_store_init", args: {} },
    { cmd: "plugin:session-store|driver_get", args: { driverId: driver.id } },
    { cmd: "plugin:session-store|driver_upsert", args: { driver: { ...driver, ...times } } },
    // No window may call it: refused, and the calls after it are still made.
    { cmd: "plugin:sim-bridge|configure_sim", args: {} },
    { cmd: "no_such_command" },
    // Made once the write before it has answered: it reads what was written.
    { cmd: "plugin:session-store|driver_get", args: { driverId: driver.id } },
  ]);
  expect(answer.ok).toEqual([
    { ok: true },
    { ok: null },
    { ok: driver.id },
    { error: expect.stringContaining("configure_sim") },
    { error: "Command no_such_command not found" },
    { ok: expect.objectContaining(driver) },
  ]);
  expect(await sequence(Array.from({ length: 17 }, () => ({ cmd: "plugin:sim-bridge|get_available_sims" })))).toEqual({
    error: "the calls must be a list of 1 to 16 calls",
  });
  expect(await sequence([{ cmd: "plugin:sim-bridge|get_available_sims" }, { args: {} }])).toEqual({
    error: 'the message must be {"cmd": name, "args": {...}}',
  });
});

test("console errors of the page are seen, from console.error, an uncaught exception and an unhandled rejection", async ({ win }) => {
  await win.waitFor({ role: "heading", name: "Choose your language" });
  expect(win.consoleErrors()).toEqual([]);
  await win.driver.executeScript(`
    console.error("harness: logged");
    setTimeout(() => { throw new Error("harness: thrown"); });
    Promise.reject(new Error("harness: rejected"));
  `);
  await expect
    .poll(() =>
      win
        .consoleErrors()
        .map((line) => line.match(/harness: \w+/)?.[0])
        .sort(),
    )
    .toEqual(["harness: logged", "harness: rejected", "harness: thrown"]);
  // Said here, so the fixture's check at the end passes; any other error would still fail it.
  win.expectConsoleError(/harness: /);
});

test("a web process that ends under the page is told in the log and the page comes back; ending again within 30 s, the window's notice offers to reload it", async ({
  win,
}, testInfo) => {
  await win.waitFor({ role: "heading", name: "Choose your language" });
  // The page draws its first screen before its boot's calls go out: the crash comes after them,
  // so the second boot below is the reloaded page's own.
  const boots = () => win.log().match(/invoke drivers_check_status answered: ok/g)?.length ?? 0;
  await expect.poll(boots).toBe(1);
  expect(win.pageEnded()).toBeNull();
  const [web] = webProcesses(win.pid);
  process.kill(web, "SIGKILL");
  await expect.poll(() => win.pageEnded()).toMatch(/the web process of window main ended: it crashed$/);
  expect(win.running()).toBe(true);
  win.expectPageEnd();
  // The page is loaded again in a new web process and boots again: the user has the app back.
  // (WebKit's driver ends its session with the crashed page, so the log tells it.)
  await expect.poll(() => win.log()).toContain("window main: loading its page again");
  await expect.poll(boots).toBe(2);
  expect(webProcesses(win.pid)).not.toContain(web);
  // A page that ends again at once is not reloaded in a loop: the window's own notice takes the
  // place of its last frame, which would go on showing values that are no longer true.
  for (const pid of webProcesses(win.pid)) process.kill(pid, "SIGKILL");
  await expect
    .poll(() => win.log())
    .toContain("its page ended again within 30 s of being loaded again; it is not reloaded, and the window says so and offers to reload it");
  expect(win.log().match(/loading its page again/g)).toHaveLength(1);
  expect(win.running()).toBe(true);
  // In the page's language, here the first screen's English.
  expect(win.log()).toContain('window main: its notice reads in "This window stopped working" (the page\'s language: "en")');
  // For the eye: the display draws the notice in its next frame.
  await new Promise((r) => setTimeout(r, 500));
  win.xShot(testInfo, "page-failed-notice");

  // Its button has the keyboard: Return loads the page again, which boots again.
  win.xKey("Return");
  await expect.poll(() => win.log()).toContain("loading its page again, as the user asked");
  await expect.poll(boots).toBe(3);
  // WebKit tells the title of a page loaded again this way after its load's end: the log names
  // the title all the same, once it is told.
  await expect.poll(() => win.log().split("as the user asked").pop()).toContain('page title: "Vantorel - Transform USB Devices"');
  expect(win.running()).toBe(true);
});

test("the window's notice speaks the language the user chose for the page", async ({ win }, testInfo) => {
  await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language: "de" } });
  await expect.poll(() => win.driver.executeScript<string>("return document.documentElement.lang")).toBe("de");
  // Each page says it once: at its document's end, or when its texts are in if that is later.
  const declared = () => win.log().match(/window main: its page says it reads in "de"/g)?.length ?? 0;
  await expect.poll(declared).toBe(1);
  win.expectPageEnd();
  for (const pid of webProcesses(win.pid)) process.kill(pid, "SIGKILL");
  // The reloaded page says its language once its texts are loaded, which can be after its load
  // has finished (until then it reads in the English of index.html): it ends a second time after.
  await expect.poll(declared).toBe(2);
  for (const pid of webProcesses(win.pid)) process.kill(pid, "SIGKILL");
  await expect.poll(() => win.log()).toContain('window main: its notice reads in "Dieses Fenster funktioniert nicht mehr" (the page\'s language: "de")');
  await new Promise((r) => setTimeout(r, 500));
  win.xShot(testInfo, "page-failed-notice-de");
});

test.describe("started as users start it", () => {
  test.use({ windowOptions: { automation: false } });

  test("the program takes no WebDriver session, though WebKit's inspector server is there", async ({ win }) => {
    // The window is up and the page booted: its first calls were answered.
    await expect.poll(() => win.log()).toContain("invoke drivers_check_status answered: ok");
    // With automation on, a session comes within a second; refused, WebKit never answers it, and
    // the request is given up after ten times that (longer on a slow machine).
    const attempt = await fetch(`${win.driverUrl}/session`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ capabilities: { alwaysMatch: {} } }),
      signal: AbortSignal.timeout(scaled(10_000)),
    }).then(
      async (response) => ({ status: response.status, body: await response.text() }),
      (error: Error) => ({ status: 0, body: error.name }),
    );
    expect(attempt.body).not.toContain("sessionId");
    expect(win.log()).not.toContain("automation");
  });
});
