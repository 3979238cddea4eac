// Pieces the session, driver and performance pages share: the sticky page header with its
// refresh button, panels, badges, the empty state and the "Load more" button.

import { ArrowLeft, RefreshCw, type LucideIcon } from "lucide-react";
import { useCallback, useId, useLayoutEffect, useRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { PAGE_HEADER, Spinner } from "../components";
import { useFocusAfterChange } from "../components/focus";
import type { DriverTagEntry } from "../store/driverTags";

export const FOCUS =
  "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-950";

/** A text field or drop-down of a page's toolbar. */
export const FIELD = `rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-1.5 text-sm text-white ${FOCUS}`;

export function PageHeader({ title, line, actions, children }: { title: ReactNode; line: ReactNode; actions?: ReactNode; children?: ReactNode }) {
  return (
    <header className={PAGE_HEADER}>
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h1 className="text-xl font-semibold text-white">{title}</h1>
          <p data-testid="page-line" className="text-sm text-text-secondary">
            {line}
          </p>
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </div>
      {children}
    </header>
  );
}

/** "Refresh": disabled, with its icon turning, while a load runs. */
export function RefreshButton({ loading, onClick }: { loading: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={loading}
      aria-busy={loading}
      className={`inline-flex items-center gap-2 rounded-lg border border-neutral-700 bg-neutral-800 px-3 py-1.5 text-sm text-neutral-200 transition-colors hover:bg-neutral-700 disabled:cursor-not-allowed disabled:opacity-60 ${FOCUS}`}
    >
      <RefreshCw className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} aria-hidden="true" />
      Refresh
    </button>
  );
}

export function Panel({
  icon: Icon,
  title,
  aside,
  children,
  testId,
}: {
  icon?: LucideIcon;
  title: ReactNode;
  aside?: ReactNode;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <section data-testid={testId} className="rounded-xl border border-neutral-800 bg-neutral-900/60 p-4">
      <div className="mb-3 flex items-center justify-between gap-3">
        <h2 className="flex items-center gap-2 text-sm font-semibold text-white">
          {Icon && <Icon className="h-4 w-4 text-blue-400" aria-hidden="true" />}
          {title}
        </h2>
        {aside}
      </div>
      {children}
    </section>
  );
}

export function Badge({ className, children }: { className: string; children: ReactNode }) {
  return <span className={`inline-flex items-center rounded px-1.5 py-0.5 text-[11px] font-medium leading-4 ${className}`}>{children}</span>;
}

export function CenteredSpinner({ label }: { label: string }) {
  return (
    <div className="flex justify-center py-16">
      <Spinner size="lg" label={label} />
    </div>
  );
}

export function EmptyState({ icon: Icon, title, text, children }: { icon: LucideIcon; title: ReactNode; text: ReactNode; children?: ReactNode }) {
  return (
    <div data-testid="empty-state" className="flex flex-col items-center gap-2 px-6 py-16 text-center">
      <div className="mb-2 rounded-xl bg-accent/10 p-3">
        <Icon className="h-8 w-8 text-blue-400" aria-hidden="true" />
      </div>
      <p className="font-medium text-white">{title}</p>
      <p className="max-w-md text-sm text-neutral-400">{text}</p>
      {children}
    </div>
  );
}

/** Shown while the last page came back full; "Loading..." and disabled while a load runs. */
export function LoadMoreButton({ label, loading, onClick }: { label: string; loading: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={loading}
      className={`w-full rounded-lg border border-neutral-800 bg-neutral-900 py-2.5 text-sm font-medium text-neutral-200 transition-colors hover:bg-neutral-800 disabled:cursor-not-allowed disabled:opacity-60 ${FOCUS}`}
    >
      {loading ? "Loading..." : label}
    </button>
  );
}

