// Japanese text draws real glyphs: without a font that has them, every character draws as the
// same missing-glyph box, as "日本語" on the language screen once did.

import { expect, test } from "./fixtures";

test("the language screen's Japanese draws a glyph for each character", async ({ page, program }) => {
  await page.goto(program.url);
  await expect(page.getByRole("button", { name: /日本語/ })).toBeVisible();

  // Each character alone, large, in the page's own type faces; U+10FFFD is a character no font
  // has, so it draws the missing-glyph box.
  const draw = async (text: string) => {
    await page.evaluate((t) => {
      const probe = document.createElement("span");
      probe.id = "glyph-probe";
      probe.textContent = t;
      probe.style.cssText = "position:fixed;left:0;top:0;font-size:64px;line-height:1;color:#000;background:#fff;z-index:2147483647";
      document.body.append(probe);
    }, text);
    const pixels = await page.locator("#glyph-probe").screenshot();
    await page.evaluate(() => document.getElementById("glyph-probe")?.remove());
    return pixels;
  };
  const [sun, book, missing] = [await draw("日"), await draw("本"), await draw("\u{10FFFD}")];
  expect(sun.equals(book), "日 and 本 draw alike: no Japanese font").toBe(false);
  expect(sun.equals(missing), "日 draws the missing-glyph box").toBe(false);
});
