import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AxisMappingEntry, ButtonMappingEntry } from "../lib/settings";
import { AxisMappingRow } from "./AxisMappingRow";
import { liveData } from "../testing/liveData";
import { createAxisMapping } from "./axes";
import { ButtonMappingRow } from "./ButtonMappingRow";
import { pollData } from "./fixtures";
import { updateButton } from "./operations";
import { RecordingContext } from "./recordingContext";
import { ResponseCurveChart } from "./ResponseCurveChart";

const vjoy = (patch: Partial<ButtonMappingEntry> = {}): ButtonMappingEntry => ({
  id: "b",
  label: "Shift Up",
  inputByte: 0,
  inputBit: 0,
  outputType: "vjoy-button",
  outputId: 3,
  inverted: false,
  enabled: true,
  ...patch,
});

/** An open button row whose patches are merged as the page merges them. */
function showButton(initial: ButtonMappingEntry, vjoyButtons?: number) {
  const seen: ButtonMappingEntry[] = [];
  function Host() {
    const [button, setButton] = useState(initial);
    return (
      <>
        <p>outside</p>
        <ButtonMappingRow
          button={button}
          index={0}
          isExpanded
          isPressed={false}
          onToggleExpand={() => {}}
          onChange={(patch) => {
            const next = updateButton(
              { deadzone: 0, maxTravel: 100, curve: "linear", invertAxis: false, outputAxis: "axis1", buttons: [button] },
              button.id,
              patch,
            ).buttons![0];
            seen.push(next);
            setButton(next);
          }}
          onRemove={() => {}}
          onDetect={() => {}}
          isDetecting={false}
          vjoyButtons={vjoyButtons}
        />
      </>
    );
  }
  render(<Host />);
  return { latest: () => seen.at(-1)! };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("button row", () => {
  it("switching vJoy button 3 to the keyboard says no key is chosen until one is picked; Esc stores 27", () => {
    const row = showButton(vjoy());
    expect(screen.getByText("vJoy Button 3")).toBeTruthy();
    fireEvent.click(button("Keyboard Key"));
    expect(row.latest()).toMatchObject({ outputType: "keyboard", outputId: 3 });
    expect(screen.getByText("Keyboard Key (no key chosen)")).toBeTruthy();
    fireEvent.click(button("No key chosen"));
    fireEvent.click(button("Esc"));
    expect(row.latest().outputId).toBe(27);
    expect(screen.queryByTestId("key-picker")).toBeNull();
    expect(screen.getByText('Key "Esc"')).toBeTruthy();
  });

  it("the key picker opens on the current key, one tab stop, and the arrows reach Space in three presses", () => {
    const row = showButton(vjoy({ outputType: "keyboard", outputId: 65 }));
    fireEvent.click(button("A"));
    const picker = screen.getByTestId("key-picker");
    expect(document.activeElement?.textContent).toBe("A");
    expect(
      within(picker)
        .getAllByRole("button")
        .filter((b) => b.tabIndex === 0),
    ).toHaveLength(1);
    for (let i = 0; i < 3; i++) fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("Space");
    fireEvent.click(document.activeElement!);
    expect(row.latest().outputId).toBe(32);
    expect(document.activeElement).toBe(button("Space"));
  });

  it("the key picker closes on a press outside it and on Escape, not on a press inside", () => {
    showButton(vjoy({ outputType: "keyboard", outputId: 65 }));
    const toggle = button("A");
    fireEvent.click(toggle);
    fireEvent.mouseDown(screen.getByText("Letters"));
    expect(screen.getByTestId("key-picker")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByTestId("key-picker")).toBeNull();
    fireEvent.click(toggle);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByTestId("key-picker")).toBeNull();
  });

  it.each([
    [{ inputByte: 0, inputBit: 0 }, "Click detect, then press the physical button"],
    [{ inputByte: 0, inputBit: 1 }, "Detected: Byte 0, Bit 1"],
    [{ inputByte: 3, inputBit: 5 }, "Detected: Byte 3, Bit 5"],
  ])("input %o reads %s", (input, text) => {
    showButton(vjoy(input));
    expect(screen.getByTestId("detected-input").textContent).toBe(text);
  });

  // The library refuses a button beyond the device's on every pass; a game never sees it.
  it("says when its vJoy button does not exist on the device, and not for a key", () => {
    showButton(vjoy({ outputId: 40 }), 32);
    expect(screen.getByTestId("missing-button").textContent).toBe(
      "Button 40 does not exist: the vJoy device has 32 buttons. Add buttons in the vJoy configuration or choose another number.",
    );
    expect(screen.getByText("vJoy Button 40 (does not exist)")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("vJoy Button Number (1-128)"), { target: { value: "32" } });
    expect(screen.queryByTestId("missing-button")).toBeNull();
    fireEvent.click(button("Keyboard Key"));
    fireEvent.click(button("vJoy Button"));
    expect(screen.queryByTestId("missing-button")).toBeNull();
  });

  it("says nothing of the number while the button count is not known", () => {
    showButton(vjoy({ outputId: 128 }));
    expect(screen.queryByTestId("missing-button")).toBeNull();
  });

  it("number fields hand on whole numbers within their range; an emptied field changes nothing", () => {
    const row = showButton(vjoy());
    const number = screen.getByLabelText("vJoy Button Number (1-128)") as HTMLInputElement;
    fireEvent.focus(number);
    fireEvent.change(number, { target: { value: "300" } });
    expect(row.latest().outputId).toBe(128);
    expect(number.value).toBe("128");
    fireEvent.change(number, { target: { value: "" } });
    expect(row.latest().outputId).toBe(128);
    fireEvent.blur(number);
    expect(number.value).toBe("128");

    fireEvent.click(button("Manual input"));
    fireEvent.change(screen.getByLabelText("Byte"), { target: { value: "70" } });
    fireEvent.change(screen.getByLabelText("Bit"), { target: { value: "2.7" } });
    expect(row.latest()).toMatchObject({ inputByte: 63, inputBit: 3 });
  });
});

