// The test harness itself: the options later screens rely on reach the program as they say, and a
// program's folders outlast every process that may write into them.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, test } from "./fixtures";
import { processTree, waitEnded } from "./processes";
import { platformFixtures, startProgram, stopChild } from "./program";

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

test("a program's folders are removed once every process it started has ended", async () => {
  const root = mkdtempSync(join(tmpdir(), "vantorel-e2e-"));
  // As WebKit's network process does after the window's program: a child that still writes into
  // the folders a moment after its parent has ended.
  const late = 'while kill -0 $$ 2>/dev/null; do sleep 0.05; done; sleep 0.2; mkdir "$1/late" && touch "$1/late/written"';
  const parent = spawn("sh", ["-c", `(${late}) & exec sleep infinity`, "sh", root], { stdio: "ignore" });
  await expect.poll(() => processTree(parent.pid!).length).toBeGreaterThan(1);
  const started = processTree(parent.pid!);
  expect(await stopChild(parent, root)).toEqual({ code: null, signal: "SIGTERM" });
  expect(await waitEnded(started, 0)).toEqual([]);
  expect(existsSync(root)).toBe(false);
});
