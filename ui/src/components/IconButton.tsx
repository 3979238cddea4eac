// A button that shows only an icon. Its label is required: screen readers read it, and it shows
// as a tooltip on hover and keyboard focus (hidden from screen readers, which have the label).

import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "aria-label" | "children"> {
  label: string;
  icon: ReactNode;
  /** Where the tooltip shows (default below). */
  tooltip?: "top" | "bottom" | "left" | "right";
}

const TOOLTIP_PLACES = {
  top: "bottom-full left-1/2 mb-2 -translate-x-1/2",
  bottom: "top-full left-1/2 mt-2 -translate-x-1/2",
  left: "right-full top-1/2 mr-2 -translate-y-1/2",
  right: "left-full top-1/2 ml-2 -translate-y-1/2",
} as const;

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, icon, tooltip = "bottom", className = "", type = "button", ...rest },
  ref,
) {
  return (
    <span className="group relative inline-flex">
      <button
        ref={ref}
        type={type}
        aria-label={label}
        className={`inline-flex items-center justify-center rounded-lg p-1.5 text-neutral-400 transition-colors hover:bg-neutral-800 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
        {...rest}
      >
        <span aria-hidden="true" className="inline-flex">
          {icon}
        </span>
      </button>
      <span
        aria-hidden="true"
        data-tooltip
        className={`pointer-events-none absolute z-50 whitespace-nowrap rounded-md border border-neutral-700 bg-neutral-800 px-2 py-1 text-xs text-white opacity-0 shadow-lg transition-opacity group-hover:opacity-100 group-focus-within:opacity-100 ${TOOLTIP_PLACES[tooltip]}`}
      >
        {label}
      </span>
    </span>
  );
});
