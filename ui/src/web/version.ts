// Semantic versions (major.minor.patch, an optional pre-release after "-" and build after "+"),
// ordered as semantic versioning orders them: a pre-release comes before its release, and the
// build part does not count.

export interface Version {
  major: number;
  minor: number;
  patch: number;
  pre: string[];
}

const NUMBER = "(0|[1-9]\\d*)";
const IDENTIFIER = "(?:0|[1-9]\\d*|\\d*[A-Za-z-][0-9A-Za-z-]*)";
const SEMVER = new RegExp(`^${NUMBER}\\.${NUMBER}\\.${NUMBER}(?:-(${IDENTIFIER}(?:\\.${IDENTIFIER})*))?(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$`);

/** None for any text that is not a semantic version ("1.2", "v1.2.3", "01.2.3"). */
export function parseVersion(text: unknown): Version | undefined {
  if (typeof text !== "string") return undefined;
  const m = SEMVER.exec(text);
  if (!m) return undefined;
  const [major, minor, patch] = [m[1], m[2], m[3]].map(Number);
  if (![major, minor, patch].every(Number.isSafeInteger)) return undefined;
  return { major, minor, patch, pre: m[4] ? m[4].split(".") : [] };
}

function compareIdentifiers(a: string, b: string): number {
  const an = /^\d+$/.test(a),
    bn = /^\d+$/.test(b);
  if (an && bn) return Math.sign(Number(a) - Number(b));
  if (an !== bn) return an ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareVersions(a: Version, b: Version): number {
  for (const key of ["major", "minor", "patch"] as const) if (a[key] !== b[key]) return Math.sign(a[key] - b[key]);
  if (a.pre.length === 0 || b.pre.length === 0) return Math.sign(b.pre.length - a.pre.length);
  for (let i = 0; i < Math.min(a.pre.length, b.pre.length); i++) {
    const c = compareIdentifiers(a.pre[i], b.pre[i]);
    if (c !== 0) return c;
  }
  return Math.sign(a.pre.length - b.pre.length);
}

/** True only when both are versions and `offered` is strictly the later one. */
export function isNewerVersion(offered: unknown, running: unknown): boolean {
  const o = parseVersion(offered),
    r = parseVersion(running);
  return o !== undefined && r !== undefined && compareVersions(o, r) > 0;
}
