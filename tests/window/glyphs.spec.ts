// Japanese text draws real glyphs in the window's own engine: without a font that has them, every
// character draws as the same missing-glyph box, as "日本語" on the language screen once did.

import { expect, test } from "./fixtures";

test("the language screen's Japanese draws a glyph for each character in the window", async ({ win }) => {
  await win.waitFor({ role: "button", name: /日本語/ });

  // Each character alone on a canvas, large, in the page's own type faces, read back as pixels:
  // U+10FFFD is a character no font has, so it draws the missing-glyph box. (WebKit shoots an
  // element black under a virtual display, and whole-window shots differ by a few bytes between
  // equal frames, so the pixels are the canvas's own.)
  const pixels = await win.driver.executeScript<string[]>(
    `
    const family = getComputedStyle(document.body).fontFamily;
    return arguments[0].map((text) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 80;
      const ctx = canvas.getContext("2d");
      ctx.fillStyle = "#fff";
      ctx.fillRect(0, 0, 80, 80);
      ctx.fillStyle = "#000";
      ctx.font = "64px " + family;
      ctx.textBaseline = "top";
      ctx.fillText(text, 8, 8);
      return Array.from(ctx.getImageData(0, 0, 80, 80).data, (v) => (v < 128 ? "1" : "0")).join("");
    });
  `,
    ["日", "本", "\u{10FFFD}"],
  );
  const [sun, book, missing] = pixels;
  expect(sun.includes("1"), "日 draws something").toBe(true);
  expect(sun, "日 and 本 draw alike: no Japanese font").not.toBe(book);
  expect(sun, "日 draws the missing-glyph box").not.toBe(missing);
});
