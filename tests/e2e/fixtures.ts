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
  program: async ({ programOptions, webServiceStandIn, webService }, use) => {
    const options = webServiceStandIn
      ? { ...programOptions, env: { VANTOREL_WEB_SERVICE_ORIGIN: webService.origin, ...programOptions.env } }
      : programOptions;
    const program = await startProgram(options);
    try {
      await use(program);
    } finally {
      await program.stop();
    }
  },
});

export { expect } from "@playwright/test";
