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
  // Keys the program sends that the picker does not offer are named as well.
  [16, "Shift"],
  [37, "Left Arrow"],
  [124, "F13"],
  [0xa3, "Right Ctrl"],
  // A code that is no key (1 is a mouse button): nothing is sent, and no name is made up.
  [1, "No key chosen"],
  [3, "No key chosen"],
])("keyLabel(%i) is %s", (code, label) => {
  expect(keyLabel(code)).toBe(label);
});

it.each([
  [{ outputType: "vjoy-button", outputId: 5 }, "vJoy Button 5"],
  [{ outputType: "keyboard", outputId: 112 }, 'Key "F1"'],
  [{ outputType: "keyboard", outputId: 0xa5 }, 'Key "Right Alt"'],
  // a new keyboard mapping, or a vJoy one on button 3 switched to the keyboard: no key yet
  [{ outputType: "keyboard", outputId: 1 }, "Keyboard Key (no key chosen)"],
  [{ outputType: "keyboard", outputId: 3 }, "Keyboard Key (no key chosen)"],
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
