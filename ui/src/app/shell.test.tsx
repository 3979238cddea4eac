import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { STORAGE_KEYS, type SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";
import { ScriptedNative as Native } from "../testing/scriptedNative";
import { useTesterMode } from "../tester/useTesterMode";
import { dismissBanner, isWebUrl, pickBanner, readDismissedBanners, readPromotions } from "./banner";
import { ResetReleaseProvider } from "../settings/factoryReset";
import { MainShell, type MainShellProps } from "./MainShell";
import { PartnerBanner } from "./PartnerBanner";
import { IDLE_SIM_STATUS, type LiveSimStatus, type RecordingStatus } from "../sim/types";
import { simStatusView } from "./Sidebar";
import { alertLine } from "./TaggedAlerts";

const i18n = createTranslations("en");
const t = i18n.t.bind(i18n) as (key: string, options?: Record<string, unknown>) => string;

let native: Native;
beforeEach(() => {
  localStorage.clear();
  native = new Native({ "plugin:app|version": () => "0.4.48", get_machine_id: () => "machine-0123456789-abcdef", "plugin:opener|open_url": () => null });
  setTransport(native);
});
afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the simulator status box", () => {
  const view = (over: Partial<LiveSimStatus>, recording?: RecordingStatus) => simStatusView({ ...IDLE_SIM_STATUS, ...over }, t, recording);
  it.each<[string, Partial<LiveSimStatus>, string, string | null, string]>([
    ["idle", {}, "Waiting for racing sim", null, "idle"],
    ["in the sim", { state: "connected", simulator: "iRacing", trackName: "Spa" }, "In iRacing now", "Spa", "live"],
    ["connected without a track", { state: "connected", simulator: "acc", trackName: null }, "Assetto Corsa Competizione detected", null, "idle"],
    [
      "connected to a page that stands still",
      { state: "connected", simulator: "iRacing", trackName: null, lastError: "iRacing has not updated its data for 3 s" },
      "iRacing detected",
      "iRacing has not updated its data for 3 s",
      "idle",
    ],
    ["error with a simulator", { state: "error", simulator: "rFactor2", lastError: "Permission denied" }, "rFactor 2 detected", "Permission denied", "error"],
    ["error without one", { state: "error", lastError: "Access denied" }, "Sim detection unavailable", "Access denied", "error"],
    ["searching", { state: "searching" }, "Waiting for racing sim", null, "idle"],
  ])("%s", (_, over, text, detail, tone) => {
    expect(view(over)).toEqual({ text, detail, tone });
  });

  const inSim: Partial<LiveSimStatus> = { state: "connected", simulator: "iRacing", trackName: "Spa" };
  it.each<[string, Partial<LiveSimStatus>, RecordingStatus, string, string | null, string]>([
    [
      "recording failing in the sim",
      inSim,
      { failing: "Database error: disk full", resumed: false },
      "Recording is failing; your laps are kept",
      "Database error: disk full",
      "error",
    ],
    [
      "recording failing out of it",
      {},
      { failing: "Database error: database is locked", resumed: false },
      "Recording is failing; your laps are kept",
      "Database error: database is locked",
      "error",
    ],
    ["recording again in the sim", inSim, { failing: null, resumed: true }, "Recording again; the kept laps are stored", "Spa", "live"],
    ["recording again out of it", {}, { failing: null, resumed: true }, "Recording again; the kept laps are stored", null, "live"],
  ])("%s", (_, over, recording, text, detail, tone) => {
    expect(view(over, recording)).toEqual({ text, detail, tone });
  });
});

describe("tagged-driver alert line", () => {
  it.each([
    [4, "Dirty driver spotted in iRacing, P4."],
    [undefined, "Dirty driver spotted in iRacing."],
    [null, "Dirty driver spotted in iRacing."],
  ])("position %j", (position, line) => {
    expect(alertLine({ id: "a", driverId: "d", driverName: "X", tag: "dirty", simulator: "iRacing", position })).toBe(line);
  });
});

