// One axis mapping in the multi-axis list: a header that opens and closes it, with the mapping's
// source, target and live output, and while open the editor of every field. Each change leaves as
// a patch of fields; the page merges it. The live output and raw value are drawn straight into
// their boxes as the device's reports come, never the row and its editors again.

import { Trash2 } from "lucide-react";
import { useId } from "react";
import { IconButton } from "../components";
import { RANGES, type AxisMappingEntry } from "../lib/settings";
import type { VJoyAxis } from "../lib/types";
import {
  AXIS_OPTIONS,
  axisSourceLine,
  CURVE_OPTIONS,
  DEADZONE_RANGE,
  lockLimitFromPosition,
  lockLimitPosition,
  lockLimitText,
  MAX_TRAVEL_RANGE,
  rawValue,
  smoothingFromStrength,
  smoothingStrength,
  smoothingText,
} from "./axes";
import { FIELD, MappingRow, PercentBar, Slider, ToggleButton, WholeNumberField } from "./ui";
import { LiveText, percentText, useLiveMeter } from "../devices/meters";
import { axisOutput } from "./operations";

export interface AxisMappingRowProps {
  axis: AxisMappingEntry;
  index: number;
  isExpanded: boolean;
  onToggleExpand: () => void;
  onChange: (patch: Partial<AxisMappingEntry>) => void;
  onRemove: () => void;
  /** The path of the device whose reports the live output and raw value show. */
  path?: string;
}

// Room at the right for the list's arrow (index.css).
const SELECT = `w-full pr-8 ${FIELD}`;

const NO_BYTES: readonly number[] = [];
const rawText = (raw: number) => `Raw: ${raw}`;

function LiveOutput({ path, axis }: { path?: string; axis: AxisMappingEntry }) {
  const { value, textRef, meterRef } = useLiveMeter(path, (d) => axisOutput(d, axis.id), percentText);
  return (
    <>
      <PercentBar value={value} label={`${axis.label} output`} className="hidden w-24 sm:block" meterRef={meterRef} />
      <LiveText size="h-5 w-10" textClass="text-right font-mono text-sm tabular-nums text-neutral-300" textRef={textRef}>
        {percentText(value)}
      </LiveText>
    </>
  );
}

/** The input's raw value in the latest report: its byte, or its two bytes in 16-bit mode. */
function LiveRaw({ path, axis }: { path?: string; axis: AxisMappingEntry }) {
  const { value, textRef } = useLiveMeter(path, (d) => rawValue(d?.rawData ?? NO_BYTES, axis.inputByte, axis.input16bit), rawText);
  return (
    <LiveText size="h-4 w-32" className="mt-1" textClass="font-mono text-xs text-neutral-400" testId="raw-value" textRef={textRef}>
      {rawText(value)}
    </LiveText>
  );
}

export function AxisMappingRow({ axis, index, isExpanded, onToggleExpand, onChange, onRemove, path }: AxisMappingRowProps) {
  const depthId = useId();
  const outputId = useId();
  const curveId = useId();

  return (
    <MappingRow
      testId="axis-row"
      index={index}
      enabled={axis.enabled}
      tileClass="bg-cyan-500/15 text-cyan-300"
      title={axis.label}
      subtitle={axisSourceLine(axis)}
      subtitleClass="font-mono"
      live={<LiveOutput path={path} axis={axis} />}
      isExpanded={isExpanded}
      onToggleExpand={onToggleExpand}
    >
      <div className="flex items-center gap-2">
        <input
          type="text"
          aria-label="Axis label"
          placeholder="Axis label"
          value={axis.label}
          onChange={(event) => onChange({ label: event.currentTarget.value })}
          className={`min-w-0 flex-1 ${FIELD}`}
        />
        <ToggleButton on={axis.enabled} onClick={() => onChange({ enabled: !axis.enabled })}>
          {axis.enabled ? "Enabled" : "Disabled"}
        </ToggleButton>
        <IconButton label="Remove axis" icon={<Trash2 className="h-4 w-4" />} onClick={onRemove} className="hover:bg-rose-700/10 hover:text-rose-400" />
      </div>

      <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        <div>
          <WholeNumberField label="Input Byte" value={axis.inputByte} range={RANGES.byteIndex} onChange={(inputByte) => onChange({ inputByte })} />
          <LiveRaw path={path} axis={axis} />
        </div>
        <div>
          <label htmlFor={depthId} className="mb-1 block text-xs font-medium text-neutral-400">
            Bit Depth
          </label>
          <select
            id={depthId}
            value={axis.input16bit ? "16" : "8"}
            onChange={(event) => onChange({ input16bit: event.currentTarget.value === "16" })}
            className={SELECT}
          >
            <option value="8">8-bit</option>
            <option value="16">16-bit LE</option>
          </select>
        </div>
        <div>
          <label htmlFor={outputId} className="mb-1 block text-xs font-medium text-neutral-400">
            Output Axis
          </label>
          <select
            id={outputId}
            value={axis.outputAxis}
            onChange={(event) => onChange({ outputAxis: event.currentTarget.value as VJoyAxis })}
            className={SELECT}
          >
            {AXIS_OPTIONS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </div>
      </div>

      <div>
        <p id={curveId} className="mb-1 text-xs font-medium text-neutral-400">
          Response Curve
        </p>
        <div className="grid grid-cols-4 gap-2" role="group" aria-labelledby={curveId}>
          {CURVE_OPTIONS.map((option) => (
            <ToggleButton key={option.value} on={axis.curve === option.value} onClick={() => onChange({ curve: option.value })}>
              {option.label}
            </ToggleButton>
          ))}
        </div>
      </div>

      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
        <Slider
          title="Deadzone"
          valueText={`${axis.deadzone}%`}
          value={axis.deadzone}
          min={DEADZONE_RANGE[0]}
          max={DEADZONE_RANGE[1]}
          onChange={(deadzone) => onChange({ deadzone })}
        />
        <Slider
          title="Max Travel"
          valueText={`${axis.maxTravel}%`}
          value={axis.maxTravel}
          min={MAX_TRAVEL_RANGE[0]}
          max={MAX_TRAVEL_RANGE[1]}
          onChange={(maxTravel) => onChange({ maxTravel })}
        />
        <Slider
          title="Smoothing"
          valueText={smoothingText(axis.smoothing)}
          value={smoothingStrength(axis.smoothing)}
          min={0}
          max={100}
          caption="EMA filter for jitter reduction"
          onChange={(strength) => onChange({ smoothing: smoothingFromStrength(strength) })}
        />
        <Slider
          title="Lock Limit"
          valueText={lockLimitText(axis.lockLimit)}
          value={lockLimitPosition(axis.lockLimit)}
          min={0}
          max={100}
          caption="Max output cap (0 = off)"
          onChange={(position) => onChange({ lockLimit: lockLimitFromPosition(position) })}
        />
      </div>

      <ToggleButton on={axis.invert} onClick={() => onChange({ invert: !axis.invert })}>
        Invert
      </ToggleButton>
    </MappingRow>
  );
}
