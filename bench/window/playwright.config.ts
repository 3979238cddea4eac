import { resolve } from "node:path";
import { defineConfig } from "@playwright/test";
import base from "../../tests/window/playwright.config";

// The real window's benchmarks: the window harness (tests/window), one measurement at a time, so
// that nothing else of this run shares the machine's cores.
export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: "*.bench.ts",
  fullyParallel: false,
  workers: 1,
  timeout: 3_600_000,
  outputDir: resolve(__dirname, "../..", process.env.VANTOREL_BUILD_DIR ?? "build-bench", "window-bench-results"),
});
