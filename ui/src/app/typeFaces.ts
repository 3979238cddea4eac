// The type faces of the texts that the screens after the first one draw, found while the page is
// idle once the first screen is painted, so that no screen waits for them when it is first drawn.
//
// WebKitGTK finds the face of a text through fontconfig, family by family down the text's font
// stack, for every new combination of size, weight, numeric figures, letter spacing and language,
// and keeps what it found for as long as its web process lives. Each family is a full fontconfig
// match (1.3 ms on the test machine), and most of the families the style sheet names (four in the
// sans-serif stack, eight in the monospace one) are not on a Linux desktop, so a new combination
// costs 5 ms in the sans-serif stack and 11 ms in the monospace one. A device's page drawn for the
// first time spent about 55 of its 120 to 170 ms on its seven; drawn again after a reload, none.
// tests/e2e/type-faces.spec.ts holds the list to what the screens draw.

/**
 * The texts' looks that the screens after the first one draw, each as the utility classes that
 * give it (the document's language and the body's type settings apply to all), in the order a
 * first start reaches them. Those the language screen draws as well cost nothing once it has
 * drawn them in the same language; they are here for a language chosen on it.
 */
export const LATER_TEXT_STYLES: readonly string[] = [
  // The welcome wizard: its title and line, its step headings, the toggles' titles and lines, its
  // buttons, the summary's emoji.
  "text-2xl font-bold",
  "text-sm",
  "text-lg font-semibold",
  "text-sm font-medium",
  "text-xs",
  "font-medium",
  "text-xl",
  // The driver set-up's status icon.
  "text-3xl",
  // The main shell and its device list.
  "text-sm font-semibold",
  "text-[11px]",
  "text-xl font-semibold",
  // A device's page: its headings and labels, the live figures and the curve's read-out.
  "font-semibold",
  "text-xs font-medium",
  "text-xs font-medium tracking-wide",
  "text-[10px] tracking-wide",
  "font-mono text-2xl font-semibold tabular-nums",
  "font-mono text-sm tabular-nums",
  "font-mono text-[11px]",
  // The other pages: body text, the community's join code; the sessions, a session's detail, the
  // drivers and performance pages with their figures and lap times.
  "text-base",
  "font-mono text-sm tracking-wider",
  "text-[11px] font-medium",
  "text-[11px] tracking-wide",
  "text-sm tabular-nums",
  "font-semibold tabular-nums",
  "text-2xl font-semibold tabular-nums",
  "font-mono text-sm font-semibold tabular-nums",
];

// Latin letters and figures: the faces are chosen per look, whatever the characters.
const SAMPLE = "Ag 09";

/**
 * Lays out a line in each of `styles` in a box that is never drawn (taken out again in the same
 * task, before any frame), one look a task so that nothing the user does waits behind more than
 * one; returns what stops it.
 */
export function findTypeFaces(styles: readonly string[]): () => void {
  const box = document.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.style.cssText = "position:fixed;left:0;top:0;visibility:hidden;pointer-events:none";
  let next = 0;
  let timer = 0;
  const step = () => {
    const line = document.createElement("span");
    line.className = styles[next++];
    line.textContent = SAMPLE;
    box.replaceChildren(line);
    document.body.append(box);
    // Layout measures the line, which needs its face.
    void box.offsetWidth;
    box.remove();
    if (next < styles.length) timer = window.setTimeout(step, 0);
  };
  if (styles.length > 0) timer = window.setTimeout(step, 0);
  return () => window.clearTimeout(timer);
}

/**
 * Finds the faces of the later screens' looks now, and again whenever the document's language
 * changes (the language is part of each look); returns what stops it.
 */
export function findLaterTypeFaces(): () => void {
  let stop = findTypeFaces(LATER_TEXT_STYLES);
  const language = new MutationObserver(() => {
    stop();
    stop = findTypeFaces(LATER_TEXT_STYLES);
  });
  language.observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
  return () => {
    language.disconnect();
    stop();
  };
}
