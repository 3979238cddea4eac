// A driver the user tags while the game runs, met again in the game's next session, in the real
// window with a synthetic iRacing beside it: the alert comes, as an opaque notice above the page
// that covers none of its controls, at the window's least size too, in English and German.

import { startIRacing } from "../e2e/iracing";
import { scaled } from "../e2e/machine";
import { PAST_FIRST_SCREENS } from "../e2e/storage";
import { expect, test } from "./fixtures";
import type { AppWindow } from "./window";

interface Summary {
  id: string;
  endedAt: string | null;
}

// The page's controls and headings in view that something else is drawn over at their middle.
const covered = (win: AppWindow) =>
  win.driver.executeScript<string[]>(`
    const main = document.querySelector("[data-testid=page]").getBoundingClientRect();
    return [...document.querySelectorAll("[data-testid=page] :is(button, a[href], input, select, [role=switch], h1, h2)")]
      .filter((el) => el.getClientRects().length > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        if (x < main.left || x > main.right || y < main.top || y > main.bottom) return false;
        const top = document.elementFromPoint(x, y);
        return !(top && (el === top || el.contains(top)));
      })
      .map((el) => el.tagName + ": " + (el.getAttribute("aria-label") || el.textContent.trim()).slice(0, 40));`);

// The alpha of each alert's own background (1: nothing shows through it).
const alphas = (win: AppWindow) =>
  win.driver.executeScript<number[]>(`
    return [...document.querySelectorAll("[data-testid=tagged-alert]")].map((el) => {
      const m = getComputedStyle(el).backgroundColor.match(/rgba?\\(([^)]*)\\)/);
      const parts = m ? m[1].split(",").map(Number) : [];
      return parts.length === 4 ? parts[3] : parts.length === 3 ? 1 : 0;
    });`);

test.use({ windowOptions: { ownProcessList: true } });

for (const language of ["en", "de"] as const) {
  test(`a driver tagged during a run is alerted of in the next session, above the page (${language})`, async ({ win }, testInfo) => {
    test.setTimeout(scaled(180_000));
    const sessions = () => win.invoke<Summary[]>("plugin:session-store|session_list", { filter: {} });
    const bert = () => win.invoke<{ id: string } | null>("plugin:session-store|driver_find_by_name", { name: "Bert Lang", simulator: "iRacing" });
    let iracing = startIRacing(win);
    try {
      await win.seed({ preferences: { ...PAST_FIRST_SCREENS, language } });
      await expect.poll(() => win.attribute({ testId: "page" }, "data-page")).toBe("home");
      await expect.poll(async () => (await bert())?.id ?? null, { timeout: scaled(30_000) }).not.toBeNull();
      // Tagged while the game runs, as a session's drivers store it.
      await win.invoke("plugin:session-store|driver_update_tag", { driverId: (await bert())!.id, tag: "dangerous" });

      // The game quits and starts again: its next session meets him.
      await iracing.stop();
      await expect.poll(async () => (await sessions())[0]?.endedAt ?? null, { timeout: scaled(30_000) }).not.toBeNull();
      iracing = startIRacing(win);
      await expect.poll(async () => (await sessions()).length, { timeout: scaled(30_000) }).toBe(2);
      await expect.poll(() => win.text({ testId: "tagged-alert" }), { timeout: scaled(30_000) }).toContain("Dangerous driver spotted in iRacing, P1.");
      expect(await win.text({ testId: "tagged-alert" })).toContain("Bert Lang");

      expect(await alphas(win)).toEqual([1]);
      expect(await covered(win)).toEqual([]);
      await win.shot(testInfo, `alert-${language}`);

      await win.driver.manage().window().setRect({ width: 480, height: 580 });
      await expect.poll(() => win.driver.executeScript<number>("return innerWidth")).toBe(480);
      expect(await covered(win)).toEqual([]);
      await win.shot(testInfo, `alert-least-size-${language}`);

      // Dismissed, it leaves the page its room.
      await win.click({ role: "button", name: language === "en" ? "Close" : "Schließen", within: { testId: "tagged-alert" } });
      await expect.poll(async () => (await win.findAll({ testId: "tagged-alert" })).length).toBe(0);
    } finally {
      await iracing.stop();
    }
  });
}
