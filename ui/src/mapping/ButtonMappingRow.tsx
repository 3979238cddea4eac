// One button mapping: a header with its output and live state that opens and closes it, and while
// open its name, its input (auto-detected or typed), its output (a vJoy button or a keyboard key
// from the picker) and its inversion. Each change leaves as a patch of fields; the page merges it.

import { ChevronDown, MousePointerClick, Trash2, TriangleAlert } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { IconButton, Switch } from "../components";
import { RANGES, type ButtonMappingEntry } from "../lib/settings";
import { ALL_KEYS, buttonOutputLabel, KEY_GROUPS, keyAfterMove, keyLabel } from "./keys";
import { FIELD, FOCUS_RING, MappingRow, ToggleButton, WholeNumberField } from "./ui";

export interface ButtonMappingRowProps {
  button: ButtonMappingEntry;
  index: number;
  isExpanded: boolean;
  isPressed: boolean;
  onToggleExpand: () => void;
  onChange: (patch: Partial<ButtonMappingEntry>) => void;
  onRemove: () => void;
  onDetect: () => void;
  isDetecting: boolean;
  /** The virtual joystick's button count, when known. */
  vjoyButtons?: number;
}

export function ButtonMappingRow(props: ButtonMappingRowProps) {
  const { button, index, isExpanded, isPressed, onToggleExpand, onChange, onRemove, onDetect, isDetecting, vjoyButtons } = props;
  const missing = button.outputType === "vjoy-button" && vjoyButtons !== undefined && button.outputId > vjoyButtons;
  const nameId = useId();
  const [manualOpen, setManualOpen] = useState(false);
  const invertId = useId();
  const invertCaptionId = useId();
  const detectButton = useRef<HTMLButtonElement>(null);
  const chosenOutput = useRef<HTMLButtonElement>(null);
  // A detection that ends with the focus on its button and a new input found: the keyboard goes on
  // to the mapping's output. One that found nothing leaves it on the button, to try again.
  const detectedFrom = useRef<string | null>(null);
  const input = `${button.inputByte}:${button.inputBit}`;
  useEffect(() => {
    if (isDetecting) {
      detectedFrom.current ??= input;
      return;
    }
    const before = detectedFrom.current;
    detectedFrom.current = null;
    if (before !== null && before !== input && document.activeElement === detectButton.current) chosenOutput.current?.focus();
  }, [isDetecting, input]);

  return (
    <MappingRow
      testId="button-row"
      index={index}
      enabled={button.enabled}
      tileClass="bg-blue-500/15 text-blue-300"
      title={button.label}
      subtitle={missing ? `${buttonOutputLabel(button)} (does not exist)` : buttonOutputLabel(button)}
      live={
        <span className="flex items-center gap-1.5 text-xs font-medium" data-testid="button-state">
          <span className={`h-2 w-2 rounded-full ${isPressed ? "bg-green-400" : "bg-neutral-600"}`} aria-hidden />
          <span className={isPressed ? "text-green-400" : "text-neutral-400"}>{isPressed ? "ON" : "OFF"}</span>
        </span>
      }
      isExpanded={isExpanded}
      onToggleExpand={onToggleExpand}
    >
      <div>
        <label className="mb-1 block text-xs font-medium text-neutral-400" htmlFor={nameId}>
          Button Name
        </label>
        <div className="flex items-center gap-2">
          <input
            id={nameId}
            type="text"
            placeholder="e.g. Shift Up, Gear 1, Push to Talk..."
            value={button.label}
            onChange={(event) => onChange({ label: event.currentTarget.value })}
            className={`min-w-0 flex-1 ${FIELD}`}
          />
          <ToggleButton on={button.enabled} onClick={() => onChange({ enabled: !button.enabled })}>
            {button.enabled ? "Enabled" : "Disabled"}
          </ToggleButton>
          <IconButton
            label="Remove this button mapping"
            icon={<Trash2 className="h-4 w-4" />}
            onClick={onRemove}
            className="hover:bg-rose-700/10 hover:text-rose-400"
          />
        </div>
      </div>

      <fieldset className="space-y-3 rounded-lg border border-neutral-800 bg-neutral-900/40 p-3">
        <legend className="px-1 text-xs font-medium text-neutral-400">Input — Which physical button?</legend>
        <div className="flex flex-wrap items-center gap-3">
          {/* Marked disabled while it runs, not disabled: a disabled button drops the focus to
              the page's body. */}
          <button
            ref={detectButton}
            type="button"
            onClick={() => {
              if (!isDetecting) onDetect();
            }}
            aria-disabled={isDetecting || undefined}
            className={`flex items-center gap-2 rounded-lg px-3 py-2 text-sm font-medium transition-colors ${FOCUS_RING} ${
              isDetecting ? "cursor-wait bg-amber-500/15 text-amber-300" : "bg-blue-600 text-white hover:bg-blue-700"
            }`}
          >
            {isDetecting ? (
              <>
                <span className="relative flex h-2.5 w-2.5" aria-hidden>
                  <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-amber-400 opacity-75" />
                  <span className="relative inline-flex h-2.5 w-2.5 rounded-full bg-amber-400" />
                </span>
                <span className="animate-pulse">Press a button on your device...</span>
              </>
            ) : (
              <>
                <MousePointerClick className="h-4 w-4" aria-hidden />
                Auto-Detect
              </>
            )}
          </button>
          <span className="text-sm text-neutral-400" data-testid="detected-input" aria-live="polite">
            {button.inputByte > 0 || button.inputBit > 0
              ? `Detected: Byte ${button.inputByte}, Bit ${button.inputBit}`
              : "Click detect, then press the physical button"}
          </span>
        </div>
        <button
          type="button"
          aria-expanded={manualOpen}
          onClick={() => setManualOpen((open) => !open)}
          className={`flex items-center gap-1 rounded text-xs text-neutral-400 hover:text-neutral-200 ${FOCUS_RING}`}
        >
          <ChevronDown className={`h-3.5 w-3.5 transition-transform ${manualOpen ? "rotate-180" : ""}`} aria-hidden />
          Manual input
        </button>
        {manualOpen && (
          <div className="grid grid-cols-2 gap-3">
            <WholeNumberField label="Byte" value={button.inputByte} range={RANGES.byteIndex} onChange={(inputByte) => onChange({ inputByte })} />
            <WholeNumberField label="Bit" value={button.inputBit} range={RANGES.bit} onChange={(inputBit) => onChange({ inputBit })} />
          </div>
        )}
      </fieldset>

      <fieldset className="space-y-3 rounded-lg border border-neutral-800 bg-neutral-900/40 p-3">
        <legend className="px-1 text-xs font-medium text-neutral-400">Output — What should it do?</legend>
        <div className="grid grid-cols-2 gap-2">
          <ToggleButton
            on={button.outputType === "vjoy-button"}
            onClick={() => onChange({ outputType: "vjoy-button" })}
            buttonRef={button.outputType === "vjoy-button" ? chosenOutput : undefined}
          >
            vJoy Button
          </ToggleButton>
          <ToggleButton
            on={button.outputType === "keyboard"}
            onClick={() => onChange({ outputType: "keyboard" })}
            buttonRef={button.outputType === "keyboard" ? chosenOutput : undefined}
          >
            Keyboard Key
          </ToggleButton>
        </div>
        {button.outputType === "vjoy-button" ? (
          <>
            <WholeNumberField
              label="vJoy Button Number (1-128)"
              value={button.outputId}
              range={RANGES.vjoyButton}
              onChange={(outputId) => onChange({ outputId })}
            />
            {missing && (
              <p className="flex items-start gap-1.5 text-xs text-amber-300" role="status" data-testid="missing-button">
                <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden />
                {`Button ${button.outputId} does not exist: the vJoy device has ${vjoyButtons} buttons. Add buttons in the vJoy configuration or choose another number.`}
              </p>
            )}
          </>
        ) : (
          <KeyField code={button.outputId} onPick={(outputId) => onChange({ outputId })} />
        )}
      </fieldset>

      <div className="flex items-center justify-between gap-3">
        <div>
          <p id={invertId} className="text-sm font-medium text-neutral-200">
            Invert
          </p>
          <p id={invertCaptionId} className="text-xs text-neutral-400">
            Swap pressed / released
          </p>
        </div>
        <Switch checked={button.inverted} onChange={(inverted) => onChange({ inverted })} labelledBy={invertId} describedBy={invertCaptionId} />
      </div>
    </MappingRow>
  );
}

