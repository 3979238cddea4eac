import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { DEVICE_TYPE_LIST, deviceTypeEntry, deviceTypeIcon, hPatternShifterButtons, sequentialShifterButtons } from "./deviceTypes";

const drawn = (icon: string, large = false) => render(deviceTypeIcon(icon, large)).container.querySelector("svg")!;

describe("device types", () => {
  it("lists the eight types in order", () => {
    expect(DEVICE_TYPE_LIST.map((e) => e.type)).toEqual(["handbrake", "shifter", "h-shifter", "steering-wheel", "dashboard", "pedals", "button-box", "custom"]);
  });

  it.each([undefined, "joystick", "toString", ""])("an absent or unknown type (%s) reads as Custom Device with the gear", (type) => {
    const entry = deviceTypeEntry(type);
    expect(entry.label).toBe("Custom Device");
    expect(drawn(entry.icon).getAttribute("class")).toContain("lucide-settings");
  });

  it("draws every type's icon at 20 px, 24 px for the page header, and the game pad for a stray name", () => {
    for (const entry of DEVICE_TYPE_LIST) {
      const svg = drawn(entry.icon);
      expect([svg.getAttribute("width"), svg.getAttribute("stroke")]).toEqual(["20", "currentColor"]);
      expect(drawn(entry.icon, true).getAttribute("width")).toBe("24");
    }
    const stray = drawn("wheel-of-fortune");
    expect(stray.getAttribute("class")).toContain("lucide-gamepad");
    expect(stray.getAttribute("width")).toBe("20");
  });
});

describe("shifter button sets", () => {
  it("build fresh lists on every call", () => {
    const first = hPatternShifterButtons();
    const second = hPatternShifterButtons();
    expect(first).toEqual(second);
    first[0].label = "changed";
    expect(second[0].label).toBe("Gear 1");
    expect(hPatternShifterButtons()[0].label).toBe("Gear 1");
  });

  it("map reverse to bit 6 / button 7 and the sequential set to bits 0 and 1", () => {
    expect(hPatternShifterButtons().at(-1)).toEqual({
      id: "btn-gear-r",
      label: "Reverse",
      inputByte: 0,
      inputBit: 6,
      outputType: "vjoy-button",
      outputId: 7,
      inverted: false,
      enabled: true,
      inputChosen: false,
    });
    expect(sequentialShifterButtons().map((b) => [b.id, b.inputBit, b.outputId])).toEqual([
      ["btn-shift-up", 0, 1],
      ["btn-shift-down", 1, 2],
    ]);
  });
});
