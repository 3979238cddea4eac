// The looks whose type faces the page finds ahead, once its first screen is painted
// (ui/src/app/typeFaces.ts), are the looks the later screens draw: one the list misses costs its
// screen's first drawing in the window (bench/window/screens.bench.ts), one no screen draws costs
// the idle page for nothing. A first start through the wizard and the driver set-up to the main
// shell, a device's page, every sidebar page, and the drivers and performance pages.

import { LATER_TEXT_STYLES } from "../../ui/src/app/typeFaces";
import { expect, test } from "./fixtures";
import { offline } from "./offline";
import { recordSessionAtSpa, SESSION_LINK_PAGES, SIDEBAR_PAGES } from "./sidebar";

// Without the memory backend vJoy counts as not installed: the driver set-up follows the wizard.
test.use({ programOptions: { vjoyBackend: "none" } });

/**
 * In the page: with `styles`, the look of each, laid out as the page lays out the list's lines;
 * without, the looks of the texts on screen in the document's language (the language table names
 * each language in its own), each with a text that shows it. A look is what picks a text's face.
 */
function looks(styles: readonly string[] | null): Record<string, string> {
  const lookOf = (el: Element) => {
    const s = getComputedStyle(el);
    return [s.fontFamily, s.fontSize, s.fontWeight, s.fontStyle, s.fontVariantNumeric, `spacing ${s.letterSpacing}`].join(" / ");
  };
  const found: Record<string, string> = {};
  if (styles) {
    for (const style of styles) {
      const line = document.createElement("span");
      line.className = style;
      document.body.append(line);
      found[style] = lookOf(line);
      line.remove();
    }
    return found;
  }
  for (const el of document.body.querySelectorAll("*")) {
    const field = el.matches("input:not([type=checkbox]):not([type=radio]):not([type=range]), textarea, select");
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent!.trim());
    const text = field ? "(a field)" : own.join(" ").trim();
    if (!text || !el.getClientRects().length || getComputedStyle(el).visibility === "hidden") continue;
    if ((el.closest("[lang]")?.getAttribute("lang") ?? "") !== document.documentElement.lang) continue;
    found[lookOf(el)] ??= text;
  }
  return found;
}

test("the looks whose faces are found ahead are those the later screens draw", async ({ page, program }) => {
  await offline(page);
  await page.goto(program.url);
  await expect(page.getByRole("heading", { name: "Choose your language" })).toBeVisible();
  const later: Record<string, string> = {};
  // Once the screen's data has come: no spinner left.
  const look = async () => {
    await expect(page.locator(".animate-spin")).toHaveCount(0);
    for (const [found, text] of Object.entries(await page.evaluate(looks, null))) later[found] ??= text;
  };

  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.getByRole("heading", { name: "Startup Settings" })).toBeVisible();
  await look();
  await page.getByRole("button", { name: "Continue" }).click();
  await expect(page.getByRole("heading", { name: "All Set!" })).toBeVisible();
  await look();
  await page.getByRole("button", { name: "Skip and use defaults" }).click();
  await expect(page.getByTestId("setup-status")).toHaveText("Ready to install drivers");
  await look();
  await page.getByRole("button", { name: "Skip for now" }).click();
  await expect(page.getByTestId("page")).toHaveAttribute("data-page", "home");
  await expect(page.getByTestId("device-status")).toHaveText("No devices configured");
  await look();

  // A saved device, then its page.
  await page.evaluate(
    (device) => {
      const data = JSON.parse(localStorage.getItem("vantorel-data")!);
      data.devices = [device];
      localStorage.setItem("vantorel-data", JSON.stringify(data));
    },
    { id: "46d:c29a:0", vendorId: 0x46d, productId: 0xc29a, name: "Handbrake HB1", lastConnected: 0, deviceType: "handbrake" },
  );
  await page.reload();
  await page.getByRole("button", { name: "Skip for now" }).click();
  await page.getByRole("button", { name: "Handbrake HB1" }).click();
  await expect(page.getByTestId("device-detail")).toBeVisible();
  await look();

  const nav = (name: string) => page.getByTestId("sidebar").getByRole("button", { name, exact: true });
  for (const [entry, id] of SIDEBAR_PAGES) {
    await nav(entry).click();
    await expect(page.getByTestId("page")).toHaveAttribute("data-page", id);
    await look();
  }
  await recordSessionAtSpa(program);
  for (const [link, id] of SESSION_LINK_PAGES) {
    await nav("Sessions").click();
    await page.getByTestId("session-card").first().getByRole("button", { name: /^Spa,/ }).click();
    await look();
    await page.getByTestId("page").getByRole("button", { name: link, exact: true }).click();
    await expect(page.getByTestId("page")).toHaveAttribute("data-page", id);
    await look();
  }

  const listed = Object.entries(await page.evaluate(looks, LATER_TEXT_STYLES));
  const missing = Object.entries(later).filter(([found]) => !listed.some(([, l]) => l === found));
  expect(missing, "looks the later screens draw that the list does not find ahead (look, a text in it)").toEqual([]);
  const unused = listed.filter(([, found]) => !(found in later));
  expect(unused, "entries of the list that no later screen draws").toEqual([]);
});
