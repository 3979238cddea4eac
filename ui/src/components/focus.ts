// What the keyboard can reach inside a container, in document order, and where the focus goes
// when the control that had it is gone.

import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "area[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "[contenteditable=true]",
  "[tabindex]",
].join(",");

export function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.hasAttribute("inert") && !el.closest("[hidden],[inert]"),
  );
}

function focusByScript(target: HTMLElement) {
  if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  target.focus({ preventScroll: true });
}

/**
 * Puts the focus on the first heading inside `container` (made focusable by script only), else
 * on the container: where the keyboard starts on a screen that replaced the one it was on.
 * A screen whose script is still loading has no heading yet; the focus then waits on the
 * container and moves to the heading once it is drawn, unless the user has moved it meanwhile.
 */
export function focusHeading(container: HTMLElement | null, headings = "h1, h2") {
  if (!container) return;
  const heading = container.querySelector<HTMLElement>(headings);
  focusByScript(heading ?? container);
  if (heading || typeof MutationObserver !== "function") return;
  const watch = new MutationObserver(() => {
    if (document.activeElement !== container) return watch.disconnect();
    const drawn = container.querySelector<HTMLElement>(headings);
    if (!drawn) return;
    watch.disconnect();
    focusByScript(drawn);
  });
  watch.observe(container, { childList: true, subtree: true });
}

/** Whether the focus went with an element that is gone (it then rests on the page body). */
export const focusLost = () => {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
};

/**
 * After `key` changes (a new screen, page or step), a focus that was lost with the control that
 * made the change moves to the first heading in `container`; one that is still on a control
 * stays there.
 */
export function useFocusAfterChange(key: unknown, container: RefObject<HTMLElement | null> | (() => HTMLElement | null), headings?: string) {
  const shown = useRef(key);
  useEffect(() => {
    if (Object.is(shown.current, key)) return;
    shown.current = key;
    if (focusLost()) focusHeading(typeof container === "function" ? container() : container.current, headings);
  }, [key, container, headings]);
}
