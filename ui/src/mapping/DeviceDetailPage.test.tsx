import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { copyDefaultSettings, type ButtonMappingEntry, type DeviceSettings } from "../lib/settings";
import type { SavedDevice } from "../lib/storage";
import type { DeviceInfo, PollData } from "../lib/types";
import { liveData } from "../testing/liveData";
import { installScriptedNative, type ScriptedNative, refusal } from "../testing/scriptedNative";
import { createAxisMapping } from "./axes";
import { DeviceDetailPage, type DeviceDetailPageProps } from "./DeviceDetailPage";
import { pollData } from "./fixtures";
import { mappingTasks } from "./tasks";

let native: ScriptedNative;
beforeEach(() => {
  createTranslations("en");
  native = installScriptedNative();
  // jsdom draws nothing; the chart is checked against a recording context elsewhere.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(async () => {
  // Let any signal or detection a test left running end before the next test starts.
  if (vi.isFakeTimers()) {
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    vi.useRealTimers();
  }
  setTransport(null);
  vi.restoreAllMocks();
});

const saved = (patch: Partial<SavedDevice> = {}): SavedDevice => ({
  id: "dev-1",
  vendorId: 0x1b4f,
  productId: 9,
  name: "Scripted Pedals",
  lastConnected: 0,
  deviceType: "handbrake",
  ...patch,
});

const hid: DeviceInfo = {
  path: "/dev/hidraw0",
  vendorId: 0x1b4f,
  productId: 9,
  serialNumber: null,
  manufacturer: null,
  product: "Scripted Pedals",
  usagePage: 1,
  usage: 4,
  interfaceNumber: 0,
};

const poll = (patch: Partial<PollData> = {}) => pollData({ normalizedValue: 40, outputValue: 30, ...patch });

const mapping = (id: string, patch: Partial<ButtonMappingEntry> = {}): ButtonMappingEntry => ({
  id,
  label: id,
  inputByte: 0,
  inputBit: 0,
  outputType: "vjoy-button",
  outputId: 1,
  inverted: false,
  enabled: true,
  ...patch,
});

interface Shown {
  changes: DeviceSettings[];
  latest: () => DeviceSettings;
  setSettings: (s: DeviceSettings) => void;
  setData: (d: PollData | undefined) => void;
  unmount: () => void;
}

/**
 * The page under a stand-in for the root: as the device store does, an edit applies at once to
 * the settings as they stand (an edit returning them unchanged changes nothing), and the result
 * comes back as the new input; `hidData` is the device's latest report.
 */
