// Reading what web storage holds, field by field. Another version of the page, a hand edit or
// a half-written value can leave anything there, and each screen draws these fields as they
// are: one device of the wrong form would stop every page. So an entry of a list is taken only
// when it is an object whose known fields each hold a value of their kind (unknown fields stay,
// a missing optional field stays missing); an entry that cannot be read is dropped with a log
// line that shows it, and the rest of the list is kept. A field of the preferences or of a
// partner configuration that holds the wrong kind is left out, so its default applies.

type Check = (value: unknown) => boolean;

const text: Check = (v) => typeof v === "string";
const boolean: Check = (v) => typeof v === "boolean";
const number: Check = (v) => typeof v === "number" && Number.isFinite(v);
const usbId: Check = (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 0xffff;
const object: Check = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const nullOr =
  (check: Check): Check =>
  (v) =>
    v === null || check(v);

export const isRecord = (value: unknown): value is Record<string, unknown> => object(value);

interface Shape {
  /** Fields an entry cannot do without. */
  required: Record<string, Check>;
  /** Fields that may be absent, but when present hold their kind. */
  optional: Record<string, Check>;
}

const DEVICE: Shape = {
  required: { id: text, vendorId: usbId, productId: usbId, name: text },
  optional: { serialNumber: text, lastConnected: number, deviceType: text, profileId: text, autoConnect: boolean },
};

const PROFILE: Shape = {
  required: { id: text, settings: object },
  optional: { name: text, deviceType: text, createdAt: number, updatedAt: number },
};

const AXIS: Shape = {
  required: { id: text },
  optional: {
    label: text,
    inputByte: number,
    input16bit: boolean,
    outputAxis: text,
    deadzone: number,
    maxTravel: number,
    curve: text,
    invert: boolean,
    smoothing: number,
    lockLimit: nullOr(number),
    enabled: boolean,
  },
};

const BUTTON: Shape = {
  required: { id: text },
  optional: {
    label: text,
    inputByte: number,
    inputBit: number,
    outputType: text,
    outputId: number,
    inverted: boolean,
    enabled: boolean,
  },
};

// The single-axis fields of a mapping; the lists are read entry by entry.
const SETTINGS_FIELDS: Record<string, Check> = {
  deadzone: number,
  maxTravel: number,
  curve: text,
  invertAxis: boolean,
  outputAxis: text,
};

const PREFERENCE_FIELDS: Record<string, Check> = {
  mode: text,
  autoConnect: boolean,
  minimizeToTray: boolean,
  startMinimized: boolean,
  launchOnStartup: boolean,
  firstRunComplete: boolean,
  languageChosen: boolean,
  language: text,
  testerMode: boolean,
  authSkipped: boolean,
};

const PARTNER_FIELDS: Record<string, Check> = {
  partnerName: text,
  partnerAppName: text,
  partnerLogoUrl: text,
  partnerIconUrl: text,
  authMode: text,
  communityEnabled: boolean,
  competitionEnabled: boolean,
  publicCommunityId: text,
  publicCommunityName: text,
};

function shown(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** Why `value` is not an entry of `shape`; none when it is one. */
function fault(value: unknown, shape: Shape): string | undefined {
  if (!object(value)) return `it is ${value === null ? "null" : Array.isArray(value) ? "a list" : typeof value}`;
  const entry = value as Record<string, unknown>;
  for (const [key, check] of Object.entries(shape.required)) {
    if (!(key in entry)) return `it has no ${key}`;
    if (!check(entry[key])) return `its ${key} is ${shown(entry[key])}`;
  }
  for (const [key, check] of Object.entries(shape.optional)) {
    if (key in entry && entry[key] !== undefined && !check(entry[key])) return `its ${key} is ${shown(entry[key])}`;
  }
  return undefined;
}

/** The entries of `list` that are readable as `what`; each other one is logged and dropped. */
function readList<T>(what: string, list: unknown[], shape: Shape, read: (entry: Record<string, unknown>) => T = (e) => e as T): T[] {
  const kept: T[] = [];
  list.forEach((entry, index) => {
    const why = fault(entry, shape);
    if (why === undefined) kept.push(read(entry as Record<string, unknown>));
    else console.warn(`[Storage] Dropped ${what} ${index + 1}: ${why}:`, shown(entry));
  });
  return kept;
}

/** `record` without its known fields of the wrong kind, each logged. */
function withoutWrongKinds(what: string, record: Record<string, unknown>, fields: Record<string, Check>) {
  const out = { ...record };
  for (const [key, check] of Object.entries(fields)) {
    if (key in out && out[key] !== undefined && !check(out[key])) {
      console.warn(`[Storage] Ignored ${what} ${key}:`, shown(out[key]));
      delete out[key];
    }
  }
  return out;
}

function readSettings(settings: Record<string, unknown>): Record<string, unknown> {
  const out = withoutWrongKinds("the mapping's", settings, SETTINGS_FIELDS);
  if (Array.isArray(out.axes)) out.axes = readList("axis mapping", out.axes, AXIS);
  else if (out.axes !== undefined) out.axes = [];
  if (Array.isArray(out.buttons)) out.buttons = readList("button mapping", out.buttons, BUTTON);
  else if (out.buttons !== undefined) out.buttons = [];
  return out;
}

/**
 * The main record with each part read: its preferences field by field, its devices and profiles
 * entry by entry. A list of another kind is left out and reads as empty; other top-level fields
 * stay as stored.
 */
export function readStoredData(record: Record<string, unknown>): Record<string, unknown> {
  const out = { ...record };
  if (object(out.preferences)) out.preferences = withoutWrongKinds("the preference", out.preferences as Record<string, unknown>, PREFERENCE_FIELDS);
  for (const key of ["devices", "profiles"] as const) {
    if (out[key] === undefined || Array.isArray(out[key])) continue;
    console.warn(`[Storage] Ignored the ${key}: not a list:`, shown(out[key]));
    delete out[key];
  }
  if (Array.isArray(out.devices)) out.devices = readList("device", out.devices, DEVICE);
  if (Array.isArray(out.profiles))
    out.profiles = readList("profile", out.profiles, PROFILE, (p) => ({ ...p, settings: readSettings(p.settings as Record<string, unknown>) }));
  return out;
}

/** A partner configuration without the known fields that hold the wrong kind. */
export const readPartnerConfig = (config: Record<string, unknown>) => withoutWrongKinds("the partner configuration's", config, PARTNER_FIELDS);
