// The small controls the mapping editor repeats: cards, sliders with their value, whole-number
// fields that keep their range, and badges.

import { ChevronDown, Plus } from "lucide-react";
import { useEffect, useId, useState, type ReactNode, type Ref } from "react";
import { FOCUS_RING } from "../devices/DeviceCard";
import { PercentBar as DeviceBar } from "../devices/meters";
import { clampNumber } from "../lib/settings";

export { FOCUS_RING };

/** Text fields, number fields and choice lists. */
export const FIELD =
  "rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-2 text-sm text-white focus:border-accent focus:outline-none focus:ring-1 focus:ring-accent";

export function Card({ title, children, className = "", actions }: { title?: ReactNode; children: ReactNode; className?: string; actions?: ReactNode }) {
  return (
    <section className={`rounded-xl border border-border/40 bg-surface p-4 ${className}`}>
      {(title || actions) && (
        <div className="mb-3 flex items-center justify-between gap-3">
          {title && <h2 className="text-sm font-semibold text-white">{title}</h2>}
          {actions}
        </div>
      )}
      {children}
    </section>
  );
}

export function ActiveBadge({ active }: { active: boolean }) {
  return (
    <span className={`rounded-full px-2 py-0.5 text-xs font-medium ${active ? "bg-green-500/15 text-green-400" : "bg-neutral-800 text-neutral-400"}`}>
      {active ? "Active" : "Inactive"}
    </span>
  );
}

/** A bar of 0..100 percent, with the accent colour while `active`. */
export function PercentBar({
  value,
  active = true,
  label,
  className,
  meterRef,
}: {
  value: number;
  active?: boolean;
  label: string;
  className?: string;
  meterRef?: Ref<HTMLDivElement>;
}) {
  return <DeviceBar value={value} label={label} fill={active ? "bg-cyan-400" : "bg-neutral-500"} className={className} meterRef={meterRef} />;
}

export interface SliderProps {
  title: string;
  /** The text at the right of the title, e.g. "12%" or "Off". */
  valueText: string;
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
  caption?: string;
}

/** A slider in steps of 1; it hands on whole numbers within its bounds. */
export function Slider({ title, valueText, value, min, max, onChange, caption }: SliderProps) {
  const id = useId();
  return (
    <div>
      <div className="flex items-baseline justify-between gap-2">
        <label htmlFor={id} className="text-sm font-medium text-neutral-200">
          {title}
        </label>
        <span className="font-mono text-sm tabular-nums text-cyan-300" data-testid="slider-value">
          {valueText}
        </span>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={1}
        value={clampNumber(value, [min, max])}
        aria-valuetext={valueText}
        aria-describedby={caption ? `${id}-caption` : undefined}
        onChange={(event) => onChange(clampNumber(event.currentTarget.value, [min, max], true))}
      />
      {caption && (
        <p id={`${id}-caption`} className="text-xs text-neutral-400">
          {caption}
        </p>
      )}
    </div>
  );
}

export interface WholeNumberFieldProps {
  label: string;
  value: number;
  range: readonly [number, number];
  onChange: (value: number) => void;
  className?: string;
}

/**
 * A number field that hands on whole numbers within its range as they are typed. While the
 * field is empty (the user is about to type another number) nothing is handed on; leaving it
 * shows the stored number again.
 */
export function WholeNumberField({ label, value, range, onChange, className = "" }: WholeNumberFieldProps) {
  const id = useId();
  const [draft, setDraft] = useState(String(value));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setDraft(String(value));
  }, [value, editing]);

  return (
    <div className={className}>
      <label htmlFor={id} className="mb-1 block text-xs font-medium text-neutral-400">
        {label}
      </label>
      <input
        id={id}
        type="number"
        inputMode="numeric"
        min={range[0]}
        max={range[1]}
        step={1}
        value={draft}
        onFocus={() => setEditing(true)}
        onBlur={() => {
          setEditing(false);
          setDraft(String(value));
        }}
        onChange={(event) => {
          const text = event.currentTarget.value;
          setDraft(text);
          if (text.trim() === "" || !Number.isFinite(Number(text))) return;
          const next = clampNumber(text, range, true);
          if (String(next) !== text) setDraft(String(next));
          onChange(next);
        }}
        className={`w-full font-mono ${FIELD}`}
      />
    </div>
  );
}

/** A two-state button (aria-pressed), highlighted while on. */
export function ToggleButton({
  on,
  onClick,
  children,
  className = "",
  buttonRef,
}: {
  on: boolean;
  onClick: () => void;
  children: ReactNode;
  className?: string;
  buttonRef?: Ref<HTMLButtonElement>;
}) {
  return (
    <button
      ref={buttonRef}
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={`rounded-lg border px-3 py-1.5 text-sm font-medium transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 ${
        on ? "border-cyan-500/60 bg-cyan-500/10 text-cyan-300" : "border-neutral-700 bg-neutral-900 text-neutral-400 hover:bg-neutral-800"
      } ${className}`}
    >
      {children}
    </button>
  );
}

export interface MappingRowProps {
  testId: string;
  index: number;
  enabled: boolean;
  /** The number tile's colours while the mapping is enabled. */
  tileClass: string;
  title: string;
  subtitle: string;
  subtitleClass?: string;
  /** The live part at the header's right, before the chevron. */
  live: ReactNode;
  isExpanded: boolean;
  onToggleExpand: () => void;
  children: ReactNode;
}

/** A mapping row: a header that opens and closes it, dimmed while disabled, and its body while open. */
export function MappingRow(props: MappingRowProps) {
  const { testId, index, enabled, tileClass, title, subtitle, subtitleClass = "", live, isExpanded, onToggleExpand, children } = props;
  const bodyId = useId();
  return (
    <div data-testid={testId} className={`rounded-xl border border-border/40 bg-surface transition-opacity ${enabled ? "" : "opacity-60"}`}>
      <button
        type="button"
        onClick={onToggleExpand}
        aria-expanded={isExpanded}
        aria-controls={isExpanded ? bodyId : undefined}
        className={`flex w-full items-center gap-3 rounded-xl p-3 text-left hover:bg-surface-elevated ${FOCUS_RING}`}
      >
        <span
          className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-sm font-semibold ${
            enabled ? tileClass : "bg-neutral-800 text-neutral-400"
          }`}
        >
          {index + 1}
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium text-white">{title}</span>
          <span className={`block truncate text-xs text-neutral-400 ${subtitleClass}`}>{subtitle}</span>
        </span>
        {live}
        <ChevronDown className={`h-4 w-4 shrink-0 text-neutral-400 transition-transform ${isExpanded ? "rotate-180" : ""}`} aria-hidden />
      </button>
      {isExpanded && (
        <div id={bodyId} className="space-y-4 border-t border-border/40 p-4">
          {children}
        </div>
      )}
    </div>
  );
}

/** The dashed button that appends a mapping. */
export function AddButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex w-full items-center justify-center gap-2 rounded-lg border border-dashed border-neutral-700 px-4 py-2 text-sm font-medium text-neutral-300 hover:border-accent/60 hover:bg-neutral-900 ${FOCUS_RING}`}
    >
      <Plus className="h-4 w-4" aria-hidden />
      {label}
    </button>
  );
}
