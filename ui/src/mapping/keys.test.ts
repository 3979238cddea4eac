import { expect, it } from "vitest";
import { ALL_KEYS, buttonOutputLabel, KEY_GROUPS, keyAfterMove, keyLabel } from "./keys";

it("offers 63 keys with distinct codes in five groups", () => {
  expect(KEY_GROUPS.map((g) => g.label)).toEqual(["Letters", "Numbers", "Function", "Special", "Numpad"]);
  expect(ALL_KEYS).toHaveLength(63);
  expect(new Set(ALL_KEYS.map((k) => k.code)).size).toBe(63);
});

it.each([
  [65, "A"],
  [90, "Z"],
  [48, "0"],
  [13, "Enter"],
  [27, "Esc"],
  [96, "Num0"],
  [123, "F12"],
  [1, "VK 1"],
])("keyLabel(%i) is %s", (code, label) => {
  expect(keyLabel(code)).toBe(label);
});

it.each([
  [{ outputType: "vjoy-button", outputId: 5 }, "vJoy Button 5"],
  [{ outputType: "keyboard", outputId: 112 }, 'Key "F1"'],
  // a vJoy mapping on button 3 switched to the keyboard names code 3 until a key is picked
  [{ outputType: "keyboard", outputId: 3 }, 'Key "VK 3"'],
] as const)("buttonOutputLabel(%o) is %s", (button, label) => {
  expect(buttonOutputLabel(button)).toBe(label);
});

it.each([
  ["A", "ArrowRight", "B"],
  ["Z", "ArrowRight", "0"],
  ["A", "ArrowLeft", "A"],
  ["Num9", "ArrowRight", "Num9"],
  ["C", "ArrowDown", "2"],
  ["Z", "ArrowDown", "9"],
  ["F12", "ArrowDown", "Bksp"],
  ["F3", "ArrowUp", "2"],
  ["B", "ArrowUp", "B"],
  ["Num4", "ArrowDown", "Num4"],
  ["Q", "Home", "A"],
  ["Q", "End", "Num9"],
])("from %s, %s goes to %s", (from, move, to) => {
  const code = ALL_KEYS.find((k) => k.label === from)!.code;
  expect(keyLabel(keyAfterMove(code, move)!)).toBe(to);
});

it("three Downs from the first letter reach Space; other keys and codes outside the table move nowhere", () => {
  let code = 65;
  for (let i = 0; i < 3; i++) code = keyAfterMove(code, "ArrowDown")!;
  expect(keyLabel(code)).toBe("Space");
  expect([keyAfterMove(65, "a"), keyAfterMove(3, "ArrowRight")]).toEqual([undefined, undefined]);
});
