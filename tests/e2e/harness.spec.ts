// The test harness itself: the options later screens rely on reach the program as they say.

import { expect, test } from "./fixtures";
import { platformFixtures, startProgram } from "./program";

type Status = { vjoy_installed: boolean; vjoy_device_configured: boolean; hidhide_installed: boolean };

test("the default start has vJoy ready on the memory backend and no HidHide", async ({ program }) => {
  const { body } = await program.post("drivers_check_status");
  expect(body as Status).toMatchObject({ vjoy_installed: true, vjoy_device_configured: true, hidhide_installed: false });
});

test("platform fixtures and no vJoy backend give vJoy installed but not configured, and HidHide", async () => {
  const program = await startProgram({
    vjoyBackend: "none",
    platformFixture: (root) => {
      platformFixtures.vjoyInstalledNotConfigured(root);
      platformFixtures.hidhideInstalled(root);
    },
  });
  try {
    const { body } = await program.post("drivers_check_status");
    expect(body as Status).toMatchObject({ vjoy_installed: true, vjoy_device_configured: false, hidhide_installed: true });
  } finally {
    await program.stop();
  }
});

test("stand-in commands on PATH record each call with its arguments whole", async () => {
  const program = await startProgram({ path: { "xdg-open": {}, pkexec: { exitCode: 126 } } });
  try {
    const opened = await program.post("plugin:opener|open_url", { url: "https://example.org/a b?x=1&y=2" });
    expect(opened.status).toBe(200);
    await expect.poll(() => program.recorded("xdg-open")).toEqual([["https://example.org/a b?x=1&y=2"]]);
    expect(program.recorded("pkexec")).toEqual([]);
  } finally {
    await program.stop();
  }
});
