// The game-controller filter, the matching of saved to scanned devices, the Devices page, the
// device card and the add-device dialog.

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { updatePreferences, type SavedDevice } from "../lib/storage";
import type { DeviceInfo, PollData } from "../lib/types";
import { liveData } from "../testing/liveData";
import { AddDeviceDialog } from "./AddDeviceDialog";
import { CURVE_ICONS } from "./curveIcons";
import { DeviceListPage, type DeviceListPageProps } from "./DeviceListPage";
import { DEVICE_TYPE_LIST } from "./deviceTypes";
import type { LiveDataMap } from "./liveData";
import { countConnectedDevices, findHidDevice, isGameController } from "./matching";

beforeEach(() => {
  localStorage.clear();
  createTranslations("en");
});

const hid = (change: Partial<DeviceInfo> = {}): DeviceInfo => ({
  path: "/dev/hidraw0",
  vendorId: 0x1b4f,
  productId: 0x0009,
  serialNumber: null,
  manufacturer: null,
  product: null,
  usagePage: 12,
  usage: 1,
  interfaceNumber: 0,
  ...change,
});

const saved = (id: string, change: Partial<SavedDevice> = {}): SavedDevice => ({
  id,
  vendorId: 0x1b4f,
  productId: 0x0009,
  name: `Device ${id}`,
  lastConnected: 0,
  deviceType: "pedals",
  ...change,
});

const data = (normalizedValue: number, outputValue: number, virtualControllerActive = true): PollData => ({
  rawData: [],
  normalizedValue,
  outputValue,
  virtualControllerActive,
  primaryAxis: null,
  analysis: [],
  axisOutputs: [],
  buttonStates: [],
});

describe("isGameController", () => {
  it.each([
    ["a joystick by class", { usagePage: 1, usage: 4 }, true],
    ["a game pad by class, no texts", { usagePage: 1, usage: 5 }, true],
    ["a multi-axis controller by class", { usagePage: 1, usage: 8 }, true],
    ["a mouse by class", { usagePage: 1, usage: 2 }, false],
    ["the exclusion over the class test", { usagePage: 1, usage: 4, product: "RGB LED Controller" }, false],
    ["a keyword on another usage page", { product: "USB Pedal Box" }, true],
    ["a keyword in upper case", { product: "HANDBRAKE v2" }, true],
    ["a maker keyword", { manufacturer: "Thrustmaster" }, true],
    ["a wheel that is a mouse", { product: "Mouse Wheel" }, false],
    ["a controller inside a longer word", { product: "Microcontrollers Inc. Board" }, true],
    ["a maker's excluded word is not an exclusion", { usagePage: 1, usage: 5, manufacturer: "Keyboard Co" }, true],
    ["no class, no keyword", { product: "Vendor Device" }, false],
  ])("%s", (_, change, passes) => {
    expect(isGameController([hid(change)])).toEqual(passes ? [hid(change)] : []);
  });

  it("keeps the scan order", () => {
    const list = [hid({ path: "a", product: "Wheel" }), hid({ path: "b" }), hid({ path: "c", product: "Shifter" })];
    expect(isGameController(list).map((d) => d.path)).toEqual(["a", "c"]);
  });
});