describe("promotion banner", () => {
  const reply = (list: unknown) => ({ result: { data: { json: list } } });

  it("skips entries without a style and dismissed ones, in the service's order", () => {
    const banners = readPromotions(
      reply([
        { id: "a", description: "x" },
        { id: "b", description: "y", bannerStyle: "promo" },
      ]),
    );
    expect(pickBanner(banners, ["b"])).toBeNull();
    expect(pickBanner(banners, [])?.id).toBe("b");
    expect(() => readPromotions({ result: {} })).toThrow();
  });

  it("the dismissed list keeps the 50 most recent ids and never a duplicate; junk reads as empty", () => {
    localStorage.setItem(STORAGE_KEYS.dismissedBanners, "{not json");
    expect(readDismissedBanners()).toEqual([]);
    for (let i = 1; i <= 51; i++) dismissBanner(`b${i}`);
    const stored = readDismissedBanners();
    expect(stored).toHaveLength(50);
    expect(stored[0]).toBe("b2");
    expect(stored[49]).toBe("b51");
    dismissBanner("b10");
    expect(readDismissedBanners()).toEqual(stored);
  });

  it.each([
    ["https://example.org/x", true],
    ["http://example.org", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["vantorel://auth/callback", false],
    ["not a url", false],
  ])("%s leaves the window: %s", (url, web) => {
    expect(isWebUrl(url)).toBe(web);
  });

  function serve(list: unknown, status = 200) {
    const fetch = vi.fn(async (_url: string) => new Response(JSON.stringify(reply(list)), { status }));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  }

  const renderBanner = () =>
    render(
      <I18nextProvider i18n={i18n}>
        <PartnerBanner />
      </I18nextProvider>,
    );

  it("asks with the machine id, draws the service's texts as text, and opens the link through the opener", async () => {
    const fetch = serve([
      {
        id: "p1",
        title: "<b>Sale</b>",
        description: '<img src=x onerror="alert(1)">Half price',
        bannerStyle: "promo",
        ctaUrl: "https://example.org/offer",
      },
    ]);
    renderBanner();
    const banner = await screen.findByTestId("partner-banner");
    expect(decodeURIComponent(String(fetch.mock.calls[0][0]))).toBe(
      'https://vantorel.app/api/trpc/promotions.getActive?input={"json":{"hardwareId":"machine-0123456789-abcdef"}}',
    );
    expect(banner.querySelector("img, b")).toBeNull();
    expect(banner.textContent).toContain('<b>Sale</b>: <img src=x onerror="alert(1)">Half price');
    const link = within(banner).getByRole("link", { name: "Learn more" });
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    fireEvent.click(link);
    await waitFor(() => expect(native.argsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.org/offer" }]));

    fireEvent.click(within(banner).getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("partner-banner")).toBeNull();
    expect(readDismissedBanners()).toEqual(["p1"]);
  });

  it("a link that is not http(s) is not drawn", async () => {
    serve([{ id: "p1", description: "d", bannerStyle: "warning", ctaUrl: "javascript:alert(1)", ctaText: "Go" }]);
    renderBanner();
    const banner = await screen.findByTestId("partner-banner");
    expect(within(banner).queryByRole("link")).toBeNull();
  });

  it.each([
    ["a refused request: nothing shown, nothing logged", () => serve([], 500), false],
    [
      "an unreadable reply: warned",
      () =>
        vi.stubGlobal(
          "fetch",
          vi.fn(async () => new Response("oops")),
        ),
      true,
    ],
    ["no machine id: warned", () => (native = new Native({})) && setTransport(native), true],
  ])("%s", async (_, arrange, warned) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    arrange();
    renderBanner();
    await act(async () => {
      await new Promise((done) => setTimeout(done, 20));
    });
    expect(screen.queryByTestId("partner-banner")).toBeNull();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(warned ? ["[PartnerBanner] Failed to fetch:"] : []);
  });
});

describe("MainShell", () => {
  const saved = (id: string, vendorId: number): SavedDevice => ({
    id,
    vendorId,
    productId: 1,
    name: `Device ${id}`,
    lastConnected: 0,
    deviceType: "handbrake",
  });
  const hid = (vendorId: number): DeviceInfo => ({
    path: `/dev/hidraw${vendorId}`,
    vendorId,
    productId: 1,
    serialNumber: null,
    manufacturer: null,
    product: "P",
    usagePage: 1,
    usage: 4,
    interfaceNumber: 0,
  });

  function Shell(over: Partial<MainShellProps>) {
    const tester = useTesterMode();
    const props: MainShellProps = {
      hidDevices: [],
      savedDevices: [],
      connectedDevicePaths: [],
      settings: {},
      liveSimStatus: IDLE_SIM_STATUS,
      taggedEncounterAlerts: [],
      showLoginPrompt: false,
      tester,
      onConnectDevice: vi.fn(),
      onDisconnectDevice: vi.fn(),
      onSaveDevice: vi.fn(),
      onRemoveDevice: vi.fn(),
      onUpdateSettings: vi.fn(),
      onShowDriverSetup: vi.fn(),
      onDismissTaggedEncounterAlert: vi.fn(),
      ...over,
    };
    const release = {
      devices: { holdConnections: async () => props, resumeConnections: () => {}, disconnectSavedDevice: async () => {} },
    };
    return (
      <ResetReleaseProvider value={release}>
        <MainShell {...props} />
      </ResetReleaseProvider>
    );
  }
  const mount = (over: Partial<MainShellProps> = {}) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("", { status: 404 })),
    );
    return render(
      <I18nextProvider i18n={i18n}>
        <Shell {...over} />
      </I18nextProvider>,
    );
  };
  const nav = (name: string) => screen.getByRole("button", { name });
  const current = () =>
    screen
      .getAllByRole("button")
      .filter((b) => b.getAttribute("aria-current") === "page")
      .map((b) => b.textContent || b.getAttribute("aria-label"));

  it.each([
    [[], [], [], "No devices configured"],
    [[saved("a", 1)], [hid(1)], [], "No devices connected"],
    [[saved("a", 1), saved("b", 2), saved("c", 3)], [hid(1), hid(2), hid(3)], ["/dev/hidraw1", "/dev/hidraw3"], "2/3 connected"],
  ])("device box for %j saved", (savedDevices, hidDevices, connectedDevicePaths, text) => {
    mount({ savedDevices, hidDevices, connectedDevicePaths });
    expect(screen.getByTestId("device-status").textContent).toBe(text);
  });

  it("navigates between the pages; pages reached from the sessions mark no entry", async () => {
    const session = {
      id: "s1",
      simulator: "iRacing",
      trackName: "Spa",
      sessionType: "race",
      startedAt: "2026-12-01T18:00:00.000Z",
      endedAt: "2026-12-01T18:30:00.000Z",
      archivedAt: null,
      source: "vantorel",
      lapCount: 0,
      bestLap: null,
    };
    const store = (command: string, reply: unknown) => [`plugin:session-store|${command}`, () => reply] as const;
    native = new Native({
      ...Object.fromEntries([
        store("session_list", [session]),
        store("session_get_laps", []),
        store("session_get_drivers", []),
        store("driver_list", []),
        store("session_get_stats", { totalSessions: 0, bySimulator: [] }),
      ]),
      "plugin:app|version": () => "0.4.48",
    });
    setTransport(native);
    mount();
    const page = () => screen.getByTestId("page").dataset.page;
    expect(page()).toBe("home");
    expect(current()).toEqual(["Devices"]);
    for (const [entry, id] of [
      ["Sessions", "sessions"],
      ["Community", "community"],
      ["Settings", "settings"],
      ["Devices", "home"],
    ]) {
      fireEvent.click(nav(entry));
      expect(page()).toBe(id);
      expect(current()).toEqual([entry]);
    }
    // The session detail leads to the drivers and the performance pages.
    for (const [link, id] of [
      ["Drivers", "drivers"],
      ["Performance", "performance"],
    ]) {
      fireEvent.click(nav("Sessions"));
      fireEvent.click(await screen.findByRole("button", { name: /^Spa,/ }));
      fireEvent.click(screen.getByRole("button", { name: link }));
      expect(page()).toBe(id);
      expect(current()).toEqual([]);
    }
  });

  it.each([
    [undefined, true],
    [{ partnerName: "Acme", communityEnabled: true }, true],
    [{ partnerName: "Acme", communityEnabled: false }, false],
    [{ partnerName: "Acme" }, false],
  ])("with partner %j the community entry shows: %s", (partnerConfig, shown) => {
    mount({ partnerConfig });
    expect(screen.queryByRole("button", { name: "Community" }) !== null).toBe(shown);
  });

  it("collapsed: no texts, labels as tooltips, the expand button at the bottom, which takes the focus", () => {
    mount({ savedDevices: [saved("a", 1)] });
    fireEvent.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    const sidebar = screen.getByTestId("sidebar");
    expect(sidebar.dataset.collapsed).toBe("true");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Expand sidebar" }));
    expect(within(sidebar).queryByText("Devices")).toBeNull();
    expect(within(sidebar).queryByText("No devices connected")).toBeNull();
    expect(within(sidebar).queryByText(/©/)).toBeNull();
    fireEvent.mouseEnter(nav("Sessions"));
    expect([...document.querySelectorAll("[data-tooltip]")].map((t) => t.textContent)).toContain("Sessions");
    fireEvent.click(screen.getByRole("button", { name: "Expand sidebar" }));
    expect(sidebar.dataset.collapsed).toBe("false");
    expect(within(sidebar).getByText("Devices")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Collapse sidebar" }));
  });

  it("header and footer follow the partner configuration, else the version and the year", async () => {
    const { unmount } = mount();
    await screen.findByText("v0.4.48");
    expect(screen.getByText(`Vantorel © ${new Date().getFullYear()}`)).toBeTruthy();
    unmount();
    mount({ partnerConfig: { partnerName: "Acme", partnerAppName: "Acme Drive", partnerLogoUrl: "https://x/logo.png", partnerIconUrl: "https://x/icon.png" } });
    expect(screen.getByTestId("sidebar-subtitle").textContent).toBe("by Acme");
    expect(screen.getByText("Acme Drive by Acme")).toBeTruthy();
    expect(screen.getByTestId("sidebar").querySelector("img")!.getAttribute("src")).toBe("https://x/icon.png");
  });

  it("the alerts are a polite live region whose close button dismisses by id", () => {
    const onDismissTaggedEncounterAlert = vi.fn();
    mount({
      onDismissTaggedEncounterAlert,
      taggedEncounterAlerts: [{ id: "al1", driverId: "d", driverName: "Max", tag: "dangerous", simulator: "leMansUltimate", position: 3 }],
    });
    const region = screen.getByTestId("tagged-alerts");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toContain("Tagged driver encounteredMaxDangerous driver spotted in Le Mans Ultimate, P3.");
    fireEvent.click(within(region).getByRole("button", { name: "Close" }));
    expect(onDismissTaggedEncounterAlert).toHaveBeenCalledWith("al1");
  });

  it("the sign-in bar calls onLogin", () => {
    const onLogin = vi.fn();
    mount({ showLoginPrompt: true, onLogin });
    fireEvent.click(within(screen.getByTestId("sign-in-prompt")).getByRole("button", { name: "Sign In" }));
    expect(onLogin).toHaveBeenCalledOnce();
  });

  it("tester mode shows the badge and the panel with the machine identifier", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    mount();
    expect(screen.queryByTestId("tester-badge")).toBeNull();
    act(() => {
      for (const key of "TRUVEX") window.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey: true }));
    });
    expect(screen.getByTestId("tester-badge").textContent).toBe("Tester ModeCtrl+Shift+D");
    const panel = screen.getByTestId("debug-panel");
    fireEvent.click(within(panel).getByRole("button", { name: "App Info" }));
    await waitFor(() => expect(within(panel).getByText("machine-...9-abcdef")).toBeTruthy());
    expect(within(panel).getByText("0.4.48")).toBeTruthy();
  });
});
