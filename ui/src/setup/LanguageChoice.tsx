// The buttons of the language table, one per language in table order, each with its flag, its
// own name and its English name; the chosen one is pressed. The first-start screen draws them
// large, the settings page small. The grid is one stop of the Tab key: the arrow keys move in it
// as it is drawn (Left and Right along the list, Up and Down by a row), Home and End to its ends,
// and Enter or Space chooses.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { LANGUAGES } from "../i18n";

export interface LanguageChoiceProps {
  selected: string;
  onChoose: (code: string) => void;
  /** The group's accessible name. */
  label: string;
  size: "large" | "small";
}

const LOOK = {
  large: {
    grid: "grid grid-cols-1 gap-2 sm:grid-cols-2",
    button: "gap-3 px-4 py-2.5",
    flag: "text-2xl",
    name: "font-medium",
    active: "border-blue-500 bg-blue-500/15 text-white",
    idle: "border-neutral-800 bg-neutral-900 text-white hover:border-neutral-700 hover:bg-neutral-800",
  },
  small: {
    grid: "grid grid-cols-2 gap-2",
    button: "gap-3 px-3 py-2",
    flag: "text-xl",
    name: "text-sm font-medium",
    active: "border-accent bg-accent/15 text-white",
    idle: "border-neutral-800 bg-neutral-800/50 text-neutral-200 hover:border-neutral-700",
  },
} as const;

const CODES = LANGUAGES.map((l) => l.code);

// The buttons in the grid's first row: as many columns as the grid draws now.
function columnsOf(buttons: HTMLElement[]): number {
  const top = buttons[0]?.getBoundingClientRect().top;
  return Math.max(1, buttons.filter((b) => b.getBoundingClientRect().top === top).length);
}

export function LanguageChoice({ selected, onChoose, label, size }: LanguageChoiceProps) {
  const look = LOOK[size];
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  // The Tab key's stop: the chosen language, then the one the arrows last reached.
  const [stop, setStop] = useState(selected);
  useEffect(() => setStop(selected), [selected]);

  const onKeyDown = (event: KeyboardEvent) => {
    const list = CODES.map((code) => buttons.current.get(code)).filter((b): b is HTMLButtonElement => !!b);
    const at = Math.max(0, CODES.indexOf(stop));
    const moves: Record<string, number> = {
      ArrowRight: at + 1,
      ArrowLeft: at - 1,
      ArrowDown: at + columnsOf(list),
      ArrowUp: at - columnsOf(list),
      Home: 0,
      End: CODES.length - 1,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const next = moves[event.key];
    if (next < 0 || next >= CODES.length) return;
    setStop(CODES[next]);
    buttons.current.get(CODES[next])?.focus();
  };

  return (
    <div className={look.grid} role="group" aria-label={label}>
      {LANGUAGES.map((language) => {
        const active = language.code === selected;
        return (
          <button
            key={language.code}
            ref={(element) => {
              if (element) buttons.current.set(language.code, element);
              else buttons.current.delete(language.code);
            }}
            type="button"
            lang={language.code}
            aria-pressed={active}
            tabIndex={language.code === (CODES.includes(stop) ? stop : CODES[0]) ? 0 : -1}
            onFocus={() => setStop(language.code)}
            onKeyDown={onKeyDown}
            onClick={() => onChoose(language.code)}
            className={`flex w-full items-center rounded-lg border text-left transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 ${look.button} ${
              active ? look.active : look.idle
            }`}
          >
            <span aria-hidden="true" className={look.flag}>
              {language.flag}
            </span>
            <span className="min-w-0 flex-1">
              <span className={`block truncate ${look.name}`}>{language.nativeName}</span>
              <span className="block truncate text-xs text-neutral-400" lang="en">
                {language.name}
              </span>
            </span>
          </button>
        );
      })}
    </div>
  );
}
