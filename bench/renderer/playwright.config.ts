import { defineConfig } from "@playwright/test";
import base from "../../tests/e2e/playwright.config";

// The renderer's benchmarks: the end-to-end harness (Debian's chromium against the real program),
// one measurement at a time, so that nothing else of this run shares the machine's cores.
export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: "*.bench.ts",
  fullyParallel: false,
  workers: 1,
  timeout: 3_600_000,
  outputDir: "../../build-bench-results",
  use: {
    ...base.use,
    launchOptions: {
      ...base.use?.launchOptions,
      // The baseline's files and the minimal page are answered by the test itself, which leaves
      // their documents outside the local address space: their WebSocket to the loopback host
      // would be refused as a public page's request to a local one.
      args: [...(base.use?.launchOptions?.args ?? []), "--disable-features=LocalNetworkAccessChecks"],
    },
  },
});
