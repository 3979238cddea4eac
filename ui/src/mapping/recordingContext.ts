// A 2D context that records what is drawn, for tests (jsdom has no canvas). Each stroke, fill
// and rectangle is kept with the path it drew and the styles in force when it was drawn.

export interface Shape {
  op: "stroke" | "fill" | "fillRect" | "clearRect";
  path: (["moveTo" | "lineTo", number, number] | ["arc", number, number, number])[];
  rect?: [number, number, number, number];
  lineWidth: number;
  strokeStyle: unknown;
  fillStyle: unknown;
  lineDash: number[];
}

export interface Gradient {
  args: number[];
  stops: [number, string][];
}

export class RecordingContext {
  shapes: Shape[] = [];
  transforms: number[][] = [];
  gradients: Gradient[] = [];
  lineWidth = 1;
  strokeStyle: unknown = "#000";
  fillStyle: unknown = "#000";
  private dash: number[] = [];
  private path: Shape["path"] = [];

  private keep(op: Shape["op"], rect?: Shape["rect"]) {
    this.shapes.push({
      op,
      path: [...this.path],
      rect,
      lineWidth: this.lineWidth,
      strokeStyle: this.strokeStyle,
      fillStyle: this.fillStyle,
      lineDash: [...this.dash],
    });
  }
  clearRect(x: number, y: number, w: number, h: number) {
    this.keep("clearRect", [x, y, w, h]);
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.keep("fillRect", [x, y, w, h]);
  }
  beginPath() {
    this.path = [];
  }
  moveTo(x: number, y: number) {
    this.path.push(["moveTo", x, y]);
  }
  lineTo(x: number, y: number) {
    this.path.push(["lineTo", x, y]);
  }
  arc(x: number, y: number, r: number) {
    this.path.push(["arc", x, y, r]);
  }
  stroke() {
    this.keep("stroke");
  }
  fill() {
    this.keep("fill");
  }
  setLineDash(dash: number[]) {
    this.dash = [...dash];
  }
  setTransform(...m: number[]) {
    this.transforms.push(m);
  }
  createRadialGradient(...args: number[]) {
    const gradient: Gradient = { args, stops: [] };
    this.gradients.push(gradient);
    return { addColorStop: (at: number, colour: string) => gradient.stops.push([at, colour]) } as unknown as CanvasGradient;
  }
}
