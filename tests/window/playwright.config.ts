import { resolve } from "node:path";
import { defineConfig } from "@playwright/test";
import { scaled } from "../e2e/machine";

// The real desktop window under WebKitWebDriver: no browser of Playwright's is started, the
// runner only runs the tests, which start the program themselves (tests/window/window.ts).
// Screenshots and the program's log of each test are kept in the build folder.
export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  // The time-outs follow the machine (tests/e2e/machine.ts). The window's answers wait on the
  // program's native steps and on WebKit's own processes: a condition is given 15 s to hold.
  timeout: scaled(120_000),
  expect: { timeout: scaled(15_000) },
  fullyParallel: true,
  workers: 2,
  reporter: [["list"]],
  outputDir: resolve(__dirname, "../..", process.env.VANTOREL_BUILD_DIR ?? "build", "window-results"),
});
