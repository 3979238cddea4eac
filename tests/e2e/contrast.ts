// The contrast of every text a screen shows, as the browser draws it: each element's own text in
// its computed colour over the backgrounds behind it, composed up to the first opaque one (the
// page's own at the bottom). A text is too faint below 4.5:1, or below 3:1 when it is large
// (24 px, or 18.66 px bold). Disabled controls, texts hidden from view and texts over a picture or
// a gradient (whose colour behind cannot be known) are left out.

import type { Page } from "@playwright/test";

export interface FaintText {
  text: string;
  ratio: number;
  needed: number;
  colour: string;
  background: string;
}

/** The texts in `selector` (default the whole page) that do not reach their contrast. */
export function faintTexts(page: Page, selector = "body"): Promise<FaintText[]> {
  return page.evaluate((selector) => {
    type Rgba = [number, number, number, number];
    const parse = (css: string): Rgba | null => {
      const m = css.match(/rgba?\(([^)]+)\)/);
      if (!m) return null;
      const parts = m[1]
        .split(/[\s,/]+/)
        .filter(Boolean)
        .map(Number);
      return [parts[0], parts[1], parts[2], parts[3] ?? 1];
    };
    const over = (top: Rgba, under: Rgba): Rgba => {
      const a = top[3] + under[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i: number) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const luminance = ([r, g, b]: Rgba) => {
      const lin = (c: number) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const page: Rgba = parse(getComputedStyle(document.body).backgroundColor) ?? [255, 255, 255, 1];
    const behind = (el: Element): Rgba | null => {
      const layers: Rgba[] = [];
      for (let e: Element | null = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.backgroundImage !== "none") return null;
        const bg = parse(style.backgroundColor);
        if (bg && bg[3] > 0) layers.push(bg);
        if (bg && bg[3] >= 1) break;
      }
      let colour: Rgba = [page[0], page[1], page[2], 1];
      for (const layer of layers.reverse()) colour = over(layer, colour);
      return colour;
    };
    const opacity = (el: Element) => {
      let o = 1;
      for (let e: Element | null = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
      return o;
    };
    const faint: { text: string; ratio: number; needed: number; colour: string; background: string }[] = [];
    for (const el of document.querySelectorAll(`${selector}, ${selector} *`)) {
      const own = [...el.childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? "")
        .join("")
        .trim();
      if (!own || !(el as HTMLElement).checkVisibility?.({ visibilityProperty: true, opacityProperty: true })) continue;
      if (el.closest("[disabled], [aria-disabled=true], .sr-only")) continue;
      const style = getComputedStyle(el);
      const fg = parse(style.color);
      const bg = behind(el);
      if (!fg || !bg) continue;
      const drawn = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
      const [l1, l2] = [luminance(drawn), luminance(bg)].sort((a, b) => b - a);
      const ratio = (l1 + 0.05) / (l2 + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : 4.5;
      if (ratio < needed)
        faint.push({
          text: own.slice(0, 60),
          ratio: Math.round(ratio * 100) / 100,
          needed,
          colour: style.color,
          background: `rgb(${bg.slice(0, 3).map(Math.round).join(" ")})`,
        });
    }
    return faint;
  }, selector);
}
