// The live parts of a device's page, each subscribed to the one value of the device's latest
// report that it draws: a new report draws these again, never the page's editors around them.
// The figures that follow an axis, and so change with every frame, are drawn straight into their
// boxes (useLiveDrawing); the states that change now and then draw their component again.

import { useRef, type ComponentProps } from "react";
import { inputOf, outputOf, useLiveData, useLiveDrawing } from "../devices/liveData";
import { LiveText, percentText, useLiveMeter } from "../devices/meters";
import type { ButtonMappingEntry } from "../lib/settings";
import type { PollData } from "../lib/types";
import { ButtonMappingRow } from "./ButtonMappingRow";
import * as ops from "./operations";
import { ResponseCurveChart, type CurveLiveMarks } from "./ResponseCurveChart";
import { PercentBar } from "./ui";

const reportOf = (d: PollData | undefined) => d;

/** The input or output percentage in large figures, with its bar. */
export function LivePercent({ path, figure, active = true }: { path?: string; figure: "input" | "output"; active?: boolean }) {
  const { value, textRef, meterRef } = useLiveMeter(path, figure === "input" ? inputOf : outputOf, percentText);
  const tone = figure === "input" || active ? (figure === "input" ? "text-white" : "text-cyan-300") : "text-neutral-400";
  return (
    <>
      <LiveText
        size="h-8 w-28"
        className="mt-1"
        textClass={`font-mono text-2xl font-semibold tabular-nums ${tone}`}
        testId={`live-${figure}`}
        textRef={textRef}
      >
        {percentText(value)}
      </LiveText>
      <PercentBar value={value} active={active} label={figure === "input" ? "Input" : "Output"} className="mt-2" meterRef={meterRef} />
    </>
  );
}

/** The response curve with the live input and output marked on it. */
export function LiveCurve({ path, ...chart }: { path?: string } & Omit<ComponentProps<typeof ResponseCurveChart>, "inputValue" | "outputValue" | "marksRef">) {
  const marks = useRef<CurveLiveMarks>(null);
  // One drawing a report for both values: the marker's place and the chart's label need both.
  const report = useLiveDrawing(path, reportOf, (next) => marks.current?.draw({ inputValue: inputOf(next), outputValue: outputOf(next) }));
  return <ResponseCurveChart {...chart} inputValue={inputOf(report)} outputValue={outputOf(report)} marksRef={marks} />;
}

/** One line of the axis overview: the mapping's live output. */
export function LiveAxisLine({ path, id, label, enabled, active }: { path?: string; id: string; label: string; enabled: boolean; active: boolean }) {
  const { value, textRef, meterRef } = useLiveMeter(path, (d) => ops.axisOutput(d, id), percentText);
  return (
    <li className="flex items-center gap-3 text-sm">
      <span className={`w-32 truncate ${enabled ? "text-neutral-200" : "text-neutral-400 line-through"}`}>{label}</span>
      <PercentBar value={value} active={active} label={`${label} output`} className="flex-1" meterRef={meterRef} />
      <LiveText size="h-5 w-10" textClass="text-right font-mono tabular-nums text-neutral-300" textRef={textRef}>
        {percentText(value)}
      </LiveText>
    </li>
  );
}

const pressedOf = (b: ButtonMappingEntry) => (d: PollData | undefined) => ops.isPressed(d, b.inputByte, b.inputBit);

/**
 * A button's chip in the live status: pressed or released shown by a filled or an empty dot as
 * well as by colour, and said in words to screen readers.
 */
export function LiveButtonChip({ path, button }: { path?: string; button: ButtonMappingEntry }) {
  const lit = useLiveData(path, pressedOf(button));
  return (
    <li
      data-pressed={lit}
      className={`inline-flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-medium transition-colors ${
        lit ? "border-green-500/60 bg-green-500/20 text-green-300" : "border-neutral-800 bg-neutral-900 text-neutral-400"
      }`}
    >
      <span aria-hidden="true" className={`h-2 w-2 shrink-0 rounded-full border ${lit ? "border-green-300 bg-green-300" : "border-neutral-400"}`} />
      {button.label}
      <span className="sr-only">{lit ? ", pressed" : ", released"}</span>
    </li>
  );
}

export function LiveButtonMappingRow({ path, ...row }: { path?: string } & Omit<ComponentProps<typeof ButtonMappingRow>, "isPressed">) {
  const isPressed = useLiveData(path, pressedOf(row.button));
  return <ButtonMappingRow {...row} isPressed={isPressed} />;
}
