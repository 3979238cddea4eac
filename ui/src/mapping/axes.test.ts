import { describe, expect, it } from "vitest";
import {
  AXIS_PRESETS,
  axisSourceLine,
  createAxisMapping,
  curveOutput,
  lockLimitFromPosition,
  lockLimitText,
  rawValue,
  smoothingFromStrength,
  smoothingStrength,
  smoothingText,
} from "./axes";

describe("curveOutput", () => {
  it.each([
    // curve, x, deadzone, maxTravel, expected
    ["linear", 0, 0, 100, 0],
    ["linear", 0.37, 0, 100, 0.37],
    ["linear", 1, 0, 100, 1],
    ["exponential", 0.5, 0, 100, 0.25],
    ["logarithmic", 0.25, 0, 100, 0.5],
    ["logarithmic", 0, 0, 100, 0],
    ["scurve", 0.25, 0, 100, 0.15625],
    ["scurve", 0.5, 0, 100, 0.5],
    ["an unknown curve reads as linear", 0.4, 0, 100, 0.4],
    // deadzone 10 and travel 50 stretch 0.1..0.5 onto the whole output
    ["linear", 0.3, 10, 50, 0.5],
    ["linear", 0.09, 10, 50, 0],
    ["linear", 0.75, 10, 50, 1],
  ] as const)("%s at %f with deadzone %i and travel %i gives %f", (curve, x, d, m, expected) => {
    expect(curveOutput(x, curve, d, m)).toBeCloseTo(expected, 10);
  });

  it.each(["linear", "exponential", "logarithmic", "scurve"])("%s is 0 below the deadzone and full from the travel on", (curve) => {
    for (const x of [0, 0.05, 0.099]) expect(curveOutput(x, curve, 10, 50)).toBe(0);
    for (const x of [0.5, 0.7, 1]) expect(curveOutput(x, curve, 10, 50)).toBe(1);
  });

  it("jumps from 0 to full at the deadzone when the travel equals it, and stays 0 when the travel is below it", () => {
    const samples = Array.from({ length: 101 }, (_, g) => g / 100);
    for (const x of samples) {
      const equal = curveOutput(x, "linear", 30, 30);
      const below = curveOutput(x, "scurve", 30, 20);
      expect(Number.isFinite(equal) && Number.isFinite(below)).toBe(true);
      expect(equal).toBe(x < 0.3 ? 0 : 1);
      expect(below).toBe(0);
    }
  });
});

describe("axis mapping helpers", () => {
  it.each([
    [0, "axis1", "Axis 1"],
    [2, "axis3", "Axis 3"],
    [8, "axis1", "Axis 9"],
  ])("createAxisMapping(%i) outputs to %s as %s", (n, axis, label) => {
    const m = createAxisMapping(n, 1234);
    expect(m).toEqual({
      id: `axis-1234-${n}`,
      label,
      inputByte: 11,
      input16bit: true,
      outputAxis: axis,
      deadzone: 0,
      maxTravel: 100,
      curve: "linear",
      invert: false,
      smoothing: 1,
      lockLimit: null,
      enabled: true,
    });
  });

  it.each([
    [{ inputByte: 11, input16bit: true, outputAxis: "axis2" }, "Byte 11-12 → Axis 2"],
    [{ inputByte: 3, input16bit: false, outputAxis: "axis1" }, "Byte 3 → Axis 1"],
  ] as const)("header line of %o", (axis, text) => {
    expect(axisSourceLine(axis)).toBe(text);
  });

  it.each([
    ["a 16-bit value whose high byte lies past a 12-byte report reads the low byte alone", [...Array(11).fill(0), 7], 11, true, 7],
    ["both bytes present: little-endian", [...Array(11).fill(0), 0x34, 0x12], 11, true, 0x1234],
    ["8-bit", [0, 0, 0, 200], 3, false, 200],
    ["an empty report", [], 11, true, 0],
    ["a byte past the end", [1, 2], 5, false, 0],
  ])("raw value: %s", (_, data, byte, wide, expected) => {
    expect(rawValue(data as number[], byte as number, wide as boolean)).toBe(expected);
  });

  it.each([
    [0, 1, "Off"],
    [40, 0.6, "40%"],
    [70, 0.3, "70%"],
    [100, 0, "100%"],
  ])("smoothing strength %i stores %f and reads %s", (strength, stored, text) => {
    expect(smoothingFromStrength(strength)).toBe(stored);
    expect(smoothingStrength(stored)).toBe(strength);
    expect(smoothingText(stored)).toBe(text);
  });

  it("lock limit 0 stores none and reads Off; 80 stores 80", () => {
    expect(lockLimitFromPosition(0)).toBeNull();
    expect(lockLimitText(null)).toBe("Off");
    expect(lockLimitFromPosition(80)).toBe(80);
    expect(lockLimitText(80)).toBe("80%");
  });

  it("Dual Axis maps the handbrake to bytes 11-12 on axis 1 and the clutch to bytes 13-14 on axis 2", () => {
    const dual = AXIS_PRESETS.find((p) => p.id === "dual-axis")!;
    expect(dual.axes.map((a) => [a.label, axisSourceLine(a)])).toEqual([
      ["Handbrake", "Byte 11-12 → Axis 1"],
      ["Clutch", "Byte 13-14 → Axis 2"],
    ]);
  });
});
