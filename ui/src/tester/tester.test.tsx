import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS, defaultPreferences, getPreferences } from "../lib/storage";
import type { LiveDataMap } from "../devices/liveData";
import type { PollData } from "../lib/types";
import { liveData } from "../testing/liveData";
import { DebugPanel, rawBytesLine, shortHardwareId, type DebugPanelProps } from "./DebugPanel";
import { DEFAULT_FEATURE_FLAGS, loadFeatureFlags } from "./featureFlags";
import { useTesterMode } from "./useTesterMode";

const press = (key: string, mods: Partial<Record<"shiftKey" | "ctrlKey" | "altKey" | "metaKey", boolean>> = { shiftKey: true }) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key, ...mods, cancelable: true }));
  });
const type = (text: string) => [...text].forEach((k) => press(k));

describe("useTesterMode", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    ["the code with Shift held", () => type("TRUVEX"), true],
    ["lower case, as with Caps Lock on", () => type("truvex"), true],
    ["the end of a longer shifted run", () => type("ABTRUVEX"), true],
    [
      "unshifted keys between the letters",
      () => {
        for (const k of "TRUVEX") {
          press(k);
          press("q", {});
        }
      },
      true,
    ],
    ["with Ctrl also held", () => [..."TRUVEX"].forEach((k) => press(k, { shiftKey: true, ctrlKey: true })), false],
    ["with Alt also held", () => [..."TRUVEX"].forEach((k) => press(k, { shiftKey: true, altKey: true })), false],
    ["without Shift", () => [..."TRUVEX"].forEach((k) => press(k, {})), false],
    [
      "a pause of 3 s between two letters",
      () => {
        type("TRU");
        act(() => vi.advanceTimersByTime(3000));
        type("VEX");
      },
      false,
    ],
    [
      "a pause just under 3 s",
      () => {
        type("TRU");
        act(() => vi.advanceTimersByTime(2999));
        type("VEX");
      },
      true,
    ],
  ])("%s -> on: %s", (_, typing, on) => {
    const { result } = renderHook(() => useTesterMode());
    typing();
    expect(result.current.testerMode).toBe(on);
    expect(result.current.debugPanelOpen).toBe(on);
    expect(getPreferences().testerMode).toBe(on);
  });

  it("Ctrl+Shift+D toggles the panel only while on, and only as an upper-case D", () => {
    const { result } = renderHook(() => useTesterMode());
    press("D", { ctrlKey: true, shiftKey: true });
    expect(result.current.debugPanelOpen).toBe(false);
    type("TRUVEX");
    expect(result.current.debugPanelOpen).toBe(true);
    press("D", { ctrlKey: true, shiftKey: true });
    expect(result.current.debugPanelOpen).toBe(false);
    press("d", { ctrlKey: true, shiftKey: true });
    expect(result.current.debugPanelOpen).toBe(false);
    press("D", { ctrlKey: true, shiftKey: true });
    expect(result.current.debugPanelOpen).toBe(true);
    // The code again while on changes nothing.
    act(() => result.current.setDebugPanelOpen(false));
    type("TRUVEX");
    expect(result.current.debugPanelOpen).toBe(false);
  });

  it("stays on across a restart with the panel closed; leaving resets every flag", () => {
    localStorage.setItem(
      STORAGE_KEYS.data,
      JSON.stringify({ version: 3, preferences: { ...defaultPreferences, testerMode: true }, devices: [], profiles: [] }),
    );
    localStorage.setItem(STORAGE_KEYS.featureFlags, JSON.stringify({ showRawHid: true, enableMultiAxis: true }));
    const { result } = renderHook(() => useTesterMode());
    expect(result.current.testerMode).toBe(true);
    expect(result.current.debugPanelOpen).toBe(false);
    expect(result.current.featureFlags).toEqual({ ...DEFAULT_FEATURE_FLAGS, showRawHid: true, enableMultiAxis: true });

    act(() => result.current.updateFeatureFlag("showPollingRate", true));
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.featureFlags)!)).toEqual({
      showRawHid: true,
      showPollingRate: true,
      enableCommunity: false,
      enableMultiAxis: true,
    });

    act(() => result.current.deactivateTesterMode());
    expect(result.current.testerMode).toBe(false);
    expect(getPreferences().testerMode).toBe(false);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.featureFlags)!)).toEqual(DEFAULT_FEATURE_FLAGS);
    type("TRUVEX");
    expect(result.current.featureFlags).toEqual(DEFAULT_FEATURE_FLAGS);
  });

  it.each([["not json"], ["[true]"], ['{"showRawHid": "yes", "other": true}'], ["null"]])("stored flags %j read as the defaults", (text) => {
    localStorage.setItem(STORAGE_KEYS.featureFlags, text);
    expect(loadFeatureFlags()).toEqual(DEFAULT_FEATURE_FLAGS);
  });
});