describe("matching saved devices to scanned ones", () => {
  const first = hid({ path: "/dev/hidraw3", interfaceNumber: 1 });
  const second = hid({ path: "/dev/hidraw4", interfaceNumber: 2 });

  it("gives a device saved without serial, interface or path the first scanned one with its ids", () => {
    expect(findHidDevice(saved("a"), [hid({ path: "x", productId: 1 }), first, second])).toBe(first);
    expect(findHidDevice(saved("a"), [hid({ productId: 1 })])).toBeUndefined();
  });

  // Two boards of one make (2341:8036) without serial numbers, and a wheel base that the system
  // lists once per interface, its vendor interface first.
  const boardA = hid({ path: "/dev/hidraw3", vendorId: 0x2341, productId: 0x8036, interfaceNumber: 2 });
  const boardB = hid({ path: "/dev/hidraw4", vendorId: 0x2341, productId: 0x8036, interfaceNumber: 2 });
  const board = (id: string, path: string) => saved(id, { vendorId: 0x2341, productId: 0x8036, interfaceNumber: 2, path });
  const wheelVendor = hid({ path: "/dev/hidraw5", productId: 0x30, serialNumber: "W1", interfaceNumber: 3 });
  const wheelGame = hid({ path: "/dev/hidraw6", productId: 0x30, serialNumber: "W1", interfaceNumber: 0 });
  const wheel = saved("w", { productId: 0x30, serialNumber: "W1", interfaceNumber: 0, path: "/dev/hidraw9" });
  // Two DIY boards of one kind that share a serial number; the system gives them no interface.
  const twin0 = hid({ path: "/dev/hidraw0", vendorId: 0x2341, productId: 0x8036, serialNumber: "SAME", interfaceNumber: -1 });
  const twin1 = { ...twin0, path: "/dev/hidraw1" };
  const twin = (id: string, path: string) => saved(id, { vendorId: 0x2341, productId: 0x8036, serialNumber: "SAME", interfaceNumber: -1, path });
  // The same two where the system names their sockets, plugged in again in the other order: each
  // has the other's node now.
  const left = { ...twin0, path: "/dev/hidraw1", port: "usb-0000:00:14.0-1/input0" };
  const right = { ...twin0, path: "/dev/hidraw0", port: "usb-0000:00:14.0-2/input0" };
  const twinIn = (id: string, path: string, port: string) => ({ ...twin(id, path), port });

  it.each([
    ["each of two identical boards is its own, by path", [board("b", "/dev/hidraw4"), board("a", "/dev/hidraw3")], [boardA, boardB], { a: boardA, b: boardB }],
    ["a board plugged into another socket is found by its ids and interface", [board("a", "/dev/hidraw3")], [boardB], { a: boardB }],
    [
      "a board's socket taken by its twin leaves it the other",
      [board("a", "/dev/hidraw3"), board("b", "/dev/hidraw8")],
      [boardB, boardA],
      { a: boardA, b: boardB },
    ],
    ["the interface chosen, not the first one listed", [wheel], [wheelVendor, wheelGame], { w: wheelGame }],
    ["never another unit than its serial number's", [wheel], [{ ...wheelGame, serialNumber: "W2" }], {}],
    ["two devices saved by their ids alone share no device", [saved("a"), saved("b")], [first, second], { a: first, b: second }],
    [
      "each of two boards sharing a serial number is its own, by path",
      [twin("a", "/dev/hidraw1"), twin("b", "/dev/hidraw0")],
      [twin0, twin1],
      { a: twin1, b: twin0 },
    ],
    ["the board picked among two sharing a serial number is the one at its path", [twin("a", "/dev/hidraw1")], [twin0, twin1], { a: twin1 }],
    [
      "a board sharing its serial number keeps its path while the other's socket is empty",
      [twin("b", "/dev/hidraw5"), twin("a", "/dev/hidraw0")],
      [twin0, twin1],
      { a: twin0, b: twin1 },
    ],
    ["a board sharing a serial number is the one in its socket, whichever node it has", [twinIn("a", "/dev/hidraw0", left.port)], [right, left], { a: left }],
    [
      "each of two boards sharing a serial number keeps its socket through a replug",
      [twinIn("r", "/dev/hidraw1", right.port), twinIn("l", "/dev/hidraw0", left.port)],
      [right, left],
      { l: left, r: right },
    ],
    [
      "a board without a serial number is the one in its socket",
      [{ ...board("a", "/dev/hidraw3"), port: "usb-1/input2" }],
      [
        { ...boardA, port: "usb-2/input2" },
        { ...boardB, port: "usb-1/input2" },
      ],
      { a: { ...boardB, port: "usb-1/input2" } },
    ],
    ["a device saved by an earlier version, without a socket, is found by its node", [twin("a", "/dev/hidraw1")], [right, left], { a: left }],
    ["a scan that names no socket leaves the node to tell", [twinIn("a", "/dev/hidraw1", left.port)], [twin0, twin1], { a: twin1 }],
  ])("%s", (_, savedDevices, scanned, expected) => {
    const found = Object.fromEntries(
      savedDevices.flatMap((d) => {
        const match = findHidDevice(d, scanned, savedDevices);
        return match ? [[d.id, match]] : [];
      }),
    );
    expect(found).toEqual(expected);
  });

  it("counts the saved devices whose match is connected", () => {
    const two = [saved("a"), saved("b", { productId: 0x10 })];
    expect(countConnectedDevices(two, [first, second], [first.path])).toBe(1);
    expect(countConnectedDevices(two, [first, second], [second.path])).toBe(0);
    expect(countConnectedDevices([], [], [])).toBe(0);
  });
});

