// @vitest-environment node
import { readFileSync } from "node:fs";
import postcss from "postcss";
import tailwindcss from "tailwindcss";
import { describe, expect, it } from "vitest";
import config from "../tailwind.config";

const source = readFileSync(new URL("./index.css", import.meta.url), "utf8");

async function styleSheetFor(markup: string) {
  const result = await postcss([tailwindcss({ ...config, content: [{ raw: markup, extension: "html" }] })]).process(source, {
    from: undefined,
  });
  return result.css.replace(/\s+/g, " ");
}

describe("the style sheet", () => {
  it("defines the palette on the root and imports nothing, so that no fetch holds up the first screen", async () => {
    const css = await styleSheetFor('<div class="block"></div>');
    expect(css).not.toContain("@import");
    for (const [name, rgb] of [
      ["bg", "10 10 14"],
      ["background", "10 10 14"],
      ["surface", "18 18 24"],
      ["surface-elevated", "26 26 36"],
      ["border", "40 40 56"],
      ["border-subtle", "32 32 44"],
      ["text-primary", "255 255 255"],
      ["text-secondary", "148 163 184"],
      ["accent", "59 130 246"],
    ])
      expect(css).toContain(`--color-${name}: ${rgb};`);
    expect(css).toMatch(/body \{ background-color: rgb\(var\(--color-bg\)\);/);
  });

  it("gives a bare border the subtle palette colour, not the reset's grey", async () => {
    const css = await styleSheetFor('<div class="border"></div>');
    const everyElement = [...css.matchAll(/\*, ::before, ::after \{([^}]*)\}/g)].map((m) => m[1]).join(" ");
    expect(everyElement).toContain("border-color: rgb(var(--color-border-subtle) / 0.5)");
    expect(everyElement).not.toMatch(/#e5e7eb/);
  });

  it("makes the palette and the standard animations usable as utilities", async () => {
    const css = await styleSheetFor('<div class="bg-background/95 text-text-secondary animate-spin animate-ping"></div>');
    expect(css).toContain("background-color: rgb(var(--color-background) / 0.95)");
    expect(css).toContain("animation: spin 1s linear infinite");
    expect(css).toContain("animation: ping 1s cubic-bezier(0, 0, 0.2, 1) infinite");
  });
});
