// The response-curve chart's drawing, apart from the component so that it can be checked against
// a recording context. Coordinates are layout pixels: the caller scales the context by the
// device pixel ratio, so the lines stay sharp on a high-density screen.

import type { ResponseCurve } from "../lib/types";
import { curveOutput } from "./axes";

export type ChartContext = Pick<
  CanvasRenderingContext2D,
  | "clearRect"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "stroke"
  | "fill"
  | "fillRect"
  | "arc"
  | "setLineDash"
  | "createRadialGradient"
  | "lineWidth"
  | "strokeStyle"
  | "fillStyle"
>;

export interface ChartCurve {
  deadzone: number;
  maxTravel: number;
  curve: ResponseCurve;
}

export const CHART_COLOURS = {
  grid: "rgba(255, 255, 255, 0.05)",
  deadzoneBand: "rgba(239, 68, 68, 0.1)",
  deadzoneLine: "rgba(239, 68, 68, 0.3)",
  travelLine: "rgba(34, 211, 238, 0.3)",
  curve: "rgba(34, 211, 238, 0.8)",
  glowInner: "rgba(34, 211, 238, 0.4)",
  glowOuter: "rgba(34, 211, 238, 0)",
  marker: "#22d3ee",
  markerCore: "#ffffff",
} as const;

const DASH = [4, 4];
const POINTS = 100; // segments of the curve: 101 points

function line(ctx: ChartContext, x0: number, y0: number, x1: number, y1: number) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

function dashedVertical(ctx: ChartContext, x: number, height: number, colour: string) {
  ctx.setLineDash(DASH);
  ctx.lineWidth = 1;
  ctx.strokeStyle = colour;
  line(ctx, x, 0, x, height);
  ctx.setLineDash([]);
}

function disc(ctx: ChartContext, x: number, y: number, radius: number, fill: string | CanvasGradient) {
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fillStyle = fill;
  ctx.fill();
}

/** Draws the grid, the deadzone and travel marks and the curve. */
export function drawResponseCurve(ctx: ChartContext, width: number, height: number, { deadzone, maxTravel, curve }: ChartCurve) {
  const W = width;
  const H = height;
  ctx.clearRect(0, 0, W, H);

  ctx.lineWidth = 1;
  ctx.strokeStyle = CHART_COLOURS.grid;
  for (let k = 0; k <= 5; k++) {
    line(ctx, 0, (H * k) / 5, W, (H * k) / 5);
    line(ctx, (W * k) / 5, 0, (W * k) / 5, H);
  }

  if (deadzone > 0) {
    const x = (W * deadzone) / 100;
    ctx.fillStyle = CHART_COLOURS.deadzoneBand;
    ctx.fillRect(0, 0, x, H);
    dashedVertical(ctx, x, H, CHART_COLOURS.deadzoneLine);
  }
  if (maxTravel < 100) dashedVertical(ctx, (W * maxTravel) / 100, H, CHART_COLOURS.travelLine);

  ctx.lineWidth = 2;
  ctx.strokeStyle = CHART_COLOURS.curve;
  ctx.beginPath();
  for (let g = 0; g <= POINTS; g++) {
    const x = (W * g) / POINTS;
    const y = H - H * curveOutput(g / POINTS, curve, deadzone, maxTravel);
    if (g === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  }
  ctx.stroke();
}

/** The glow's radius: the marker's drawing is twice this wide and high. */
export const MARKER_RADIUS = 20;

/** The live marker centred at (x, y): a glow, a cyan dot and a white core. */
export function drawMarker(ctx: ChartContext, x: number, y: number) {
  const glow = ctx.createRadialGradient(x, y, 0, x, y, MARKER_RADIUS);
  glow.addColorStop(0, CHART_COLOURS.glowInner);
  glow.addColorStop(1, CHART_COLOURS.glowOuter);
  disc(ctx, x, y, MARKER_RADIUS, glow);
  disc(ctx, x, y, 6, CHART_COLOURS.marker);
  disc(ctx, x, y, 3, CHART_COLOURS.markerCore);
}

/** Sizes the drawing buffer for the screen's pixel density and scales the context to match. */
export function prepareCanvas(
  canvas: Pick<HTMLCanvasElement, "width" | "height">,
  ctx: Pick<CanvasRenderingContext2D, "setTransform">,
  width: number,
  height: number,
  devicePixelRatio: number | undefined,
) {
  const ratio = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  // A new size gives the canvas a new buffer: it is set only when it changes, not at every
  // drawing of the live marker.
  const [w, h] = [Math.round(width * ratio), Math.round(height * ratio)];
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  // Setting the buffer size resets the context; the transform is set, not multiplied, so a
  // redraw never scales twice.
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
}
