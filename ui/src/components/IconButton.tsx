// A button that shows only an icon. Its label is required: screen readers read it, and it shows
// as a tooltip on hover and keyboard focus (hidden from screen readers, which have the label).
// The tooltip is placed on the window, so a scrolling or clipped parent (a collapsed sidebar, a
// dialog) does not cut it off.

import { forwardRef, useState, type ButtonHTMLAttributes, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "aria-label" | "children"> {
  label: string;
  icon: ReactNode;
  /** Where the tooltip shows (default below). */
  tooltip?: "top" | "bottom" | "left" | "right";
}

const GAP = 8;

function focusVisible(element: HTMLElement): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    // A document that does not know the selector: as if by keyboard.
    return true;
  }
}

function tooltipPlace(rect: DOMRect, side: NonNullable<IconButtonProps["tooltip"]>): CSSProperties {
  const midX = rect.left + rect.width / 2;
  const midY = rect.top + rect.height / 2;
  switch (side) {
    case "top":
      return { left: midX, top: rect.top - GAP, transform: "translate(-50%, -100%)" };
    case "bottom":
      return { left: midX, top: rect.bottom + GAP, transform: "translate(-50%, 0)" };
    case "left":
      return { left: rect.left - GAP, top: midY, transform: "translate(-100%, -50%)" };
    case "right":
      return { left: rect.right + GAP, top: midY, transform: "translate(0, -50%)" };
  }
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon, tooltip = "bottom", className = "", type = "button", onMouseEnter, onMouseLeave, onFocus, onBlur, ...rest },
  ref,
) {
  const [place, setPlace] = useState<CSSProperties | null>(null);
  const show = (element: HTMLElement) => setPlace(tooltipPlace(element.getBoundingClientRect(), tooltip));
  return (
    <>
      <button
        ref={ref}
        type={type}
        aria-label={label}
        className={`inline-flex items-center justify-center rounded-lg p-1.5 text-neutral-400 transition-colors hover:bg-neutral-800 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
        onMouseEnter={(event) => {
          show(event.currentTarget);
          onMouseEnter?.(event);
        }}
        onMouseLeave={(event) => {
          setPlace(null);
          onMouseLeave?.(event);
        }}
        onFocus={(event) => {
          // For the keyboard: a button that a click or a script focuses shows no tooltip.
          if (focusVisible(event.currentTarget)) show(event.currentTarget);
          onFocus?.(event);
        }}
        onBlur={(event) => {
          setPlace(null);
          onBlur?.(event);
        }}
        {...rest}
      >
        <span aria-hidden="true" className="inline-flex">
          {icon}
        </span>
      </button>
      {place &&
        createPortal(
          <span
            aria-hidden="true"
            data-tooltip
            style={place}
            className="pointer-events-none fixed z-[100] whitespace-nowrap rounded-md border border-neutral-700 bg-neutral-800 px-2 py-1 text-xs text-white shadow-lg"
          >
            {label}
          </span>,
          document.body,
        )}
    </>
  );
});
