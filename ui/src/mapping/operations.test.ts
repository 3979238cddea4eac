import { describe, expect, it } from "vitest";
import { copyDefaultSettings, type AxisMappingEntry, type ButtonMappingEntry, type DeviceSettings } from "../lib/settings";
import { AXIS_PRESETS, createAxisMapping } from "./axes";
import { toVJoySettingsPayload } from "../lib/native";
import { pollData } from "./fixtures";
import {
  addAxis,
  addButton,
  applyAxisPreset,
  applyShifterPreset,
  convertToMultiAxis,
  convertToSingleAxis,
  axisOutput,
  isPressed,
  removeAxis,
  setShifterMode,
  shifterMode,
  updateAxis,
  updateButton,
  updateSettings,
} from "./operations";

const T = 1_700_000_000_000;

const single = (patch: Partial<DeviceSettings> = {}): DeviceSettings => ({
  ...copyDefaultSettings(),
  deadzone: 7,
  maxTravel: 80,
  curve: "scurve",
  invertAxis: true,
  outputAxis: "axis3",
  ...patch,
});

const axis = (n: number, patch: Partial<AxisMappingEntry> = {}): AxisMappingEntry => ({ ...createAxisMapping(n, 1), ...patch });

const button = (id: string, outputId: number, outputType: ButtonMappingEntry["outputType"] = "vjoy-button"): ButtonMappingEntry => ({
  id,
  label: id,
  inputByte: 1,
  inputBit: 0,
  outputType,
  outputId,
  inverted: false,
  enabled: true,
});

const labels = (list: { label: string }[] | undefined) => (list ?? []).map((x) => x.label);

describe("single and multi-axis", () => {
  it("turning multi-axis on makes one Primary Axis from the single-axis values, and off gives them back", () => {
    const before = single({ buttons: [button("b", 1)] });
    const on = convertToMultiAxis(before, T);
    expect(on.settings.axes).toEqual([
      {
        id: `axis-${T}-0`,
        label: "Primary Axis",
        inputByte: 11,
        input16bit: true,
        outputAxis: "axis3",
        deadzone: 7,
        maxTravel: 80,
        curve: "scurve",
        invert: true,
        smoothing: 1,
        lockLimit: null,
        enabled: true,
      },
    ]);
    expect(on.open).toBe(`axis-${T}-0`);
    expect(on.settings.buttons).toEqual(before.buttons);
    expect(convertToSingleAxis(on.settings)).toEqual({ ...before, axes: [] });
    expect(before.axes).toEqual([]); // the record handed in is left as it was
  });

  it("turning multi-axis off keeps only the first mapping's values", () => {
    const s = single({
      axes: [
        axis(0, { deadzone: 12, maxTravel: 60, curve: "exponential", invert: true, outputAxis: "axis5", smoothing: 0.2 }),
        axis(1, { deadzone: 40 }),
        axis(2, { deadzone: 45 }),
      ],
    });
    expect(convertToSingleAxis(s)).toMatchObject({
      deadzone: 12,
      maxTravel: 60,
      curve: "exponential",
      invertAxis: true,
      outputAxis: "axis5",
      axes: [],
    });
  });

  it("a preset replaces every mapping with fresh ids, opens the first and keeps the buttons", () => {
    let t = T;
    const s = single({ axes: [axis(0), axis(1), axis(2)], buttons: [button("b", 4)] });
    const dual = AXIS_PRESETS.find((p) => p.id === "dual-axis")!;
    const { settings, open } = applyAxisPreset(s, dual, () => t++);
    expect(settings.axes!.map((a) => a.id)).toEqual([`axis-${T}-0`, `axis-${T + 1}-1`]);
    expect(labels(settings.axes)).toEqual(["Handbrake", "Clutch"]);
    expect(open).toBe(`axis-${T}-0`);
    expect(settings.buttons).toEqual(s.buttons);
    expect(settings.deadzone).toBe(7);
  });

  it("adding numbers the new axis after the existing ones; removing and updating touch only one", () => {
    const s = single({ axes: [axis(0), axis(1)] });
    const added = addAxis(s, T);
    expect(added.settings.axes![2]).toMatchObject({ id: `axis-${T}-2`, label: "Axis 3", outputAxis: "axis3" });
    expect(added.open).toBe(`axis-${T}-2`);
    const id = s.axes![0].id;
    const other = { ...s.axes![1], id: "other" };
    const two = { ...s, axes: [s.axes![0], other] };
    expect(removeAxis(two, id).axes).toEqual([other]);
    const updated = updateAxis(two, id, { label: "Clutch", deadzone: 20 });
    expect(updated.axes![0]).toMatchObject({ label: "Clutch", deadzone: 20 });
    expect(updated.axes![1]).toBe(other);
  });

  it.each([
    ["a fraction", { inputByte: 2.6 }, { inputByte: 3 }],
    ["a negative byte", { inputByte: -4 }, { inputByte: 0 }],
    ["a byte past the report", { inputByte: 99 }, { inputByte: 63 }],
    ["a lock limit over 100", { lockLimit: 140 }, { lockLimit: 100 }],
    ["no lock limit", { lockLimit: null }, { lockLimit: null }],
  ])("an axis edit with %s is kept within what the native side takes", (_, patch, expected) => {
    const s = single({ axes: [axis(0)] });
    expect(updateAxis(s, s.axes![0].id, patch).axes![0]).toMatchObject(expected);
  });

  it.each([
    [{ deadzone: 80 }, { deadzone: 50 }],
    [{ maxTravel: 3 }, { maxTravel: 10 }],
    [{ deadzone: 4.4 }, { deadzone: 4 }],
    [{ curve: "logarithmic" }, { curve: "logarithmic", deadzone: 7 }],
  ] as const)("updateSettings(%o) gives %o", (patch, expected) => {
    expect(updateSettings(single(), patch)).toMatchObject(expected);
  });
});

