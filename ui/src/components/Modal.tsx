// A dialog over the whole window. While it is open the keyboard stays inside it: focus moves in on
// open, Tab and Shift+Tab cycle through its controls, Escape closes it, and on close focus goes
// back to the element that had it before. Dialogs opened on top of one another stack: only the
// topmost one answers the keyboard.

import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { focusableIn } from "./focus";
import { IconButton } from "./IconButton";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  /** Drawn as the dialog's heading and named by aria-labelledby. Leave it out only with `labelledBy`. */
  title?: ReactNode;
  /** The id of a heading the content draws itself, when there is no `title`. */
  labelledBy?: string;
  describedBy?: string;
  children: ReactNode;
  /** The element focused on open; else the first control inside, else the dialog itself. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** "alertdialog" for questions that need an answer. */
  role?: "dialog" | "alertdialog";
  /** Escape, the close button and a click beside the dialog close it (default true). */
  dismissible?: boolean;
  /** A close button beside the title (default true when dismissible). */
  closeButton?: boolean;
  /** Width of the panel, e.g. "max-w-md" (default), "max-w-lg", "max-w-2xl". */
  widthClass?: string;
  /** Black at 60 % (default) or 70 % behind the dialog. */
  overlay?: "60" | "70";
  /** Extra classes of the panel. */
  className?: string;
}

// The open dialogs, oldest first; the last one owns the keyboard.
const stack: HTMLElement[] = [];

export function Modal(props: ModalProps) {
  if (!props.open) return null;
  return <OpenModal {...props} />;
}

function OpenModal({
  onClose,
  title,
  labelledBy,
  describedBy,
  children,
  initialFocus,
  role = "dialog",
  dismissible = true,
  closeButton = true,
  widthClass = "max-w-md",
  overlay = "60",
  className = "",
}: ModalProps) {
  const { t } = useTranslation();
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // The dialog takes the focus once, when it opens: the element named then.
  const focusAtOpen = useRef(initialFocus);

  useEffect(() => {
    const element = panel.current!;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    stack.push(element);
    const first = focusAtOpen.current?.current ?? focusableIn(element)[0] ?? element;
    first.focus();

    // Focus that leaves the topmost dialog (a click on the page behind, a script) is pulled back.
    const keepFocus = (event: FocusEvent) => {
      if (stack[stack.length - 1] !== element) return;
      const target = event.target as Node | null;
      if (target && !element.contains(target)) (focusableIn(element)[0] ?? element).focus();
    };
    document.addEventListener("focusin", keepFocus);
    return () => {
      document.removeEventListener("focusin", keepFocus);
      stack.splice(stack.indexOf(element), 1);
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const element = panel.current!;
    if (stack[stack.length - 1] !== element) return;
    if (event.key === "Escape") {
      event.stopPropagation();
      event.preventDefault();
      if (dismissible) onCloseRef.current();
      return;
    }
    if (event.key !== "Tab") return;
    const items = focusableIn(element);
    event.preventDefault();
    if (items.length === 0) {
      element.focus();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
    items[next].focus();
  };

  const heading = title !== undefined ? titleId : labelledBy;

  return createPortal(
    <div
      className={`fixed inset-0 z-50 flex items-center justify-center p-4 backdrop-blur-sm ${overlay === "70" ? "bg-black/70" : "bg-black/60"}`}
      data-testid="modal-overlay"
      // A press beside the dialog closes it; the keyboard closes it with Escape.
      role="presentation"
      onMouseDown={(event) => {
        if (dismissible && event.target === event.currentTarget) onCloseRef.current();
      }}
    >
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-labelledby={heading}
        aria-describedby={describedBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={`relative flex max-h-[90vh] w-full flex-col overflow-y-auto rounded-xl border border-neutral-800 bg-neutral-900 shadow-2xl outline-none ${widthClass} ${className}`}
      >
        {title !== undefined && (
          <div className="flex shrink-0 items-start justify-between gap-4 border-b border-neutral-800 px-5 py-4">
            <h2 id={titleId} className="min-w-0 text-lg font-semibold text-white [overflow-wrap:anywhere]">
              {title}
            </h2>
            {dismissible && closeButton && <IconButton label={t("common.close")} icon={<X className="h-4 w-4" />} onClick={() => onCloseRef.current()} />}
          </div>
        )}
        {children}
      </div>
    </div>,
    document.body,
  );
}