function show(props: Partial<DeviceDetailPageProps> & { hidData?: PollData } = {}, initial: DeviceSettings = copyDefaultSettings()): Shown {
  const changes: DeviceSettings[] = [];
  let current = initial;
  let setSettings!: (s: DeviceSettings) => void;
  const { hidData, ...pageProps } = props;
  const live = liveData(hidData ? { [hid.path]: hidData } : {});
  function Host() {
    const [settings, set] = useState(initial);
    setSettings = (s) => {
      current = s;
      set(s);
    };
    return (
      <DeviceDetailPage
        device={saved()}
        hidDevice={hid}
        isConnected
        onConnect={() => {}}
        onDisconnect={() => {}}
        onBack={() => {}}
        {...pageProps}
        settings={settings}
        onSettingsChange={(edit) => {
          const next = edit(current);
          if (next === current) return;
          current = next;
          changes.push(next);
          set(next);
        }}
      />
    );
  }
  const { unmount } = render(<Host />, { wrapper: live });
  return {
    changes,
    latest: () => changes.at(-1)!,
    setSettings: (s) => act(() => setSettings(s)),
    setData: (d) => act(() => live.source.set(d ? { [hid.path]: d } : {})),
    unmount,
  };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const flush = () => act(async () => {});
const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

describe("header", () => {
  it.each([
    ["connected", { isConnected: true }, "Disconnect", "Connected"],
    ["present, not connected", { isConnected: false }, "Connect", "Disconnected"],
    ["not plugged in", { isConnected: false, hidDevice: undefined }, null, "Disconnected"],
  ])("%s: %s", (_, props, action, status) => {
    const onConnect = vi.fn();
    const onDisconnect = vi.fn();
    show({ ...props, onConnect, onDisconnect });
    expect(screen.getByTestId("connection-status").textContent).toBe(status);
    expect(screen.queryByRole("button", { name: "Connect" })?.textContent ?? null).toBe(action === "Connect" ? "Connect" : null);
    expect(screen.queryByRole("button", { name: "Disconnect" })?.textContent ?? null).toBe(action === "Disconnect" ? "Disconnect" : null);
    if (action) fireEvent.click(button(action));
    expect([onConnect.mock.calls.length, onDisconnect.mock.calls.length]).toEqual([action === "Connect" ? 1 : 0, action === "Disconnect" ? 1 : 0]);
  });

  it("a type outside the list shows the custom type's gear; the back button goes back", () => {
    const onBack = vi.fn();
    const { container } = render(
      <DeviceDetailPage
        device={saved({ deviceType: "joystick" as SavedDevice["deviceType"] })}
        isConnected={false}
        settings={copyDefaultSettings()}
        onSettingsChange={() => {}}
        onConnect={() => {}}
        onDisconnect={() => {}}
        onBack={onBack}
      />,
    );
    expect(container.querySelector("header svg.lucide-settings")).not.toBeNull();
    fireEvent.click(button("Back"));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it.each([
    ["shifter", true],
    ["h-shifter", false],
  ] as const)("a %s shows the shifter block: %s", (deviceType, shown) => {
    render(
      <DeviceDetailPage
        device={saved({ deviceType })}
        isConnected={false}
        settings={copyDefaultSettings()}
        onSettingsChange={() => {}}
        onConnect={() => {}}
        onDisconnect={() => {}}
        onBack={() => {}}
      />,
    );
    expect(screen.queryByText("Shifter Mode") !== null).toBe(shown);
  });
});

describe("live values", () => {
  it("without data: 0 %, Inactive, the binding button disabled", () => {
    show({ hidData: undefined }, { ...copyDefaultSettings(), buttons: [mapping("b")] });
    expect(screen.getByTestId("live-input").textContent).toBe("0%");
    expect(screen.getByTestId("live-output").textContent).toBe("0%");
    expect(screen.getByText("Inactive")).toBeTruthy();
    expect((button("🎮 Send Binding Signal") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Connect device to start")).toBeTruthy();
  });

  it("the figures, bars and curve follow the reports, also when the page draws again between them", () => {
    const page = show({ hidData: poll() });
    const shown = () => ({
      figures: [screen.getByTestId("live-input").textContent, screen.getByTestId("live-output").textContent],
      bars: ["Input", "Output"].map((name) => screen.getByRole("meter", { name }).getAttribute("aria-valuenow")),
      marker: [screen.getByTestId("curve-marker").style.left, screen.getByTestId("curve-marker").style.top],
      readout: screen.getByTestId("curve-readout").textContent,
      label: screen.getByTestId("response-curve").getAttribute("aria-label"),
    });
    const drawn = (input: number, output: number) => ({
      figures: [`${input}%`, `${output}%`],
      bars: [String(input), String(output)],
      marker: [`${input}%`, `${100 - output}%`],
      readout: `In: ${input}%Out: ${output}%`,
      label: `Response curve: linear, input ${input}%, output ${output}%`,
    });
    expect(shown()).toEqual(drawn(40, 30));
    page.setData(poll({ normalizedValue: 70, outputValue: 55 }));
    expect(shown()).toEqual(drawn(70, 55));
    // The page draws again (an edit); then the report returns to the values it drew first.
    page.setSettings({ ...copyDefaultSettings(), deadzone: 5 });
    expect(shown()).toEqual(drawn(70, 55));
    page.setData(poll());
    page.setSettings({ ...copyDefaultSettings(), deadzone: 6 });
    expect(shown()).toEqual(drawn(40, 30));
    // The output stops: the output figure draws again in its inactive tone, with the latest value.
    page.setData(poll({ normalizedValue: 12, outputValue: 9, virtualControllerActive: false }));
    expect(shown()).toEqual(drawn(12, 9));
    expect(within(screen.getByTestId("live-output")).getByText("9%").className).toContain("text-neutral-400");
  });

  it("chips and rows light only for an input the report says is pressed", () => {
    const buttons = [mapping("Shift Up", { inputByte: 3, inputBit: 5 }), mapping("Shift Down", { inputByte: 3, inputBit: 6 })];
    const page = show({ hidData: poll({ buttonStates: [{ byteIndex: 3, bitIndex: 5, pressed: true }] }) }, { ...copyDefaultSettings(), buttons });
    const chips = within(screen.getByTestId("button-chips")).getAllByRole("listitem");
    expect(chips.map((c) => c.dataset.pressed)).toEqual(["true", "false"]);
    expect(chips.map((c) => c.textContent)).toEqual(["Shift Up, pressed", "Shift Down, released"]);
    expect(screen.getAllByTestId("button-state").map((s) => s.textContent)).toEqual(["ON", "OFF"]);
    // vJoy not connected: no button states at all, so nothing is lit
    page.setData(poll({ virtualControllerActive: false, buttonStates: [] }));
    expect(chips.map((c) => c.dataset.pressed)).toEqual(["false", "false"]);
  });

  it("the axis overview shows 0 % for a mapping without a live entry", () => {
    const axes = [
      { ...createAxisMapping(0, 1), id: "a" },
      { ...createAxisMapping(1, 1), id: "b", enabled: false },
    ];
    show({ hidData: poll({ axisOutputs: [["a", 64]] }) }, { ...copyDefaultSettings(), axes });
    const lines = within(screen.getByTestId("axis-overview")).getAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual(["Axis 164%", "Axis 20%"]);
    expect(within(lines[1]).getByText("Axis 2").className).toContain("line-through");
  });
});

describe("editing", () => {
  it("multi-axis on makes one opened Primary Axis; the subtitle counts mappings", () => {
    const page = show();
    expect(screen.getByTestId("multi-axis-subtitle").textContent).toBe("Map multiple HID bytes to separate vJoy axes");
    fireEvent.click(screen.getByRole("switch", { name: "Multi-Axis Mode" }));
    expect(page.latest().axes!.map((a) => a.label)).toEqual(["Primary Axis"]);
    expect(screen.getByTestId("multi-axis-subtitle").textContent).toBe("1 axis mapping configured");
    expect(screen.getAllByTestId("axis-row")[0].querySelector("button")!.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(button("Add Axis"));
    expect(screen.getByTestId("multi-axis-subtitle").textContent).toBe("2 axis mappings configured");
    // one open row at a time: the new one
    expect(screen.getAllByTestId("axis-row").map((r) => r.querySelector("button")!.getAttribute("aria-expanded"))).toEqual(["false", "true"]);
  });

  it("two edits in one event both reach the record", () => {
    const page = show();
    const deadzone = screen.getByRole("slider", { name: "Deadzone" });
    const travel = screen.getByRole("slider", { name: "Max Travel" });
    act(() => {
      fireEvent.change(deadzone, { target: { value: "12" } });
      fireEvent.change(travel, { target: { value: "70" } });
    });
    expect(page.latest()).toMatchObject({ deadzone: 12, maxTravel: 70 });
  });

  it("Add Button picks the lowest free vJoy button and opens the new row", () => {
    const page = show(
      {},
      {
        ...copyDefaultSettings(),
        buttons: [
          mapping("a", { outputId: 1 }),
          mapping("b", { outputId: 2 }),
          mapping("c", { outputId: 4 }),
          mapping("k", { outputType: "keyboard", outputId: 3 }),
        ],
      },
    );
    fireEvent.click(button("Add Button"));
    expect(page.latest().buttons!.at(-1)).toMatchObject({ label: "Button 5", outputId: 3 });
    expect(screen.getAllByTestId("button-row").at(-1)!.querySelector("button")!.getAttribute("aria-expanded")).toBe("true");
  });
});

describe("vJoy buttons the device lacks", () => {
  it("are named once the output is active: the device's button count is asked then", async () => {
    native.answer("vjoy_get_status", () => ({ connected: true, num_buttons: 32 }));
    const page = show(
      { hidData: poll({ virtualControllerActive: false }) },
      {
        ...copyDefaultSettings(),
        buttons: [mapping("gear", { outputId: 40 }), mapping("horn", { outputId: 2 })],
      },
    );
    expect(native.count("vjoy_get_status")).toBe(0);
    page.setData(poll({ virtualControllerActive: true }));
    await flush();
    expect(native.count("vjoy_get_status")).toBe(1);
    const rows = screen.getAllByTestId("button-row");
    expect(rows[0].textContent).toContain("vJoy Button 40 (does not exist)");
    expect(rows[1].textContent).not.toContain("does not exist");
  });
});

describe("binding signal", () => {
  it("holds the axes three seconds after the pulse returns, then releases; the buttons show it", async () => {
    vi.useFakeTimers();
    show({ hidData: poll() });
    fireEvent.click(button("🎮 Send Binding Signal"));
    await flush();
    expect(native.calls).toEqual(["vjoy_binding_pulse"]);
    expect((button("⚡ Sending Signal...") as HTMLButtonElement).disabled).toBe(true);
    await advance(2999);
    expect(native.calls).toEqual(["vjoy_binding_pulse"]);
    await advance(1);
    expect(native.calls).toEqual(["vjoy_binding_pulse", "vjoy_release_binding"]);
    expect(button("🎮 Send Binding Signal")).toBeTruthy();
  });

  it("a failing pulse is logged and sends no release", async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    native.answer("vjoy_binding_pulse", () => Promise.reject("vJoy DLL not loaded"));
    show({ hidData: poll() });
    fireEvent.click(button("🎮 Send Binding Signal"));
    await flush();
    expect(log).toHaveBeenCalledWith("Binding failed:", refusal("vJoy DLL not loaded"));
    expect(button("🎮 Send Binding Signal")).toBeTruthy();
    await advance(5000);
    expect(native.calls).toEqual(["vjoy_binding_pulse"]);
    log.mockRestore();
  });

  it("runs to its release when the page is left, and a failing release still ends it", async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    native.answer("vjoy_release_binding", () => Promise.reject("Lock error: poisoned"));
    const page = show({ hidData: poll() });
    fireEvent.click(button("🎮 Send Binding Signal"));
    await flush();
    page.unmount();
    await advance(3000);
    expect(native.calls).toEqual(["vjoy_binding_pulse", "vjoy_release_binding"]);
    expect(log).toHaveBeenCalledWith(expect.stringContaining("Binding"), refusal("Lock error: poisoned"));
    expect(mappingTasks().sending).toBe(false);
    log.mockRestore();
  });
});

describe("auto-detection", () => {
  const two = () => ({ ...copyDefaultSettings(), buttons: [mapping("one"), mapping("two", { outputId: 2 })] });
  const openRow = (n: number) => fireEvent.click(screen.getAllByTestId("button-row")[n].querySelector("button")!);

  it("waits three seconds from the moment the start returns, then fills in the first button found", async () => {
    vi.useFakeTimers();
    const start = native.hold("start_button_detect");
    native.answer("stop_button_detect", () => [
      { byteIndex: 3, bitIndex: 5 },
      { byteIndex: 4, bitIndex: 0 },
    ]);
    const page = show({}, two());
    openRow(0);
    button("Auto-Detect").focus();
    fireEvent.click(button("Auto-Detect"));
    expect(screen.getByText("Press a button on your device...")).toBeTruthy();
    // Pressed while it runs, the button keeps the focus (a disabled one drops it to the body).
    const detecting = button(/Press a button on your device/);
    expect([detecting.hasAttribute("disabled"), detecting.getAttribute("aria-disabled"), document.activeElement]).toEqual([false, "true", detecting]);
    fireEvent.click(detecting);
    await advance(1000);
    start.release();
    await advance(2999);
    expect(native.calls).toEqual(["start_button_detect"]);
    await advance(1);
    expect(native.calls).toEqual(["start_button_detect", "stop_button_detect"]);
    expect(page.latest().buttons![0]).toMatchObject({ inputByte: 3, inputBit: 5 });
    expect(screen.getByTestId("detected-input").textContent).toBe("Detected: Byte 3, Bit 5");
    expect(button("Auto-Detect")).toBeTruthy();
    expect(native.count("start_button_detect")).toBe(1);
    // The input is found: the keyboard goes on to the mapping's output.
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "vJoy Button", pressed: true }));
  });

  it.each<[string, (page: Shown) => void, Partial<ButtonMappingEntry>[], number]>([
    [
      "also after the page was left",
      (page) => {
        // an edit made meanwhile: the second mapping renamed
        fireEvent.click(screen.getAllByTestId("button-row")[1].querySelector("button")!);
        fireEvent.change(screen.getByPlaceholderText("e.g. Shift Up, Gear 1, Push to Talk..."), { target: { value: "Gear 1" } });
        page.unmount();
      },
      [
        { id: "one", inputByte: 2, inputBit: 1 },
        { id: "two", label: "Gear 1" },
      ],
      1,
    ],
    [
      "which leave a mapping removed meanwhile removed",
      () => fireEvent.click(screen.getAllByRole("button", { name: "Remove this button mapping" })[0]),
      [{ id: "two", inputByte: 0, inputBit: 0 }],
      0,
    ],
  ])("applies to the settings as they stand when it ends, %s", async (_, meanwhile, buttons, detected) => {
    vi.useFakeTimers();
    native.answer("stop_button_detect", () => [{ byteIndex: 2, bitIndex: 1 }]);
    const page = show({}, two());
    openRow(0);
    fireEvent.click(button("Auto-Detect"));
    await flush();
    meanwhile(page);
    const before = page.changes.length;
    await advance(3000);
    expect(native.calls).toEqual(["start_button_detect", "stop_button_detect"]);
    expect(page.latest().buttons).toMatchObject(buttons);
    expect(page.changes.length - before).toBe(detected);
  });

  it("runs one at a time: another row's Auto-Detect does nothing meanwhile", async () => {
    vi.useFakeTimers();
    show({}, two());
    openRow(0);
    fireEvent.click(button("Auto-Detect"));
    await flush();
    openRow(1);
    fireEvent.click(button("Auto-Detect"));
    await flush();
    expect(native.calls).toEqual(["start_button_detect"]);
    await advance(3000);
    expect(native.calls).toEqual(["start_button_detect", "stop_button_detect"]);
  });

  it.each([
    ["the start fails", "start_button_detect", "Button detect start failed:", ["start_button_detect"]],
    ["the stop fails", "stop_button_detect", "Button detect stop failed:", ["start_button_detect", "stop_button_detect"]],
  ])("%s: logged, the mapping unchanged, the row no longer detecting", async (_, failing, text, calls) => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    native.answer(failing, () => Promise.reject("Lock error: poisoned"));
    const page = show({}, two());
    openRow(0);
    fireEvent.click(button("Auto-Detect"));
    await advance(3000);
    expect(native.calls).toEqual(calls);
    expect(log).toHaveBeenCalledWith(text, refusal("Lock error: poisoned"));
    expect(page.changes).toEqual([]);
    expect(button("Auto-Detect")).toBeTruthy();
    log.mockRestore();
  });

  it("with no press the mapping keeps its input", async () => {
    vi.useFakeTimers();
    native.answer("stop_button_detect", () => []);
    const page = show({}, { ...copyDefaultSettings(), buttons: [mapping("one", { inputByte: 4, inputBit: 2 })] });
    openRow(0);
    fireEvent.click(button("Auto-Detect"));
    await advance(3000);
    expect(page.changes).toEqual([]);
    expect(screen.getByTestId("detected-input").textContent).toBe("Detected: Byte 4, Bit 2");
  });
});