describe("buttons", () => {
  it.each([
    ["no buttons", [], 1],
    ["1, 2 and 4 on vJoy and a key with code 3", [button("a", 1), button("b", 2), button("c", 4), button("k", 3, "keyboard")], 3],
    ["every vJoy button taken", Array.from({ length: 128 }, (_, i) => button(`b${i}`, i + 1)), 128],
  ])("with %s a new mapping goes to vJoy button %i", (_, buttons, expected) => {
    const s = single({ buttons });
    const { settings, open } = addButton(s, T);
    const added = settings.buttons!.at(-1)!;
    expect(added).toEqual({
      id: `btn-${T}-${buttons.length}`,
      label: `Button ${buttons.length + 1}`,
      inputByte: 0,
      inputBit: 0,
      outputType: "vjoy-button",
      outputId: expected,
      inverted: false,
      enabled: true,
      inputChosen: false,
    });
    expect(open).toBe(added.id);
  });

  // Byte 0 bit 0 is a new mapping's input only in name: on a device whose report id is odd that
  // bit is always set, and the mapping would press its vJoy button the moment it is added.
  it.each([
    ["the byte typed", { inputByte: 2 }],
    ["the bit typed", { inputBit: 3 }],
    ["byte 0 typed, as a device without report ids may need", { inputByte: 0 }],
    ["the byte and bit detected", { inputByte: 3, inputBit: 5 }],
  ] as const)("a new mapping's input counts as chosen once %s", (_, patch) => {
    const { settings, open } = addButton(single(), T);
    const chosen = updateButton(settings, open, patch).buttons![0];
    expect(chosen).toMatchObject(patch);
    expect(chosen).not.toHaveProperty("inputChosen");
  });

  it("other edits of a new mapping leave its input unchosen", () => {
    const { settings, open } = addButton(single(), T);
    for (const patch of [{ label: "Pit" }, { outputId: 9 }, { enabled: false }, { inverted: true }] as const)
      expect(updateButton(settings, open, patch).buttons![0].inputChosen).toBe(false);
  });

  it.each([
    ["switching to the keyboard keeps the number", button("x", 5), { outputType: "keyboard" }, { outputType: "keyboard", outputId: 5 }],
    ["switching back keeps it too", button("x", 65, "keyboard"), { outputType: "vjoy-button" }, { outputType: "vjoy-button", outputId: 65 }],
    ["a vJoy button above 128", button("x", 5), { outputId: 300 }, { outputId: 128 }],
    ["vJoy button 0", button("x", 5), { outputId: 0 }, { outputId: 1 }],
    ["a key code stays within a byte", button("x", 65, "keyboard"), { outputId: 300 }, { outputId: 255 }],
    ["a bit above 7", button("x", 5), { inputBit: 9 }, { inputBit: 7 }],
    ["a fractional byte", button("x", 5), { inputByte: 2.2 }, { inputByte: 2 }],
  ] as const)("%s", (_, b, patch, expected) => {
    const s = single({ buttons: [b] });
    expect(updateButton(s, "x", patch).buttons![0]).toMatchObject(expected);
  });
});

