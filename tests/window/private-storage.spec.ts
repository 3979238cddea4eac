// The page's storage in the real window is the user's alone: what WebKit itself writes into the
// data folder (local storage, its caches and salts) is closed to other users whatever the umask
// the program was started with, and the folders an earlier version left open are closed at the
// next start with what they hold kept.

import { chmodSync, lstatSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { expect, test } from "@playwright/test";
import { scaled } from "../e2e/machine";
import { startWindow, type AppWindow } from "./window";

interface Entry {
  path: string;
  folder: boolean;
  mode: number;
}

/** Every folder and file under `root`, links not followed. */
function entries(root: string): Entry[] {
  const out: Entry[] = [];
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      const info = lstatSync(path);
      if (info.isSymbolicLink()) continue;
      out.push({ path: relative(root, path), folder: info.isDirectory(), mode: info.mode & 0o7777 });
      if (info.isDirectory()) walk(path);
    }
  };
  walk(root);
  return out;
}

/** What of the data folder another user could read or enter. */
const open = (root: string) =>
  [{ path: ".", folder: true, mode: lstatSync(root).mode & 0o7777 }, ...entries(root)]
    .filter((e) => (e.folder ? e.mode !== 0o700 : (e.mode & 0o077) !== 0))
    .map((e) => `${e.path} ${e.mode.toString(8)}`);

const dataFolder = (win: AppWindow) => join(win.dataHome, "vantorel");
const MARK = "kept-by-the-user-alone";
const stored = (win: AppWindow) => win.driver.executeScript<string | null>(`return localStorage.getItem("private-storage-mark");`);

/** Stores the mark and waits until WebKit has written local storage to the disk. */
async function storeMark(win: AppWindow) {
  await win.driver.executeScript(`localStorage.setItem("private-storage-mark", arguments[0]);`, MARK);
  await expect
    .poll(() => entries(dataFolder(win)).filter((e) => !e.folder && /localstorage/i.test(e.path)).length, { timeout: scaled(30_000) })
    .toBeGreaterThan(0);
}

test.describe("the page's storage", () => {
  let umask = 0;
  // As users' sessions start programs: what WebKit makes would be open to all without the folder's own rule.
  test.beforeEach(() => {
    umask = process.umask(0o022);
  });
  test.afterEach(() => {
    process.umask(umask);
  });

  test("what WebKit writes is the user's alone; folders an earlier version left open are closed at the next start", async () => {
    let win = await startWindow({ keepFolders: true });
    const folders = win.prepared;
    try {
      await storeMark(win);
      expect(open(dataFolder(win))).toEqual([]);
      expect(entries(dataFolder(win)).filter((e) => e.path.startsWith("webview")).length).toBeGreaterThan(3);
    } finally {
      expect(await win.stop()).toEqual({ code: 0, signal: null });
    }

    // As an earlier version left them: folders 0755, WebKit's files 0644.
    for (const e of entries(dataFolder(win))) chmodSync(join(dataFolder(win), e.path), e.folder ? 0o755 : 0o644);
    chmodSync(dataFolder(win), 0o755);
    expect(open(dataFolder(win))).not.toEqual([]);

    win = await startWindow({ folders });
    try {
      await expect.poll(() => stored(win), { timeout: scaled(15_000) }).toBe(MARK);
      expect(open(dataFolder(win))).toEqual([]);
    } finally {
      expect(await win.stop()).toEqual({ code: 0, signal: null });
    }
  });
});