describe("axis row", () => {
  const PATH = "/dev/hidraw3";
  /** A report whose bytes 11 and 12 read `raw` and in which the axis `id` gives `output`. */
  const report = (id: string, output: number, raw: number) => pollData({ rawData: [...Array(11).fill(0), raw & 0xff, raw >> 8], axisOutputs: [[id, output]] });

  function showAxis(axis: AxisMappingEntry, raw = 0) {
    const onChange = vi.fn();
    const live = liveData({ [PATH]: report(axis.id, 42, raw) });
    render(<AxisMappingRow axis={axis} index={1} isExpanded onToggleExpand={() => {}} onChange={onChange} onRemove={() => {}} path={PATH} />, {
      wrapper: live,
    });
    return { onChange, live: live.source };
  }

  it("shows its number, source, target, live output and raw value, and follows the reports", () => {
    const axis = { ...createAxisMapping(1, 1), inputByte: 11, outputAxis: "axis2" as const };
    const { live } = showAxis(axis, 9);
    expect(screen.getByText("Byte 11-12 → Axis 2")).toBeTruthy();
    expect(screen.getByText("42%")).toBeTruthy();
    expect(screen.getByText("2")).toBeTruthy();
    expect(screen.getByTestId("raw-value").textContent).toBe("Raw: 9");
    act(() => live.set({ [PATH]: report(axis.id, 77, 0x1234) }));
    expect(screen.getByText("77%")).toBeTruthy();
    expect(screen.getByRole("meter", { name: "Axis 2 output" }).getAttribute("aria-valuenow")).toBe("77");
    expect(screen.getByTestId("raw-value").textContent).toBe(`Raw: ${0x1234}`);
  });

  it.each([
    ["Smoothing", "70", { smoothing: 0.3 }],
    ["Smoothing", "0", { smoothing: 1 }],
    ["Lock Limit", "0", { lockLimit: null }],
    ["Lock Limit", "80", { lockLimit: 80 }],
    ["Deadzone", "12", { deadzone: 12 }],
  ])("moving %s to %s stores %o", (name, value, patch) => {
    const { onChange } = showAxis({ ...createAxisMapping(0, 1), lockLimit: 50, smoothing: 0.5 });
    fireEvent.change(screen.getByRole("slider", { name }), { target: { value } });
    expect(onChange).toHaveBeenLastCalledWith(patch);
  });

  it("reads Off for no smoothing and no lock limit", () => {
    showAxis(createAxisMapping(0, 1));
    expect(screen.getByRole("slider", { name: "Smoothing" }).getAttribute("aria-valuetext")).toBe("Off");
    expect(screen.getByRole("slider", { name: "Lock Limit" }).getAttribute("aria-valuetext")).toBe("Off");
  });
});