describe("CURVE_ICONS", () => {
  it("draws each curve as one stroked path in a 24 x 24 box", () => {
    const { container } = render(<>{Object.values(CURVE_ICONS)}</>);
    const svgs = container.querySelectorAll("svg");
    expect([...svgs].map((svg) => svg.querySelector("path")!.getAttribute("d"))).toEqual([
      "M4 20 L20 4",
      "M4 20 Q 20 20, 20 4",
      "M4 20 Q 4 4, 20 4",
      "M4 20 Q 4 12, 12 12 Q 20 12, 20 4",
    ]);
    for (const svg of svgs) {
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("fill")).toBe("none");
      expect(svg.getAttribute("stroke-width")).toBe("2");
    }
  });
});

// ---- the Devices page and its cards --------------------------------------------------------------

function page(props: Partial<DeviceListPageProps> = {}, hidData: LiveDataMap = {}) {
  const handlers = {
    onDeviceSelect: vi.fn(),
    onDeviceConnect: vi.fn(),
    onDeviceDisconnect: vi.fn(),
    onDeviceRemove: vi.fn(),
    onAddDevice: vi.fn(),
  };
  const all: DeviceListPageProps = {
    savedDevices: [],
    hidDevices: [],
    connectedDevicePaths: [],
    ...handlers,
    ...props,
  };
  const wrapper = liveData(hidData);
  const view = render(<DeviceListPage {...all} />, { wrapper });
  return { ...handlers, view, live: wrapper.source, rerender: (next: Partial<DeviceListPageProps>) => view.rerender(<DeviceListPage {...all} {...next} />) };
}

const cards = () => screen.getAllByTestId("device-card");
const card = (name: string) => screen.getByRole("button", { name }).closest("article") as HTMLElement;

