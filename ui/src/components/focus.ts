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

/**
 * Puts the focus on the first heading inside `container` (made focusable by script only), else
 * on the container: where the keyboard starts on a screen that replaced the one it was on.
 */
export function focusHeading(container: HTMLElement | null, headings = "h1, h2") {
  const target = container?.querySelector<HTMLElement>(headings) ?? container;
  if (!target) return;
  if (!target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  target.focus({ preventScroll: true });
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
export function useFocusAfterChange(
  key: unknown,
  container: RefObject<HTMLElement | null> | (() => HTMLElement | null),
  headings?: string,
) {
  const shown = useRef(key);
  useEffect(() => {
    if (Object.is(shown.current, key)) return;
    shown.current = key;
    if (focusLost()) focusHeading(typeof container === "function" ? container() : container.current, headings);
  }, [key, container, headings]);
}