describe("response curve chart", () => {
  afterEach(() => vi.restoreAllMocks());

  it("draws at the screen's pixel density, and moves the marker alone when the live value changes", () => {
    const ctx = new RecordingContext();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 300 } as DOMRect);
    vi.stubGlobal("devicePixelRatio", 2);
    const settings = { deadzone: 0, maxTravel: 100, curve: "linear" as const };
    const { rerender, container } = render(<ResponseCurveChart settings={settings} inputValue={10} outputValue={10} height={240} />);
    const [canvas, marker] = container.querySelectorAll("canvas");
    expect([canvas.width, canvas.height, marker.width, marker.height]).toEqual([600, 480, 80, 80]);
    expect(ctx.transforms).toEqual([
      [2, 0, 0, 2, 0, 0],
      [2, 0, 0, 2, 0, 0],
    ]);
    expect(ctx.shapes.filter((s) => s.op === "fill").at(-1)!.path[0]).toEqual(["arc", 20, 20, 3]);
    const moved = () => {
      const { left, top } = screen.getByTestId("curve-marker").style;
      return [left, top];
    };
    expect(moved()).toEqual(["10%", "90%"]);
    expect(screen.getByTestId("curve-readout").textContent).toBe("In: 10%Out: 10%");

    const drawn = ctx.shapes.length;
    act(() => rerender(<ResponseCurveChart settings={settings} inputValue={50} outputValue={25} height={240} />));
    expect(moved()).toEqual(["50%", "75%"]);
    expect(ctx.shapes).toHaveLength(drawn);
    act(() => rerender(<ResponseCurveChart settings={{ ...settings, deadzone: 10 }} inputValue={50} outputValue={25} height={240} />));
    expect(ctx.shapes.length).toBeGreaterThan(drawn);
    vi.unstubAllGlobals();
  });

  it("draws the curve again at the canvas's new width when it is resized", () => {
    const ctx = new RecordingContext();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    const rect = vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 300 } as DOMRect);
    let resized: (width: number) => void = () => {};
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: (entries: { contentRect: { width: number } }[]) => void) {
          resized = (width) => callback([{ contentRect: { width } }]);
        }
        observe() {}
        disconnect() {}
      },
    );
    vi.stubGlobal("devicePixelRatio", 1);
    const { container } = render(<ResponseCurveChart settings={{ deadzone: 0, maxTravel: 100, curve: "linear" }} inputValue={0} outputValue={0} />);
    const [canvas] = container.querySelectorAll("canvas");
    expect(canvas.width).toBe(300);
    rect.mockReturnValue({ width: 420 } as DOMRect);
    act(() => resized(420));
    expect(canvas.width).toBe(420);
    vi.unstubAllGlobals();
  });

  it("offers the four curves only when editable, the current one pressed", () => {
    const onChange = vi.fn();
    const settings = { deadzone: 0, maxTravel: 100, curve: "scurve" as const };
    const { rerender } = render(<ResponseCurveChart settings={settings} inputValue={0} outputValue={0} />);
    expect(screen.queryByRole("button")).toBeNull();
    rerender(<ResponseCurveChart settings={settings} inputValue={0} outputValue={0} editable onChange={onChange} />);
    expect(screen.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["Linear", "false"],
      ["Exponential", "false"],
      ["Logarithmic", "false"],
      ["S-Curve", "true"],
    ]);
    fireEvent.click(button("Logarithmic"));
    expect(onChange).toHaveBeenCalledWith({ curve: "logarithmic" });
  });
});
