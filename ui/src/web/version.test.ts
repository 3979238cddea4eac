import { describe, expect, it } from "vitest";
import { isNewerVersion, parseVersion } from "./version";

describe("versions", () => {
  it.each([
    ["0.4.49", "0.4.48", true],
    ["0.5.0", "0.4.48", true],
    ["1.0.0", "0.99.99", true],
    ["0.4.48", "0.4.48", false],
    ["0.4.47", "0.4.48", false],
    ["0.4.10", "0.4.9", true],
    ["0.4.49-beta.1", "0.4.48", true],
    ["0.4.48-rc.1", "0.4.48", false],
    ["0.4.48", "0.4.48-rc.1", true],
    ["1.0.0-alpha.10", "1.0.0-alpha.9", true],
    ["1.0.0-alpha.beta", "1.0.0-alpha.1", true],
    ["1.0.0-alpha.1", "1.0.0-alpha", true],
    ["0.4.48+build.7", "0.4.48", false],
    ["v0.5.0", "0.4.48", false],
    ["0.5", "0.4.48", false],
    ["05.0.0", "0.4.48", false],
    ["", "0.4.48", false],
    ["0.5.0", "unknown", false],
  ])("%s offered over %s: %s", (offered, running, newer) => expect(isNewerVersion(offered, running)).toBe(newer));

  it("reads only semantic versions", () => {
    expect(parseVersion("1.2.3-beta.1+abc")).toEqual({ major: 1, minor: 2, patch: 3, pre: ["beta", "1"] });
    for (const bad of ["1.2.3.4", "1.2.3-", "1.2.3-01", "1.2.3+", " 1.2.3", 123, null]) expect(parseVersion(bad)).toBeUndefined();
  });
});
