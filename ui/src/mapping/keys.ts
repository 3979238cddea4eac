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

/**
 * Where an arrow key moves in the key picker from the key `code`: Left and Right to the key
 * before and after it, Up and Down to the same place in the group before and after (its last
 * key when that group is shorter), Home and End to the first and last key. None for any other
 * key name, and the same code at an edge.
 */
export function keyAfterMove(code: number, move: string): number | undefined {
  const group = KEY_GROUPS.findIndex((g) => g.keys.some((k) => k.code === code));
  if (group < 0) return undefined;
  const place = KEY_GROUPS[group].keys.findIndex((k) => k.code === code);
  const flat = ALL_KEYS.findIndex((k) => k.code === code);
  const inGroup = (g: number) => {
    const keys = KEY_GROUPS[Math.min(Math.max(g, 0), KEY_GROUPS.length - 1)].keys;
    return keys[Math.min(place, keys.length - 1)].code;
  };
  switch (move) {
    case "ArrowLeft":
      return ALL_KEYS[Math.max(flat - 1, 0)].code;
    case "ArrowRight":
      return ALL_KEYS[Math.min(flat + 1, ALL_KEYS.length - 1)].code;
    case "ArrowUp":
      return group === 0 ? code : inGroup(group - 1);
    case "ArrowDown":
      return group === KEY_GROUPS.length - 1 ? code : inGroup(group + 1);
    case "Home":
      return ALL_KEYS[0].code;
    case "End":
      return ALL_KEYS[ALL_KEYS.length - 1].code;
    default:
      return undefined;
  }
}
