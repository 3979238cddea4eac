import { describe, expect, it } from "vitest";
import { curveOutput } from "./axes";
import { CHART_COLOURS, drawMarker, drawResponseCurve, prepareCanvas, type ChartContext } from "./chart";
import { RecordingContext } from "./recordingContext";

const W = 400;
const H = 200;

function draw(deadzone: number, maxTravel: number, curve = "exponential" as const) {
  const ctx = new RecordingContext();
  drawResponseCurve(ctx as unknown as ChartContext, W, H, { deadzone, maxTravel, curve });
  return ctx;
}

const strokesIn = (ctx: RecordingContext, colour: string) => ctx.shapes.filter((s) => s.op === "stroke" && s.strokeStyle === colour);

describe("drawResponseCurve", () => {
  it("clears, then draws six horizontal and six vertical grid lines", () => {
    const ctx = draw(0, 100);
    expect(ctx.shapes[0]).toMatchObject({ op: "clearRect", rect: [0, 0, W, H] });
    const grid = strokesIn(ctx, CHART_COLOURS.grid);
    expect(grid.every((s) => s.lineWidth === 1)).toBe(true);
    const lines = grid.map((s) => s.path);
    for (let k = 0; k <= 5; k++) {
      expect(lines).toContainEqual([
        ["moveTo", 0, (H * k) / 5],
        ["lineTo", W, (H * k) / 5],
      ]);
      expect(lines).toContainEqual([
        ["moveTo", (W * k) / 5, 0],
        ["lineTo", (W * k) / 5, H],
      ]);
    }
    expect(grid).toHaveLength(12);
  });

  it("with deadzone 0 and travel 100 draws no band and no dashed line", () => {
    const ctx = draw(0, 100);
    expect(ctx.shapes.filter((s) => s.op === "fillRect")).toEqual([]);
    expect(ctx.shapes.filter((s) => s.lineDash.length > 0)).toEqual([]);
  });

  it("marks the deadzone with a red band and dashed line, and the travel with a cyan dashed line", () => {
    const ctx = draw(20, 75);
    expect(ctx.shapes.filter((s) => s.op === "fillRect")).toMatchObject([{ rect: [0, 0, 80, H], fillStyle: CHART_COLOURS.deadzoneBand }]);
    expect(strokesIn(ctx, CHART_COLOURS.deadzoneLine)).toMatchObject([
      {
        lineDash: [4, 4],
        path: [
          ["moveTo", 80, 0],
          ["lineTo", 80, H],
        ],
      },
    ]);
    expect(strokesIn(ctx, CHART_COLOURS.travelLine)).toMatchObject([
      {
        lineDash: [4, 4],
        path: [
          ["moveTo", 300, 0],
          ["lineTo", 300, H],
        ],
      },
    ]);
    // the dash is lifted again, so the curve is solid
    expect(strokesIn(ctx, CHART_COLOURS.curve)[0].lineDash).toEqual([]);
  });

  it("draws the curve as one 2-pixel polyline through 101 points of the preview", () => {
    const ctx = draw(10, 90);
    const [curve] = strokesIn(ctx, CHART_COLOURS.curve);
    expect(curve.lineWidth).toBe(2);
    expect(curve.path).toHaveLength(101);
    expect(curve.path[0][0]).toBe("moveTo");
    curve.path.forEach((point, g) => {
      expect(point[1]).toBeCloseTo((W * g) / 100);
      expect(point[2]).toBeCloseTo(H - H * curveOutput(g / 100, "exponential", 10, 90));
    });
  });

  it("draws the live marker where it is told: glow, cyan dot, white core", () => {
    const ctx = new RecordingContext();
    drawMarker(ctx as unknown as ChartContext, 200, 150);
    expect(draw(0, 100).shapes.filter((s) => s.op === "fill")).toEqual([]);
    const discs = ctx.shapes.filter((s) => s.op === "fill");
    expect(discs.map((s) => s.path)).toEqual([[["arc", 200, 150, 20]], [["arc", 200, 150, 6]], [["arc", 200, 150, 3]]]);
    expect(discs.slice(1).map((s) => s.fillStyle)).toEqual([CHART_COLOURS.marker, CHART_COLOURS.markerCore]);
    expect(ctx.gradients).toEqual([
      {
        args: [200, 150, 0, 200, 150, 20],
        stops: [
          [0, CHART_COLOURS.glowInner],
          [1, CHART_COLOURS.glowOuter],
        ],
      },
    ]);
  });
});

describe("prepareCanvas", () => {
  it.each([
    [2, 800, 480, 2],
    [1.5, 600, 360, 1.5],
    [undefined, 400, 240, 1],
    [0, 400, 240, 1],
  ])("at pixel ratio %s the buffer is %ix%i and the drawing is scaled by %f", (ratio, bw, bh, scale) => {
    const canvas = { width: 0, height: 0 };
    const ctx = new RecordingContext();
    prepareCanvas(canvas, ctx as unknown as CanvasRenderingContext2D, 400, 240, ratio);
    expect(canvas).toEqual({ width: bw, height: bh });
    expect(ctx.transforms).toEqual([[scale, 0, 0, scale, 0, 0]]);
  });
});