describe("shifter", () => {
  const up = (s: DeviceSettings) => labels(s.buttons);

  it.each([
    ["axes, no buttons", { axes: [axis(0)], buttons: [] }, "analog"],
    ["buttons, no axes", { axes: [], buttons: [button("b", 1)] }, "digital"],
    ["both", { axes: [axis(0)], buttons: [button("b", 1)] }, "both"],
    ["neither", { axes: [], buttons: [] }, "analog"],
    ["lists absent", { axes: undefined, buttons: undefined }, "analog"],
  ] as const)("with %s the mode reads %s", (_, patch, mode) => {
    expect(shifterMode(single(patch as Partial<DeviceSettings>))).toBe(mode);
  });

  it("Analog deletes every button and keeps the axes", () => {
    const s = single({ axes: [axis(0)], buttons: [button("b", 1)] });
    expect(setShifterMode(s, "analog", T).settings).toEqual({ ...s, buttons: [] });
  });

  it("Digital with no buttons makes Shift Up and Shift Down and deletes every axis; with buttons it keeps them", () => {
    const bare = setShifterMode(single({ axes: [axis(0)] }), "digital", T).settings;
    expect(bare.axes).toEqual([]);
    expect(bare.buttons).toMatchObject([
      { label: "Shift Up", inputByte: 0, inputBit: 0, outputId: 1 },
      { label: "Shift Down", inputByte: 0, inputBit: 1, outputId: 2 },
    ]);
    const mine = [button("b", 9)];
    expect(setShifterMode(single({ buttons: mine }), "digital", T).settings.buttons).toEqual(mine);
  });

  it("Both with neither list gives the Primary Axis, opened, and the sequential buttons; with both lists nothing changes", () => {
    const { settings, open } = setShifterMode(single(), "both", T);
    expect(labels(settings.axes)).toEqual(["Primary Axis"]);
    expect(open).toBe(`axis-${T}-0`);
    expect(up(settings)).toEqual(["Shift Up", "Shift Down"]);
    expect(shifterMode(settings)).toBe("both");
    const full = single({ axes: [axis(0)], buttons: [button("b", 1)] });
    const again = setShifterMode(full, "both", T);
    expect(again.settings).toEqual(full);
    expect(again.open).toBeUndefined();
  });

  it("a preset replaces every button and keeps the axes", () => {
    const s = single({ axes: [axis(0)], buttons: [button("b", 1)] });
    const h = applyShifterPreset(s, "h-pattern");
    expect(up(h)).toEqual(["Gear 1", "Gear 2", "Gear 3", "Gear 4", "Gear 5", "Gear 6", "Reverse"]);
    expect(h.axes).toEqual(s.axes);
    expect(up(applyShifterPreset(h, "sequential"))).toEqual(["Shift Up", "Shift Down"]);
  });

  // Byte 0 is the report id of many shifters: read as a gear it held buttons 1 and 2 in neutral.
  it("a preset's buttons press nothing until their input is chosen", () => {
    for (const preset of ["h-pattern", "sequential"]) {
      const s = applyShifterPreset(single(), preset);
      const buttons = s.buttons ?? [];
      expect(toVJoySettingsPayload(s).buttons.map((b) => b.enabled)).toEqual(buttons.map(() => false));
      const chosen = updateButton(s, buttons[1].id, { inputByte: 3 });
      expect(toVJoySettingsPayload(chosen).buttons.map((b) => b.enabled)).toEqual(buttons.map((_, i) => i === 1));
    }
    const digital = setShifterMode(single(), "digital", T).settings;
    expect(toVJoySettingsPayload(digital).buttons.every((b) => !b.enabled)).toBe(true);
  });
});

describe("live lookups", () => {
  it("reads the pressed state by byte and bit, and the axis outputs by id; nothing without data", () => {
    const data = pollData({
      buttonStates: [
        { byteIndex: 3, bitIndex: 5, pressed: true },
        { byteIndex: 3, bitIndex: 6, pressed: false },
      ],
    });
    expect([isPressed(data, 3, 5), isPressed(data, 3, 6), isPressed(data, 3, 7)]).toEqual([true, false, false]);
    expect(
      axisOutput(
        pollData({
          axisOutputs: [
            ["a", 42],
            ["b", 7],
          ],
        }),
        "a",
      ),
    ).toBe(42);
    expect([isPressed(undefined, 3, 5), axisOutput(undefined, "a")]).toEqual([false, 0]);
  });
});