/** A figure over its label. */
export function Figure({ label, value, valueClass = "text-white", testId }: { label: ReactNode; value: ReactNode; valueClass?: string; testId?: string }) {
  return (
    <div data-testid={testId}>
      <p className={`font-mono text-sm font-semibold tabular-nums ${valueClass}`}>{value}</p>
      <p className="text-[11px] uppercase tracking-wide text-neutral-400">{label}</p>
    </div>
  );
}

/** What went wrong with the user's last action. */
export function FailureLine({ text }: { text: string }) {
  return (
    <p role="alert" className="mb-4 rounded-lg border border-red-500/40 bg-red-500/10 px-4 py-2.5 text-sm text-red-200">
      {text}
    </p>
  );
}

/** A figure in a tile of its own, over its label. */
export function FactTile({
  label,
  children,
  valueClass = "text-white",
  className = "",
}: {
  label: string;
  children: ReactNode;
  valueClass?: string;
  className?: string;
}) {
  return (
    <div className={`rounded-lg border border-neutral-800 bg-neutral-900/60 px-3 py-2.5 ${className}`}>
      <p className={`text-base font-semibold tabular-nums ${valueClass}`}>{children}</p>
      <p className="text-[11px] uppercase tracking-wide text-neutral-400">{label}</p>
    </div>
  );
}

/** "Back to sessions", "Back to drivers": the arrow back from a detail to its list. */
export function BackButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`inline-flex items-center gap-1.5 rounded-lg px-2 py-1.5 text-sm text-neutral-300 hover:bg-neutral-800 hover:text-white ${FOCUS}`}
    >
      <ArrowLeft className="h-4 w-4" aria-hidden="true" />
      {children}
    </button>
  );
}

/** A drop-down with a label for screen readers. */
export function SelectField<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<{ value: T; label: string }>;
  onChange: (value: T) => void;
}) {
  const id = useId();
  return (
    <>
      <label htmlFor={id} className="sr-only">
        {label}
      </label>
      <select id={id} value={value} onChange={(e) => onChange(e.target.value as T)} className={`pr-8 ${FIELD}`}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </>
  );
}

/** A button in a driver tag's colours while selected, neutral otherwise. */
export function TagToggle({
  entry,
  selected,
  className = "",
  children,
  ...rest
}: { entry: DriverTagEntry; selected: boolean } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "aria-pressed">) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={`inline-flex items-center gap-1.5 rounded-lg border px-3 py-1.5 text-sm transition-colors disabled:cursor-not-allowed ${FOCUS} ${
        selected ? `${entry.classes.badge} ${entry.classes.outline}` : "border-neutral-800 bg-neutral-900 text-neutral-300 hover:bg-neutral-800"
      } ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

/** The nearest ancestor that scrolls. */
export function scrollingAncestor(element: HTMLElement | null): HTMLElement | null {
  for (let el = element?.parentElement ?? null; el; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === "auto" || overflow === "scroll") return el;
  }
  return null;
}

/**
 * A list that a detail replaces: the detail opens at the top, and back from it the list stands
 * where the user left it. `root` goes on the page's outer element; call `remember` just before
 * the detail opens.
 */
export function useListScroll(detailOpen: boolean) {
  const root = useRef<HTMLDivElement>(null);
  const saved = useRef<number | null>(null);
  useLayoutEffect(() => {
    const scroller = scrollingAncestor(root.current);
    if (!scroller) return;
    if (detailOpen) scroller.scrollTop = 0;
    else if (saved.current !== null) {
      scroller.scrollTop = saved.current;
      saved.current = null;
    }
  }, [detailOpen]);
  const remember = useCallback(() => {
    saved.current = scrollingAncestor(root.current)?.scrollTop ?? null;
  }, []);
  // The card or row that opened the detail, and the detail's back button, leave with the view:
  // the keyboard goes on from the detail's heading, or the page's.
  useFocusAfterChange(detailOpen, root, detailOpen ? "h2" : "h1");
  return { root, remember };
}
