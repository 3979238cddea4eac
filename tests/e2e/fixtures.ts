import { test as base } from "@playwright/test";
import { startProgram, type Program, type ProgramOptions } from "./program";

/**
 * Each test gets a program of its own, on a free port with empty folders. A file or a describe
 * block chooses how it starts with `test.use({ programOptions: { ... } })`.
 */
export const test = base.extend<{ program: Program; programOptions: ProgramOptions }>({
  programOptions: [{}, { option: true }],
  program: async ({ programOptions }, use) => {
    const program = await startProgram(programOptions);
    try {
      await use(program);
    } finally {
      await program.stop();
    }
  },
});

export { expect } from "@playwright/test";
