import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { setTransport } from "../lib/ipc";
import { ScriptedNative } from "../testing/scriptedNative";
import { installFakeWebService, type FakeWebService } from "./fakeWebService";
import { UPDATE_CHECK_DELAY_MS, isWebAddress, updateServerAllowed } from "./updateCheck";
import { UpdateNotice } from "./UpdateNotice";

let service: FakeWebService;
let native: ScriptedNative;
let opened: string[];
let openAnswer: () => unknown;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  createTranslations("en");
  opened = [];
  openAnswer = () => null;
  native = new ScriptedNative({
    "plugin:app|version": () => "0.4.48",
    "plugin:shell|open": (args) => {
      opened.push((args as { path: string }).path);
      return openAnswer();
    },
  });
  setTransport(native);
  service = installFakeWebService();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setTransport(null);
});

async function mountWith(reply: unknown) {
  service.route("/api/update/latest", () => reply);
  render(<UpdateNotice />);
  await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS));
}

describe("update notice", () => {
  it("asks 3 s after it appears, with the running version", async () => {
    service.route("/api/update/latest", () => ({ version: "0.4.48" }));
    render(<UpdateNotice />);
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1));
    expect(service.requests).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(service.requests.map((r) => r.url)).toEqual([`${WEB_SERVICE_ORIGIN}/api/update/latest?version=0.4.48`]);
  });

  it.each([
    ["the running version", { version: "0.4.48" }],
    ["an older version", { version: "0.4.47", url: "https://example.org/d" }],
    ["a pre-release of the running version", { version: "0.4.48-rc.1" }],
    ["an unreadable version", { version: "latest" }],
    ["no version", {}],
    ["a refusal", new Response("", { status: 404 })],
    ["a server error", new Response("", { status: 500 })],
    ["a body that is not JSON", new Response("<html>", { status: 200 })],
  ])("shows nothing for %s, and logs nothing", async (_, reply) => {
    const log = [vi.spyOn(console, "error"), vi.spyOn(console, "warn"), vi.spyOn(console, "log")];
    await mountWith(reply);
    expect(screen.queryByRole("dialog")).toBeNull();
    for (const spy of log) expect(spy).not.toHaveBeenCalled();
  });

  it("offers a newer version in a dialog; Download opens its page and closes the notice", async () => {
    await mountWith({ version: "0.5.0", url: "https://vantorel.app/download" });
    const dialog = screen.getByRole("dialog", { name: "Update Available" });
    expect(dialog.textContent).toContain("Version 0.5.0 is ready to install.");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Download Update" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Download Update" })));
    expect(opened).toEqual(["https://vantorel.app/download"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["no address", { version: "0.5.0" }],
    ["an address that is not a web address", { version: "0.5.0", url: "javascript:alert(1)" }],
    ["a file address", { version: "0.5.0", url: "file:///etc/passwd" }],
  ])("with %s, Download opens the web service itself", async (_, reply) => {
    await mountWith(reply);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Download Update" })));
    expect(opened).toEqual([WEB_SERVICE_ORIGIN]);
  });

  it("while the browser opens both buttons are disabled; a failure shows its text and keeps the notice", async () => {
    let fail: (e: unknown) => void = () => {};
    openAnswer = () => new Promise((_, reject) => (fail = reject));
    await mountWith({ version: "0.5.0" });
    act(() => fireEvent.click(screen.getByRole("button", { name: "Download Update" })));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("button", { name: "Opening Browser…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Later" })).toHaveProperty("disabled", true);
    await act(async () => fail("Not allowed to open url"));
    expect(screen.getByRole("alert").textContent).toBe("Not allowed to open url");
    expect(screen.getByRole("button", { name: "Download Update" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["Later", () => fireEvent.click(screen.getByRole("button", { name: "Later" }))],
    ["Escape", () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" })],
  ])("%s puts the notice off", async (_, dismiss) => {
    await mountWith({ version: "0.5.0" });
    act(dismiss);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opened).toEqual([]);
  });
});

describe("addresses", () => {
  it.each([
    ["https://vantorel.app", true],
    ["http://127.0.0.1:3005", true],
    ["http://localhost:3005", true],
    ["http://[::1]:3005", true],
    ["http://vantorel.app", false],
    ["http://127.0.0.1.example.org", false],
    ["ftp://vantorel.app", false],
  ])("the update server %s may be asked: %s", (origin, allowed) => expect(updateServerAllowed(origin)).toBe(allowed));

  it.each([
    ["https://x.org/a", true],
    ["http://x.org", true],
    ["javascript:alert(1)", false],
    ["mailto:a@b.c", false],
    ["/relative", false],
    [42, false],
  ])("%s is a web address: %s", (text, ok) => expect(isWebAddress(text)).toBe(ok));
});
