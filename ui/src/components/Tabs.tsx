// A row of tabs over one panel. The row is one stop of the Tab key: the arrow keys (round the
// row), Home and End choose a tab and put the focus on it. Every tab has its panel, so that each
// names one that is there; only the shown one is drawn.

import { useId, useRef, type KeyboardEvent, type ReactNode } from "react";

export interface Tab<Id extends string> {
  id: Id;
  label: ReactNode;
}

export interface TabsProps<Id extends string> {
  /** The row's name for screen readers. */
  label: string;
  /** The row's place on its page (its margins). */
  className?: string;
  tabs: readonly Tab<Id>[];
  /** The tab chosen; one that is not in the row shows the first. */
  selected: Id;
  onSelect: (id: Id) => void;
  /** Draws the panel of the tab shown. */
  children: (id: Id) => ReactNode;
}

const FOCUS = "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500";

export function Tabs<Id extends string>({ label, className = "", tabs, selected, onSelect, children }: TabsProps<Id>) {
  const ids = useId();
  const buttons = useRef(new Map<Id, HTMLButtonElement>());
  const shown = tabs.some((tab) => tab.id === selected) ? selected : tabs[0]?.id;

  const move = (event: KeyboardEvent) => {
    const at = tabs.findIndex((tab) => tab.id === shown);
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length].id;
    onSelect(next);
    buttons.current.get(next)?.focus();
  };

  return (
    <>
      <div role="tablist" aria-label={label} className={`flex gap-1 border-b border-neutral-800 ${className}`}>
        {tabs.map((tab) => (
          <button
            key={tab.id}
            ref={(element) => {
              if (element) buttons.current.set(tab.id, element);
              else buttons.current.delete(tab.id);
            }}
            type="button"
            role="tab"
            id={`${ids}-tab-${tab.id}`}
            aria-selected={shown === tab.id}
            aria-controls={`${ids}-panel-${tab.id}`}
            tabIndex={shown === tab.id ? 0 : -1}
            onClick={() => onSelect(tab.id)}
            onKeyDown={move}
            className={`-mb-px inline-flex items-center gap-2 border-b-2 px-3 py-2 text-sm ${FOCUS} ${
              shown === tab.id ? "border-accent text-white" : "border-transparent text-neutral-400 hover:text-white"
            }`}
          >
            {tab.label}
          </button>
        ))}
      </div>
      {tabs.map((tab) => (
        <div
          key={tab.id}
          role="tabpanel"
          id={`${ids}-panel-${tab.id}`}
          aria-labelledby={`${ids}-tab-${tab.id}`}
          hidden={shown !== tab.id}
          tabIndex={0}
          className={`mt-4 rounded-lg ${FOCUS}`}
        >
          {shown === tab.id && children(tab.id)}
        </div>
      ))}
    </>
  );
}