describe("DeviceListPage", () => {
  it("without saved devices reads 0 of 0 and offers the first device", () => {
    const { onAddDevice } = page();
    expect(screen.getByTestId("connected-count").textContent).toBe("0 of 0 connected");
    expect(screen.getByText("No devices configured")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add Your First Device" }));
    expect(onAddDevice).toHaveBeenCalledTimes(1);
  });

  it("draws each saved device with the first scanned match's data, status and connect", () => {
    const first = hid({ path: "/dev/hidraw1", product: "Pedals" });
    const twin = hid({ path: "/dev/hidraw2", product: "Pedals" });
    const absent = saved("gone", { name: "Gone", productId: 0x77 });
    const pedals = saved("p", { name: "My Pedals" });
    const { onDeviceDisconnect, onDeviceSelect, onAddDevice } = page(
      { savedDevices: [pedals, absent], hidDevices: [first, twin], connectedDevicePaths: [first.path] },
      { [first.path]: data(42, 17, false), [twin.path]: data(99, 99) },
    );
    expect(screen.getByTestId("connected-count").textContent).toBe("1 of 2 connected");
    expect(cards().map((c) => c.dataset.connected)).toEqual(["true", "false"]);

    const live = within(card("My Pedals"));
    expect(live.getByText("Active")).toBeTruthy();
    expect(live.getByRole("meter", { name: "Input" }).getAttribute("aria-valuenow")).toBe("42");
    expect(live.getByRole("meter", { name: "Output" }).getAttribute("aria-valuenow")).toBe("17");
    expect(live.getByText("17%").className).toContain("text-neutral-400"); // grey while vJoy is not active
    fireEvent.click(live.getByRole("button", { name: "Disconnect" }));
    expect(onDeviceDisconnect).toHaveBeenCalledWith(pedals);
    expect(onDeviceSelect).not.toHaveBeenCalled();
    fireEvent.click(live.getByRole("button", { name: "My Pedals" }));
    expect(onDeviceSelect).toHaveBeenCalledWith(pedals);

    const offline = within(card("Gone"));
    expect(offline.getByText("Offline")).toBeTruthy();
    expect(offline.queryByRole("meter")).toBeNull();

    fireEvent.click(screen.getAllByRole("button", { name: "Add Device" })[1]); // the tile after the cards
    expect(onAddDevice).toHaveBeenCalledTimes(1);
  });

  it("a connected card follows its device's reports, its figures within 0 to 100 %", () => {
    const pedals = hid({ path: "/dev/hidraw1", product: "Pedals" });
    const { live } = page(
      { savedDevices: [saved("p", { name: "My Pedals" })], hidDevices: [pedals], connectedDevicePaths: [pedals.path] },
      { [pedals.path]: data(42, 17, false) },
    );
    const shown = () => {
      const c = within(card("My Pedals"));
      return ["Input", "Output"].map((name) => c.getByRole("meter", { name }).getAttribute("aria-valuenow"));
    };
    act(() => live.set({ [pedals.path]: data(130, -5, false) }));
    expect(shown()).toEqual(["100", "0"]);
    expect(within(card("My Pedals")).getByText("100%").className).toContain("text-accent");
    expect(within(card("My Pedals")).getByText("0%").className).toContain("text-neutral-400");
    // vJoy takes the output: the output's figure turns to the accent, at the latest value.
    act(() => live.set({ [pedals.path]: data(60, 55) }));
    expect(shown()).toEqual(["60", "55"]);
    expect(within(card("My Pedals")).getByText("55%").className).toContain("text-accent");
  });

  it("connects a card with its first scanned match; a card without one does nothing", () => {
    const first = hid({ path: "/dev/hidraw1" });
    const twin = hid({ path: "/dev/hidraw2" });
    const present = saved("p", { name: "My Pedals" });
    const absent = saved("gone", { name: "Gone", productId: 0x77 });
    const { onDeviceConnect } = page({ savedDevices: [present, absent], hidDevices: [first, twin] });
    fireEvent.click(within(card("Gone")).getByRole("button", { name: "Connect" }));
    expect(onDeviceConnect).not.toHaveBeenCalled();
    fireEvent.click(within(card("My Pedals")).getByRole("button", { name: "Connect" }));
    expect(onDeviceConnect).toHaveBeenCalledWith(present, first);
  });

  it("asks before removing: cancelling leaves the device, confirming removes it once", () => {
    const pedals = saved("p", { name: "My Pedals" });
    const { onDeviceRemove } = page({ savedDevices: [pedals] });
    fireEvent.click(within(card("My Pedals")).getByRole("button", { name: "Remove" }));
    let dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("Remove Device")).toBeTruthy();
    expect(within(dialog).getByText("My Pedals")).toBeTruthy();
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onDeviceRemove).not.toHaveBeenCalled();

    fireEvent.click(within(card("My Pedals")).getByRole("button", { name: "Remove" }));
    dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove" }));
    expect(onDeviceRemove).toHaveBeenCalledTimes(1);
    expect(onDeviceRemove).toHaveBeenCalledWith(pedals);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  // Each removal happens once the root's list no longer holds the device, as after a disconnect.
  it.each([
    { removed: "a", focus: "Device b", why: "the card that took its place" },
    { removed: "c", focus: "Device b", why: "the card before it, when it was the last" },
  ])("after removing $removed the keyboard goes on from $why", ({ removed, focus }) => {
    const all = ["a", "b", "c"].map((id) => saved(id, { name: `Device ${id}` }));
    const { rerender } = page({ savedDevices: all });
    fireEvent.click(within(card(`Device ${removed}`)).getByRole("button", { name: "Remove" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Remove" }));
    rerender({ savedDevices: all.filter((d) => d.id !== removed) });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: focus }));
  });

  it("after removing the last device the keyboard goes on from the page's heading", () => {
    const only = saved("p", { name: "My Pedals" });
    const { rerender } = page({ savedDevices: [only] });
    fireEvent.click(within(card("My Pedals")).getByRole("button", { name: "Remove" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Remove" }));
    rerender({ savedDevices: [] });
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1 }));
  });
});

describe("DeviceCard", () => {
  it("shows an unknown type as the custom device, and the ids only in tester mode", () => {
    const odd = saved("x", { name: "Odd", deviceType: "hovercraft", vendorId: 0x1b4f, productId: 0x9, serialNumber: "A7" });
    const { rerender } = page({ savedDevices: [odd] });
    expect(within(card("Odd")).getByText("Custom Device")).toBeTruthy();
    expect(screen.queryByTestId("device-ids")).toBeNull();
    updatePreferences({ testerMode: true });
    rerender({ savedDevices: [{ ...odd }] });
    expect(screen.getByTestId("device-ids").textContent).toBe("VID:1B4F PID:0009 SN:A7");
    rerender({ savedDevices: [{ ...odd, serialNumber: undefined }] });
    expect(screen.getByTestId("device-ids").textContent).toBe("VID:1B4F PID:0009");
  });
});

// ---- the add-device dialog -------------------------------------------------------------------

function dialog(props: { hidDevices: DeviceInfo[]; savedDevices?: SavedDevice[] }) {
  const onComplete = vi.fn();
  const onCancel = vi.fn();
  const view = render(<AddDeviceDialog hidDevices={props.hidDevices} savedDevices={props.savedDevices ?? []} onComplete={onComplete} onCancel={onCancel} />);
  const rerender = (next: { hidDevices: DeviceInfo[]; savedDevices?: SavedDevice[] }) =>
    view.rerender(<AddDeviceDialog hidDevices={next.hidDevices} savedDevices={next.savedDevices ?? []} onComplete={onComplete} onCancel={onCancel} />);
  return { onComplete, onCancel, rerender };
}

const nameField = () => screen.getByLabelText("Device Name") as HTMLInputElement;
const addButton = () => screen.getByRole("button", { name: "Add Device" }) as HTMLButtonElement;

describe("AddDeviceDialog", () => {
  it("offers no device a saved one matches, nor another interface of a saved unit", () => {
    const known = hid({ path: "/dev/hidraw1", interfaceNumber: 3, product: "Known Pedals" });
    const fresh = hid({ path: "/dev/hidraw2", productId: 0x10, product: "Handbrake" });
    const wheelGame = hid({ path: "/dev/hidraw6", productId: 0x30, serialNumber: "W1", interfaceNumber: 0, product: "Wheel" });
    const wheelVendor = { ...wheelGame, path: "/dev/hidraw5", interfaceNumber: 3 };
    const wheel = saved("w", { productId: 0x30, serialNumber: "W1", interfaceNumber: 0 });
    dialog({ hidDevices: [known, wheelVendor, fresh, wheelGame], savedDevices: [saved("p"), wheel] });
    const offered = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(offered).toEqual(["HandbrakeVID: 1B4F | PID: 0010"]);
  });

  it("offers a second board of a saved make, telling identical boards apart, and keeps what tells it apart", () => {
    const board = (path: string) => hid({ path, vendorId: 0x2341, productId: 0x8036, interfaceNumber: 2, product: "Button Box" });
    const first = saved("a", { vendorId: 0x2341, productId: 0x8036, interfaceNumber: 2, path: "/dev/hidraw3" });
    const { onComplete, rerender } = dialog({ hidDevices: [board("/dev/hidraw3"), board("/dev/hidraw4")], savedDevices: [first] });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["Button BoxVID: 2341 | PID: 8036"]);
    rerender({ hidDevices: [board("/dev/hidraw3"), board("/dev/hidraw4"), board("/dev/hidraw7")], savedDevices: [first] });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Button BoxVID: 2341 | PID: 8036 | IF: 2 | /dev/hidraw4",
      "Button BoxVID: 2341 | PID: 8036 | IF: 2 | /dev/hidraw7",
    ]);
    fireEvent.click(screen.getByRole("button", { name: /hidraw7/ }));
    fireEvent.click(addButton());
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ vendorId: 0x2341, productId: 0x8036, interfaceNumber: 2, path: "/dev/hidraw7" }));
  });

  it("tells two boards sharing a serial number apart by path, and offers the second once the first is saved", () => {
    const twin = (path: string) => hid({ path, vendorId: 0x2341, productId: 0x8036, serialNumber: "SAME", interfaceNumber: -1, product: "DIY Box" });
    const { onComplete, rerender } = dialog({ hidDevices: [twin("/dev/hidraw0"), twin("/dev/hidraw1")], savedDevices: [] });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "DIY BoxVID: 2341 | PID: 8036 | IF: -1 | SN: SAME | /dev/hidraw0",
      "DIY BoxVID: 2341 | PID: 8036 | IF: -1 | SN: SAME | /dev/hidraw1",
    ]);
    const first = saved("a", { vendorId: 0x2341, productId: 0x8036, serialNumber: "SAME", interfaceNumber: -1, path: "/dev/hidraw0" });
    rerender({ hidDevices: [twin("/dev/hidraw0"), twin("/dev/hidraw1")], savedDevices: [first] });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["DIY BoxVID: 2341 | PID: 8036"]);
    fireEvent.click(screen.getByRole("button", { name: /DIY Box/ }));
    fireEvent.click(addButton());
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ serialNumber: "SAME", interfaceNumber: -1, path: "/dev/hidraw1" }));
  });

  it("tells two boards sharing a serial number apart by the socket the system names, and keeps it", () => {
    const twin = (path: string, port: string) =>
      hid({ path, port, vendorId: 0x2341, productId: 0x8036, serialNumber: "SAME", interfaceNumber: -1, product: "DIY Box" });
    const { onComplete } = dialog({ hidDevices: [twin("/dev/hidraw0", "usb-0000:00:14.0-2/input0"), twin("/dev/hidraw1", "usb-0000:00:14.0-1/input0")] });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "DIY BoxVID: 2341 | PID: 8036 | IF: -1 | SN: SAME | usb-0000:00:14.0-2/input0",
      "DIY BoxVID: 2341 | PID: 8036 | IF: -1 | SN: SAME | usb-0000:00:14.0-1/input0",
    ]);
    fireEvent.click(screen.getByRole("button", { name: /14\.0-1/ }));
    fireEvent.click(addButton());
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ serialNumber: "SAME", path: "/dev/hidraw1", port: "usb-0000:00:14.0-1/input0" }));
  });

  it.each([
    [[saved("p")], "You have 1 device already configured."],
    [[saved("p"), saved("q", { productId: 2 })], "You have 2 devices already configured."],
  ])("with no candidate says so and counts the devices already configured (%#)", (savedDevices, line) => {
    dialog({ hidDevices: [hid()], savedDevices });
    expect(screen.getByText("No new devices found")).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("prefills the name from the ids of a device without a product text and saves the trimmed name", () => {
    const { onComplete } = dialog({ hidDevices: [hid()] });
    const candidate = screen.getByRole("button", { name: /Unknown Device/ });
    expect(candidate.textContent).toContain("VID: 1B4F | PID: 0009");
    fireEvent.click(candidate);
    expect(screen.getByText("Configure device settings")).toBeTruthy();
    expect(screen.getByTestId("chosen-device").textContent).toContain("1B4F:0009");
    expect(nameField().value).toBe("Device 1b4f:9");

    fireEvent.change(nameField(), { target: { value: "   " } });
    expect(addButton().disabled).toBe(true);
    fireEvent.click(addButton());
    expect(onComplete).not.toHaveBeenCalled();

    fireEvent.change(nameField(), { target: { value: "  My Pedals  " } });
    fireEvent.click(screen.getByRole("button", { name: /^Pedals/ }));
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    fireEvent.click(addButton());
    expect(onComplete).toHaveBeenCalledTimes(1);
    const device = onComplete.mock.calls[0][0] as SavedDevice;
    expect(device).toEqual({
      id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      vendorId: 0x1b4f,
      productId: 0x0009,
      name: "My Pedals",
      interfaceNumber: 0,
      path: "/dev/hidraw0",
      lastConnected: 1_700_000_000_000,
      deviceType: "pedals",
    });
  });

  it("lists the types in table order with custom chosen; back keeps the choices, a new choice resets only the name", () => {
    const pedals = hid({ path: "/dev/hidraw1", product: "Pedal Set" });
    const wheel = hid({ path: "/dev/hidraw2", productId: 0x20, product: "Wheel Base" });
    dialog({ hidDevices: [pedals, wheel] });
    fireEvent.click(screen.getByRole("button", { name: /Pedal Set/ }));
    const types = within(screen.getByRole("group", { name: "Device Type" })).getAllByRole("button");
    expect(types.map((b) => b.textContent)).toEqual(DEVICE_TYPE_LIST.map((e) => e.label + e.description));
    expect(types.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent)).toEqual(["Custom DeviceConfigure manually"]);
    fireEvent.click(screen.getByRole("button", { name: /^Handbrake/ }));
    fireEvent.change(nameField(), { target: { value: "Renamed" } });

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByText("Select a connected device")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Wheel Base/ }));
    expect(nameField().value).toBe("Wheel Base");
    expect(screen.getByRole("button", { name: /^Handbrake/ }).getAttribute("aria-pressed")).toBe("true");
  });

  it("adds a chosen device that dropped out of the scan meanwhile", () => {
    const pedals = hid({ path: "/dev/hidraw1", product: "Pedal Set" });
    const { onComplete, rerender } = dialog({ hidDevices: [pedals] });
    fireEvent.click(screen.getByRole("button", { name: /Pedal Set/ }));
    rerender({ hidDevices: [] });
    fireEvent.click(addButton());
    expect(onComplete).toHaveBeenCalledWith(expect.objectContaining({ name: "Pedal Set", vendorId: 0x1b4f }));
  });

  // The pressed control goes with its step: the keyboard goes on from the step's first field, and
  // back on the list from the device chosen, never from the page's body.
  it("moves the focus with the step: to the name after a choice, to the chosen device after Back", () => {
    const pedals = hid({ path: "/dev/hidraw1", product: "Pedal Set" });
    const wheel = hid({ path: "/dev/hidraw2", productId: 0x20, product: "Wheel Base" });
    dialog({ hidDevices: [pedals, wheel] });
    const choice = screen.getByRole("button", { name: /Wheel Base/ });
    choice.focus();
    fireEvent.click(choice);
    expect(document.activeElement).toBe(nameField());
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Wheel Base/ }));
  });

  it("is a modal that takes the focus and closes on Escape and on its close button", () => {
    const { onCancel } = dialog({ hidDevices: [hid({ product: "Pedal Set" })] });
    const modal = screen.getByRole("dialog", { name: "Add Device" });
    expect(modal.getAttribute("aria-modal")).toBe("true");
    expect(modal.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
