import { test as base } from "@playwright/test";
import { startProgram, type Program } from "./program";

/** Each test gets a program of its own, on a free port with empty folders. */
export const test = base.extend<{ program: Program }>({
  program: async ({}, use) => {
    const program = await startProgram();
    try {
      await use(program);
    } finally {
      await program.stop();
    }
  },
});

export { expect } from "@playwright/test";
