import { describe, expect, it } from "vitest";
import { clampNumber, RANGES } from "./settings";

// What a form field hands over before the value goes anywhere.
describe("clampNumber", () => {
  it.each([
    [RANGES.percent, true, 150, 100],
    [RANGES.percent, true, -3, 0],
    [RANGES.percent, true, 12.6, 13],
    [RANGES.percent, true, "42", 42],
    [RANGES.percent, true, "", 0],
    [RANGES.percent, true, "abc", 0],
    [RANGES.bit, true, 8, 7],
    [RANGES.byteIndex, true, 64, 63],
    [RANGES.smoothing, false, 0.35, 0.35],
    [RANGES.smoothing, false, Number.POSITIVE_INFINITY, 0],
  ] as const)("%j (integer %s): %j becomes %j", (range, integer, value, expected) => {
    expect(clampNumber(value, range, integer)).toBe(expected);
  });
});
