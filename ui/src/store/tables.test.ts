// @vitest-environment node
import { readFileSync } from "node:fs";
import postcss from "postcss";
import tailwindcss from "tailwindcss";
import { describe, expect, it } from "vitest";
import config from "../../tailwind.config";
import { DRIVER_TAGS, driverTagEntry } from "./driverTags";
import { simulatorDisplayName } from "./simulators";

describe("simulatorDisplayName", () => {
  it.each([
    ["iRacing", "iRacing"],
    ["leMansUltimate", "Le Mans Ultimate"],
    ["acc", "Assetto Corsa Competizione"],
    ["dirtRally2", "Dirt Rally 2.0"],
    ["beamNG", "BeamNG.drive"],
    ["unknown", "Unknown"],
    // The bridge's ids and anything else outside the store's list have no name.
    ["automobilista2", "Automobilista 2"],
    ["ets2", "Euro Truck Simulator 2"],
    ["assetto_corsa", undefined],
    ["toString", undefined],
    ["", undefined],
  ])("%j shows as %j", (name, shown) => {
    expect(simulatorDisplayName(name)).toBe(shown);
  });
});

describe("DRIVER_TAGS", () => {
  it("fair and friend share blue; fair shows the clean shield; an unknown name reads as unknown", () => {
    expect(DRIVER_TAGS.fair.classes).toBe(DRIVER_TAGS.friend.classes);
    expect(DRIVER_TAGS.fair.icon).toBe(DRIVER_TAGS.clean.icon);
    expect(driverTagEntry("hasOwnProperty")).toBe(DRIVER_TAGS.unknown);
    expect(driverTagEntry("dirty").label).toBe("Dirty");
  });

  it("every colour class is written out in full, so the style sheet has a rule for it", async () => {
    const source = readFileSync(new URL("./driverTags.ts", import.meta.url), "utf8");
    const css = (
      await postcss([tailwindcss({ ...config, content: [{ raw: source, extension: "ts" }] })]).process("@tailwind utilities;", {
        from: undefined,
      })
    ).css;
    const classes = Object.values(DRIVER_TAGS).flatMap((t) => Object.values(t.classes).flatMap((c) => c.split(" ")));
    const escaped = (name: string) => `.${name.replace("/", "\\/")}`;
    for (const name of new Set(classes)) expect(css, name).toContain(escaped(name));
  });
});
