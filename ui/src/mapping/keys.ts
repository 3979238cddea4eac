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

// The other keys that the native side sends (its virtual-key table), by the names a keyboard
// gives them: a stored mapping may name one the picker does not offer.
const range = (first: number, names: string[]) => names.map((name, i): [number, string] => [first + i, name]);
const OTHER_KEYS: ReadonlyMap<number, string> = new Map([
  [0x0c, "Clear"],
  ...range(0x10, ["Shift", "Ctrl", "Alt", "Pause", "Caps Lock", "Hangul"]),
  [0x19, "Hanja"],
  ...range(0x21, ["Page Up", "Page Down", "End", "Home", "Left Arrow", "Up Arrow", "Right Arrow", "Down Arrow", "Select", "Print"]),
  ...range(0x2c, ["Print Screen", "Insert", "Delete", "Help"]),
  ...range(0x5b, ["Left Windows", "Right Windows", "Menu"]),
  [0x5f, "Sleep"],
  ...range(0x6a, ["Num*", "Num+", "Num,", "Num-", "Num.", "Num/"]),
  ...range(0x7c, ["F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"]),
  ...range(0x90, ["Num Lock", "Scroll Lock"]),
  ...range(0xa0, ["Left Shift", "Right Shift", "Left Ctrl", "Right Ctrl", "Left Alt", "Right Alt"]),
  ...range(0xa6, ["Browser Back", "Browser Forward", "Browser Refresh", "Browser Stop", "Browser Search", "Browser Favorites", "Browser Home"]),
  ...range(0xad, ["Mute", "Volume Down", "Volume Up", "Next Track", "Previous Track", "Stop Media", "Play/Pause", "Mail", "Media", "App 1", "App 2"]),
  ...range(0xba, [";", "=", ",", "-", ".", "/", "`"]),
  ...range(0xdb, ["[", "\\", "]", "'"]),
  [0xe2, "<>"],
  [0xfa, "Play"],
  [0xfb, "Zoom"],
]);

/** The name of the key a code sends, or null for a code that is no key (nothing is sent). */
export function keyName(code: number): string | null {
  return ALL_KEYS.find((k) => k.code === code)?.label ?? OTHER_KEYS.get(code) ?? null;
}

/** The key's name; a mapping whose code is no key (a new one, one switched from a vJoy button) has none chosen yet. */
export function keyLabel(code: number): string {
  return keyName(code) ?? "No key chosen";
}

/** "vJoy Button 5", or Key "F1" for a keyboard mapping, or that it has no key yet. */
export function buttonOutputLabel(button: Pick<ButtonMappingEntry, "outputType" | "outputId">): string {
  if (button.outputType === "vjoy-button") return `vJoy Button ${button.outputId}`;
  const name = keyName(button.outputId);
  return name === null ? "Keyboard Key (no key chosen)" : `Key "${name}"`;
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
