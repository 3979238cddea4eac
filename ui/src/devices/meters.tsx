// The live figures' boxes: the bars and the texts that change with every frame of a working
// device. Without a GPU WebKit paints this window without compositing, and there a moved box (a
// transform, a new left or top) or a new text in a box of the page's flow lays out the whole page
// and paints again the cards and bars around it: at 60 frames a second that cost the web process
// more than all else on the device page. So a bar's fill is clipped, never moved, which only
// paints the bar; and a figure's text sits in a box of a fixed size out of the flow, which WebKit
// lays out alone.

import { useRef, type Ref } from "react";
import type { PollData } from "../lib/types";
import { useLiveDrawing } from "./liveData";

/** A live figure's text: its value in percent. */
export const percentText = (value: number) => `${value}%`;

/** A figure as a bar or a percentage shows it: within 0..100. */
export const shownPercent = (value: number) => Math.min(100, Math.max(0, value));

// At 0 % the clip takes the whole fill: no rounded sliver is left.
const fillClip = (shown: number) => `inset(0 ${100 - shown}% 0 0 round 9999px)`;

/** A meter of 0..100 percent; `fill` is the full class of its filled part. */
export function PercentBar({
  value,
  label,
  fill,
  className = "",
  meterRef,
}: {
  value: number;
  label: string;
  fill: string;
  className?: string;
  meterRef?: Ref<HTMLDivElement>;
}) {
  const shown = shownPercent(value);
  return (
    <div
      ref={meterRef}
      className={`h-1.5 overflow-hidden rounded-full bg-neutral-800 [contain:strict] ${className}`}
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={shown}
    >
      <div className={`h-full w-full rounded-full ${fill}`} style={{ clipPath: fillClip(shown) }} />
    </div>
  );
}

/** Draws `value` into a PercentBar's meter, as the bar would draw it. */
export function drawPercentBar(meter: HTMLElement, value: number) {
  const shown = shownPercent(value);
  meter.setAttribute("aria-valuenow", String(shown));
  const fill = meter.firstElementChild;
  if (fill instanceof HTMLElement) fill.style.clipPath = fillClip(shown);
}

export interface LiveTextProps {
  /** A fixed width and height (e.g. "h-8 w-28"): the figure's longest text must fit. */
  size: string;
  /** The place of the box in the flow: its margins, its display. */
  className?: string;
  /** The text's own look: font, colour, alignment. */
  textClass?: string;
  testId?: string;
  /** The element whose text drawText changes. */
  textRef?: Ref<HTMLSpanElement>;
  children: string;
}

/**
 * A live figure's text. The box in the flow keeps the figure's place; the text is drawn in a box
 * of the same size laid over it out of the flow (absolute, of a fixed size and clipped), so that
 * WebKit lays out that box alone when the text changes. The text is in a child of that box: the
 * box bounds the layout of what is inside it, not its own.
 */
export function LiveText({ size, className = "", textClass = "", testId, textRef, children }: LiveTextProps) {
  return (
    <span className={`relative block shrink-0 ${size} ${className}`} data-testid={testId}>
      <span className={`absolute left-0 top-0 overflow-hidden ${size} [contain:strict]`}>
        <span ref={textRef} className={`block ${textClass}`}>
          {children}
        </span>
      </span>
    </span>
  );
}

/** Sets the text of an element that holds text alone, keeping its text node. */
export function drawText(element: HTMLElement, text: string) {
  const node = element.firstChild;
  if (node instanceof Text && node === element.lastChild) {
    if (node.data !== text) node.data = text;
  } else element.textContent = text;
}

/**
 * A live figure's text and its bar (where it has one), drawn into the elements of `textRef` and
 * `meterRef` whenever the value `select` takes from the latest report of the device at `path`
 * changes, without drawing the component again (see useLiveDrawing); `value` is what the
 * component draws them with.
 */
export function useLiveMeter(path: string | undefined, select: (data: PollData | undefined) => number, text: (value: number) => string) {
  const textRef = useRef<HTMLSpanElement>(null);
  const meterRef = useRef<HTMLDivElement>(null);
  const value = useLiveDrawing(path, select, (next) => {
    if (textRef.current) drawText(textRef.current, text(next));
    if (meterRef.current) drawPercentBar(meterRef.current, next);
  });
  return { value, textRef, meterRef };
}
