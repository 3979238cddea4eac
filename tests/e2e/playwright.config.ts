import { defineConfig } from "@playwright/test";
import { scaled } from "./machine";

// Debian's chromium, never a downloaded browser; the tests start the program themselves.
export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  // The time-outs follow the machine (tests/e2e/machine.ts): a test of many steps that takes 5 s
  // on a quiet machine takes half a minute on two cores beside other work.
  timeout: scaled(60_000),
  // A page's answer waits on the program's native steps (a factory reset releases every device
  // and ends the session before it reloads), so a condition is given 15 s to hold rather than
  // the default 5.
  expect: { timeout: scaled(15_000) },
  fullyParallel: true,
  workers: 2,
  reporter: [["list"]],
  outputDir: "../../build-e2e-results",
  use: {
    headless: true,
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--headless",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    },
  },
});