// The picker's height: at most 16 rem, less where the view is shorter, never less than two rows of
// a group.
const PICKER_MOST_PX = 256;
const PICKER_LEAST_PX = 96;
const PICKER_MARGIN_PX = 16;

/** Scrolls `box` (and nothing around it) so that `inside` is wholly in its view, with `margin`. */
function reveal(box: HTMLElement, inside: HTMLElement, margin = 0) {
  const outer = box.getBoundingClientRect();
  const inner = inside.getBoundingClientRect();
  if (inner.bottom + margin > outer.bottom) box.scrollTop += inner.bottom + margin - outer.bottom;
  else if (inner.top - margin < outer.top) box.scrollTop -= outer.top - (inner.top - margin);
}

function scrollingParent(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === "auto" || overflowY === "scroll") return at;
  }
  return null;
}

/**
 * The key field: its caption, the button showing the key, and the picker it opens. The picker is
 * one stop of the Tab key: the focus goes to the current key when it opens, and the arrow keys,
 * Home and End move among the keys (see keyAfterMove).
 */
function KeyField({ code, onPick }: { code: number; onPick: (code: number) => void }) {
  const [open, setOpen] = useState(false);
  const fieldRef = useRef<HTMLDivElement>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const keyRefs = useRef(new Map<number, HTMLButtonElement>());
  const panelId = useId();
  const captionId = useId();
  const [stop, setStop] = useState(code);

  const panelRef = useRef<HTMLDivElement>(null);
  // A key taken to scrolls the picker alone: focus's own scrolling would move every scrolling box
  // around it, the window's own layout among them.
  const focusKey = (next: number) => {
    setStop(next);
    const key = keyRefs.current.get(next);
    key?.focus({ preventScroll: true });
    if (key && panelRef.current) reveal(panelRef.current, key);
  };
  useEffect(() => {
    if (!open) return;
    const start = ALL_KEYS.some((k) => k.code === code) ? code : ALL_KEYS[0].code;
    setStop(start);
    const key = keyRefs.current.get(start);
    key?.focus({ preventScroll: true });
    if (key && panelRef.current) reveal(panelRef.current, key);
  }, [open, code]);
  // The picker fits the part of the page that is in view, with the button that opened it, and
  // scrolls within; the page's column is scrolled to show it whole, also when the window's size
  // changes while it is open.
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!open || !panel) return;
    const fit = () => {
      const view = scrollingParent(panel);
      const room = (view ? view.clientHeight : window.innerHeight) - (toggleRef.current?.offsetHeight ?? 0) - PICKER_MARGIN_PX;
      panel.style.maxHeight = `${Math.max(PICKER_LEAST_PX, Math.min(PICKER_MOST_PX, room))}px`;
      if (view) reveal(view, panel, PICKER_MARGIN_PX / 2);
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [open]);
  const onArrow = (event: ReactKeyboardEvent) => {
    const next = keyAfterMove(stop, event.key);
    if (next === undefined) return;
    event.preventDefault();
    focusKey(next);
  };

  // A press anywhere outside the field closes the picker; Escape closes it and gives the focus
  // back to the button that opened it.
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (!fieldRef.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      setOpen(false);
      toggleRef.current?.focus();
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div ref={fieldRef} className="relative">
      <p id={captionId} className="mb-1 text-xs font-medium text-neutral-400">
        Keyboard Key
      </p>
      <button
        ref={toggleRef}
        type="button"
        aria-expanded={open}
        aria-controls={open ? panelId : undefined}
        aria-describedby={captionId}
        onClick={() => setOpen((o) => !o)}
        className={`flex w-full items-center justify-between rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-2 font-mono text-sm text-white hover:bg-neutral-800 ${FOCUS_RING}`}
      >
        {keyLabel(code)}
        <ChevronDown className={`h-4 w-4 text-neutral-400 transition-transform ${open ? "rotate-180" : ""}`} aria-hidden />
      </button>
      {open && (
        <div
          id={panelId}
          role="toolbar"
          aria-label="Keys"
          data-testid="key-picker"
          onKeyDown={onArrow}
          ref={panelRef}
          className="absolute left-0 right-0 z-20 mt-1 space-y-3 overflow-y-auto rounded-lg border border-neutral-700 bg-neutral-900 p-3 shadow-xl"
        >
          {KEY_GROUPS.map((group) => (
            <div key={group.label}>
              <p className="mb-1 text-[11px] font-medium uppercase tracking-wide text-neutral-400">{group.label}</p>
              <div className="flex flex-wrap gap-1">
                {group.keys.map((key) => {
                  const current = key.code === code;
                  return (
                    <button
                      key={key.code}
                      ref={(element) => {
                        if (element) keyRefs.current.set(key.code, element);
                        else keyRefs.current.delete(key.code);
                      }}
                      type="button"
                      tabIndex={key.code === stop ? 0 : -1}
                      aria-pressed={current}
                      onClick={() => {
                        onPick(key.code);
                        setOpen(false);
                        toggleRef.current?.focus();
                      }}
                      className={`min-w-[2.25rem] rounded-md border px-2 py-1 font-mono text-xs transition-colors ${FOCUS_RING} ${
                        current ? "border-blue-500 bg-blue-500/20 text-blue-200" : "border-neutral-700 bg-neutral-800 text-neutral-300 hover:bg-neutral-700"
                      }`}
                    >
                      {key.label}
                    </button>
                  );
                })}
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
