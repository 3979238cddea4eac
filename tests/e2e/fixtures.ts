import { writeFileSync } from "node:fs";
import { test as base } from "@playwright/test";
import { startProgram, type Program, type ProgramOptions } from "./program";
import { startWebService, type WebService } from "./webService";

/**
 * Each test gets a program of its own, on a free port with empty folders. A file or a describe
 * block chooses how it starts with `test.use({ programOptions: { ... } })`. With
 * `test.use({ webServiceStandIn: true })` the test also gets a stand-in of the web service of its
 * own (`webService`), and the program is started pointed at it.
 */
export const test = base.extend<{
  program: Program;
  programOptions: ProgramOptions;
  webServiceStandIn: boolean;
  webService: WebService;
}>({
  programOptions: [{}, { option: true }],
  webServiceStandIn: [false, { option: true }],
  webService: async ({ webServiceStandIn }, use) => {
    if (!webServiceStandIn) return use(undefined as unknown as WebService);
    const service = await startWebService();
    try {
      await use(service);
    } finally {
      await service.stop();
    }
  },
  program: async ({ programOptions, webServiceStandIn, webService }, use, testInfo) => {
    const options = webServiceStandIn ? { ...programOptions, env: { VANTOREL_WEB_SERVICE_ORIGIN: webService.origin, ...programOptions.env } } : programOptions;
    const program = await startProgram(options);
    try {
      await use(program);
    } finally {
      await program.stop();
      // What the program logged tells what it did while the page waited in vain.
      if (testInfo.status !== testInfo.expectedStatus) {
        for (const [name, text] of [
          ["program.log", program.log()],
          ["program-stderr.txt", program.stderr()],
        ]) {
          const path = testInfo.outputPath(name);
          writeFileSync(path, text);
          await testInfo.attach(name, { path, contentType: "text/plain" });
        }
      }
    }
  },
});

export { expect } from "@playwright/test";
