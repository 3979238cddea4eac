// The response curve with the live value: a canvas the width of its card, drawn again whenever
// the curve settings change, with the live marker, the axis captions and the live readout laid
// over it, and in its editable form the four curve buttons under it. The marker is drawn once on
// a canvas of its own and moved to the live values: they change with every frame of a working
// device, and drawing the whole curve again each frame cost the page more than all else it drew.
// A live owner moves the marker and writes the readout through `marksRef`, without drawing the
// chart again.

import { useEffect, useId, useImperativeHandle, useRef, useState, type Ref } from "react";
import { CURVE_ICONS } from "../devices/curveIcons";
import type { ResponseCurve } from "../lib/types";
import { CHART_CURVE_OPTIONS } from "./axes";
import { drawMarker, drawResponseCurve, MARKER_RADIUS, prepareCanvas, type ChartCurve } from "./chart";
import { FOCUS_RING } from "./ui";
import { drawText } from "../devices/meters";

const markerPlace = (inputValue: number, outputValue: number) => ({ left: `${inputValue}%`, top: `${100 - outputValue}%` });

/** Draws new live values into the chart's marker, readout and label, as a new drawing would. */
export interface CurveLiveMarks {
  draw(values: { inputValue: number; outputValue: number }): void;
}

export interface ResponseCurveChartProps {
  settings: ChartCurve;
  inputValue: number;
  outputValue: number;
  marksRef?: Ref<CurveLiveMarks>;
  onChange?: (patch: { curve: ResponseCurve }) => void;
  editable?: boolean;
  height?: number;
}

const curveLabel = (curve: ResponseCurve, inputValue: number, outputValue: number) => `Response curve: ${curve}, input ${inputValue}%, output ${outputValue}%`;

export function ResponseCurveChart({ settings, inputValue, outputValue, marksRef, onChange, editable = false, height = 200 }: ResponseCurveChartProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const markerRef = useRef<HTMLCanvasElement>(null);
  const inRef = useRef<HTMLDivElement>(null);
  const outRef = useRef<HTMLDivElement>(null);
  const captionId = useId();
  const { deadzone, maxTravel, curve } = settings;

  useImperativeHandle(
    marksRef,
    () => ({
      draw(next) {
        if (markerRef.current) Object.assign(markerRef.current.style, markerPlace(next.inputValue, next.outputValue));
        if (inRef.current) drawText(inRef.current, `In: ${next.inputValue}%`);
        if (outRef.current) drawText(outRef.current, `Out: ${next.outputValue}%`);
        canvasRef.current?.setAttribute("aria-label", curveLabel(curve, next.inputValue, next.outputValue));
      },
    }),
    [curve],
  );

  // The curve is drawn at the canvas's own width, so it is drawn again when that changes (the
  // sidebar folds, the window is resized), not only when the settings do.
  const [shownWidth, setShownWidth] = useState(0);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => setShownWidth(entry.contentRect.width));
    observer.observe(canvas);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const width = canvas.getBoundingClientRect().width;
    prepareCanvas(canvas, ctx, width, height, window.devicePixelRatio);
    drawResponseCurve(ctx, width, height, { deadzone, maxTravel, curve });
  }, [deadzone, maxTravel, curve, height, shownWidth]);

  useEffect(() => {
    const marker = markerRef.current;
    const ctx = marker?.getContext("2d");
    if (!marker || !ctx) return;
    prepareCanvas(marker, ctx, 2 * MARKER_RADIUS, 2 * MARKER_RADIUS, window.devicePixelRatio);
    drawMarker(ctx, MARKER_RADIUS, MARKER_RADIUS);
  }, []);

  return (
    <div>
      <div className="relative overflow-hidden rounded-lg bg-neutral-950/60" style={{ height }}>
        <canvas
          ref={canvasRef}
          className="block h-full w-full"
          style={{ height }}
          role="img"
          aria-label={curveLabel(curve, inputValue, outputValue)}
          data-testid="response-curve"
        />
        {/* The marker alone is placed at the live point, in percent of the chart's size: a move
            draws again only the marker's old and new squares, never the curve under them (a
            chart-sized box moved with it repainted the whole chart each frame where WebKit paints
            without compositing). Its box has the chart's size in pixels and clips, so that WebKit
            lays out that box alone when the marker moves, not the page. */}
        <div className="pointer-events-none absolute left-0 top-0 overflow-hidden [contain:strict]" style={{ width: shownWidth, height }}>
          <canvas
            ref={markerRef}
            className="absolute block [contain:strict]"
            style={{ ...markerPlace(inputValue, outputValue), margin: -MARKER_RADIUS, width: 2 * MARKER_RADIUS, height: 2 * MARKER_RADIUS }}
            data-testid="curve-marker"
            aria-hidden="true"
          />
        </div>
        <span className="pointer-events-none absolute bottom-1 left-1/2 -translate-x-1/2 text-[10px] uppercase tracking-wide text-neutral-400">Input</span>
        <span className="pointer-events-none absolute left-1 top-1/2 origin-center -translate-y-1/2 -rotate-90 text-[10px] uppercase tracking-wide text-neutral-400">
          Output
        </span>
        <div
          className="pointer-events-none absolute right-2 top-2 h-10 w-24 rounded-md border border-neutral-800 bg-neutral-900/80 px-2 py-1 font-mono text-[11px] leading-tight text-neutral-300 [contain:strict]"
          data-testid="curve-readout"
        >
          <div ref={inRef}>{`In: ${inputValue}%`}</div>
          <div ref={outRef} className="text-cyan-400">
            {`Out: ${outputValue}%`}
          </div>
        </div>
      </div>
      {editable && onChange && (
        <div className="mt-4">
          <p className="mb-2 text-xs font-medium uppercase tracking-wide text-neutral-400" id={captionId}>
            Response Curve
          </p>
          {/* Four to a row where the panel holds them with their labels on one line, else two. */}
          <div className="grid grid-cols-[repeat(auto-fit,minmax(9.5rem,1fr))] gap-2" role="group" aria-labelledby={captionId}>
            {CHART_CURVE_OPTIONS.map((option) => {
              const current = option.value === curve;
              return (
                <button
                  key={option.value}
                  type="button"
                  aria-pressed={current}
                  onClick={() => onChange({ curve: option.value })}
                  className={`flex items-center justify-center gap-2 whitespace-nowrap rounded-lg border px-3 py-2 text-sm transition-colors ${FOCUS_RING} ${
                    current
                      ? "border-cyan-500/60 bg-cyan-500/10 text-cyan-300"
                      : "border-neutral-800 bg-neutral-900 text-neutral-300 hover:border-neutral-700 hover:bg-neutral-800"
                  }`}
                >
                  <span className="h-5 w-5 [&>svg]:h-5 [&>svg]:w-5">{CURVE_ICONS[option.value]}</span>
                  {option.label}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