const poll = (over: Partial<PollData> = {}): PollData => ({
  rawData: [1, 2, 255],
  normalizedValue: 12.345,
  outputValue: 50,
  virtualControllerActive: true,
  primaryAxis: null,
  analysis: [
    { byteIndex: 1, minValue: 0, maxValue: 255, currentValue: 3, range: 255 },
    { byteIndex: 2, minValue: 0, maxValue: 10, currentValue: 1, range: 10 },
  ],
  axisOutputs: [],
  buttonStates: [],
  ...over,
});

function panel(over: Partial<DebugPanelProps> = {}, hidDataMap: LiveDataMap = {}) {
  const props: DebugPanelProps = {
    isOpen: true,
    onClose: vi.fn(),
    featureFlags: { ...DEFAULT_FEATURE_FLAGS },
    onUpdateFlag: vi.fn(),
    onDeactivate: vi.fn(),
    connectedDevicePaths: [],
    ...over,
  };
  return { props, ...render(<DebugPanel {...props} />, { wrapper: liveData(hidDataMap) }) };
}

describe("DebugPanel", () => {
  it.each([
    [Array.from({ length: 20 }, (_, i) => i), false],
    [Array.from({ length: 21 }, (_, i) => i), true],
  ])("raw line of %j bytes ends with ...: %s", (bytes, more) => {
    const line = rawBytesLine(bytes);
    expect(line.startsWith("00 01 02")).toBe(true);
    expect(line.endsWith("...")).toBe(more);
    expect(line.split(" ").length).toBe(20);
  });

  it("shows one block per connected path with data, counted in the title either way", () => {
    panel(
      { connectedDevicePaths: ["/dev/hidraw1", "/dev/hidraw2"], featureFlags: { ...DEFAULT_FEATURE_FLAGS, showRawHid: true } },
      { "/dev/hidraw2": poll({ virtualControllerActive: false }) },
    );
    fireEvent.click(screen.getByRole("button", { name: "HID Devices (2)" }));
    const blocks = screen.getAllByTestId("debug-hid-device");
    expect(blocks).toHaveLength(1);
    expect(blocks[0].textContent).toBe("/dev/hidraw2Raw: 12.35Out: 50.00vJoy: OffAxes: 201 02 ff");
  });

  it("a row click switches its flag; the sections keep their state while the panel is closed", () => {
    const { props, rerender } = panel();
    fireEvent.click(screen.getByText("Polling Rate Meter"));
    expect(props.onUpdateFlag).toHaveBeenCalledWith("showPollingRate", true);
    fireEvent.click(screen.getByRole("switch", { name: "Show Raw HID" }));
    expect(props.onUpdateFlag).toHaveBeenLastCalledWith("showRawHid", true);
    expect(props.onUpdateFlag).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByRole("button", { name: "App Info" }));
    rerender(<DebugPanel {...props} isOpen={false} />);
    expect(screen.queryByTestId("debug-panel")).toBeNull();
    rerender(<DebugPanel {...props} isOpen />);
    expect(screen.getByRole("button", { name: "App Info" }).getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("button", { name: "Feature Flags" }).getAttribute("aria-expanded")).toBe("true");
  });

  it.each([
    ["known", "0123456789abcdef-0123456789abcdef", "01234567...89abcdef"],
    ["being fetched", undefined, "…"],
    ["failed", null, null],
  ])("hardware id %s", (_, id, shown) => {
    panel({ hardwareId: id as string | null | undefined });
    fireEvent.click(screen.getByRole("button", { name: "App Info" }));
    const row = screen.queryByText("Hardware ID");
    if (shown === null) expect(row).toBeNull();
    else expect(row!.nextElementSibling!.textContent).toBe(shown);
    expect(shortHardwareId("0123456789abcdef-0123456789abcdef")).toBe("01234567...89abcdef");
  });
});
