// The session cards of Session History, drawn as a window onto the list: the cards in view and a
// page (20) either side of them. A long history loaded page after page would otherwise keep
// hundreds of cards in the page. The cards stand in the list's own flow, with the room of those
// not drawn held above and below them, so the page scrolls as one document. A page that
// arrives is drawn at once below the view, so scrolling onto it draws nothing new; the card
// that has the focus stays drawn with its neighbours however far the list scrolls, so the
// keyboard never loses it and goes on from it to the next card;
// and each card says its place in the whole list to screen readers.

import { observeElementRect, useVirtualizer, type Range, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import type { SessionSummary } from "../store/types";
import { scrollingAncestor } from "./parts";
import { SessionCard, type SessionCardProps } from "./SessionCard";

/** The cards drawn beyond the view on either side: one page. */
const OVERSCAN = 20;
/** A card's height as drawn at the page's usual width, before it is measured (px). */
const CARD_ESTIMATE = 143;
const GAP = 12;

export interface SessionListProps extends Omit<SessionCardProps, "session" | "now" | "index" | "setSize" | "spaceBefore" | "ref"> {
  sessions: readonly SessionSummary[];
  /** The drawing time, for the sessions without an end. */
  now: number;
  /**
   * The cards' measured sizes, kept by the page while a detail replaces the list: back from it,
   * the list has its height at once and stands where it was scrolled to.
   */
  measured: { current: VirtualItem[] };
}

// A scroller that has no height yet (not laid out, or a page without layout) is taken as the
// window's height, so the first cards are drawn all the same.
const observeHeight = (instance: Virtualizer<HTMLElement, HTMLLIElement>, report: (rect: { width: number; height: number }) => void) =>
  observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }));

/** The height of `sessions`' cards with the gaps between them, each as measured or estimated. */
function roomOf(sessions: readonly SessionSummary[], measured: readonly VirtualItem[]) {
  const sizes = new Map(measured.map((item) => [item.key, item.size]));
  return sessions.reduce((room, s, i) => room + (sizes.get(s.id) ?? CARD_ESTIMATE) + (i > 0 ? GAP : 0), 0);
}

/** The index of the card holding `element`, if any. */
const cardIndex = (element: EventTarget | null) => {
  const card = element instanceof Element ? element.closest<HTMLElement>("[data-index]") : null;
  return card ? Number(card.dataset.index) : null;
};

export function SessionList({ sessions, now, measured, ...actions }: SessionListProps) {
  const list = useRef<HTMLUListElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  // Where the list starts in its scroller's content: the page's header and toolbar are above it.
  const [margin, setMargin] = useState(0);
  const [focused, setFocused] = useState<number | null>(null);

  // Found again as pages arrive: a failure line or the toolbar above may have moved the list by
  // then, and a card or two of error in the window is well within the page drawn either side.
  const pages = sessions.length;
  useLayoutEffect(() => {
    const element = list.current;
    // Without a scrolling ancestor the document scrolls.
    const scrolls = scrollingAncestor(element) ?? document.documentElement;
    setScroller(scrolls);
    if (!element) return;
    const start = element.getBoundingClientRect().top - scrolls.getBoundingClientRect().top + scrolls.scrollTop;
    setMargin((was) => (was === start ? was : start));
  }, [pages]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const start = Math.max(range.startIndex - range.overscan, 0);
      const end = Math.min(range.endIndex + range.overscan, range.count - 1);
      const shown = Array.from({ length: end - start + 1 }, (_, i) => start + i);
      if (focused === null) return shown;
      // The focused card and its neighbours, so that Tab and Shift+Tab go on to the next card.
      const kept = [focused - 1, focused, focused + 1].filter((i) => i >= 0 && i < range.count && (i < start || i > end));
      return [...shown, ...kept].sort((a, b) => a - b);
    },
    [focused],
  );

  const virtualizer = useVirtualizer<HTMLElement, HTMLLIElement>({
    count: sessions.length,
    observeElementRect: observeHeight,
    getScrollElement: () => scroller,
    // Off until the scroller is known, and then from where it stands: back from a detail, the
    // page has been scrolled to where it was before the list is drawn again.
    enabled: scroller !== null,
    initialOffset: () => scroller?.scrollTop ?? 0,
    estimateSize: () => CARD_ESTIMATE,
    getItemKey: (index) => sessions[index].id,
    overscan: OVERSCAN,
    gap: GAP,
    scrollMargin: margin,
    rangeExtractor,
    initialMeasurementsCache: measured.current,
  });
  // The cards stand in flow: a card that changes size moves those below it by itself, so the
  // scroll position needs no correction of the virtualizer's own.
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = () => false;
  useLayoutEffect(() => () => void (measured.current = virtualizer.measurementsCache.map((item) => ({ ...item }))), [measured, virtualizer]);

  const drawn = virtualizer.getVirtualItems();
  // Room for the cards not drawn: before the first drawn one, after the last one, and between
  // the focused card and the others when it lies outside the window.
  // Before its scroller is known nothing is drawn, and the list holds the room of all its cards
  // (as measured before, where they were): back from a detail, the page can then stand where it
  // was scrolled to at once.
  const total = scroller === null ? roomOf(sessions, measured.current) : virtualizer.getTotalSize();
  const top = drawn.length > 0 ? drawn[0].start - margin : 0;
  const bottom = drawn.length > 0 ? total - (drawn[drawn.length - 1].end - margin) : total;

  return (
    <ul
      ref={list}
      className="flex flex-col gap-3"
      aria-label="Sessions"
      style={{ paddingTop: top, paddingBottom: bottom }}
      onFocus={(event: FocusEvent) => setFocused(cardIndex(event.target))}
      onBlur={(event: FocusEvent) => {
        if (cardIndex(event.relatedTarget) === null) setFocused(null);
      }}
    >
      {drawn.map((item, i) => {
        const session = sessions[item.index];
        const previous = drawn[i - 1];
        const spaceBefore = previous && item.index !== previous.index + 1 ? Math.max(item.start - previous.end - GAP, 0) : 0;
        return (
          <SessionCard
            key={item.key}
            ref={virtualizer.measureElement}
            session={session}
            index={item.index}
            setSize={sessions.length}
            spaceBefore={spaceBefore}
            now={session.endedAt == null ? now : undefined}
            {...actions}
          />
        );
      })}
    </ul>
  );
}
