import { writeFileSync } from "node:fs";
import { test as base, expect } from "@playwright/test";
import { startWindow, type AppWindow, type WindowOptions } from "./window";

/**
 * Each test gets the program in a window of its own, on a display and a bus of its own, driven
 * by a WebDriver session; a file or a describe block chooses how it starts with
 * `test.use({ windowOptions: { ... } })`. The window must still be up when the test ends, its web
 * process too (unless the test said the program ends by itself), the page must have written no
 * console error the test did not expect, and SIGTERM must then end the program with status 0. The program's output is kept beside the screenshots.
 */
export const test = base.extend<{ win: AppWindow; windowOptions: WindowOptions }>({
  windowOptions: [{}, { option: true }],
  win: async ({ windowOptions }, use, testInfo) => {
    const win = await startWindow(windowOptions);
    let alive = false;
    let pageEnded: string | null = null;
    let errors: string[] = [];
    let status: Awaited<ReturnType<AppWindow["stop"]>> | null = null;
    try {
      await use(win);
    } finally {
      // What the window showed when the test failed.
      if (testInfo.status !== testInfo.expectedStatus && win.running()) await win.shot(testInfo, "failure").catch(() => {});
      alive = win.running();
      pageEnded = win.pageEnded();
      errors = win.consoleErrors();
      const log = win.log();
      status = await win.stop();
      writeFileSync(testInfo.outputPath("program.log"), log);
    }
    // A program that ended by itself as the test said (a close that quits) ends with status 0 all
    // the same, its page with it.
    if (!win.endExpected()) {
      expect(alive, "the window was still up at the end of the test").toBe(true);
      expect(pageEnded, "WebKit's web process under the page").toBeNull();
    }
    expect(errors, "the page's console errors").toEqual([]);
    expect(status, win.endExpected() ? "how the program ended" : "how SIGTERM ended the program").toEqual({ code: 0, signal: null });
  },
});

export { expect };
