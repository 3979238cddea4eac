// The keyboard keys a button mapping can send (Windows virtual-key codes, as the native side
// takes them) and the texts that name a mapping's output.

import type { ButtonMappingEntry } from "../lib/settings";

export interface Key {
  code: number;
  label: string;
}

export interface KeyGroup {
  label: string;
  keys: readonly Key[];
}

const run = (first: number, count: number, label: (i: number) => string): Key[] =>
  Array.from({ length: count }, (_, i) => ({ code: first + i, label: label(i) }));

export const KEY_GROUPS: readonly KeyGroup[] = Object.freeze([
  // A letter's and a digit's key code is its own character code.
  { label: "Letters", keys: run(65, 26, (i) => String.fromCharCode(65 + i)) },
  { label: "Numbers", keys: run(48, 10, (i) => String(i)) },
  { label: "Function", keys: run(112, 12, (i) => `F${i + 1}`) },
  {
    label: "Special",
    keys: [
      { code: 32, label: "Space" },
      { code: 13, label: "Enter" },
      { code: 27, label: "Esc" },
      { code: 9, label: "Tab" },
      { code: 8, label: "Bksp" },
    ],
  },
  { label: "Numpad", keys: run(96, 10, (i) => `Num${i}`) },
]);

export const ALL_KEYS: readonly Key[] = Object.freeze(KEY_GROUPS.flatMap((g) => g.keys));

/** The key's label, or "VK " and the code for a code the table does not hold. */
export function keyLabel(code: number): string {
  return ALL_KEYS.find((k) => k.code === code)?.label ?? `VK ${code}`;
}

/** "vJoy Button 5", or Key "F1" for a keyboard mapping. */
export function buttonOutputLabel(button: Pick<ButtonMappingEntry, "outputType" | "outputId">): string {
  return button.outputType === "vjoy-button" ? `vJoy Button ${button.outputId}` : `Key "${keyLabel(button.outputId)}"`;
}
