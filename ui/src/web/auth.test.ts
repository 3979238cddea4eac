import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { refusal } from "../testing/scriptedNative";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { deliverEvent, setTransport, type Json, type Transport } from "../lib/ipc";
import { STORAGE_KEYS } from "../lib/storage";
import {
  AUTH_FAILED,
  AUTH_REPLY_LIMIT,
  AUTH_REQUEST_MS,
  Auth,
  DEFAULT_SESSION_MS,
  OPEN_FAILED,
  PENDING_SIGN_IN_MS,
  REFRESH_INTERVAL_MS,
  callbackCode,
  readDateTime,
} from "./auth";

interface Request {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
}
type Reply = { status: number; body: string };

// The native side of the sign-in: the opener, the shell's HTTP client (answered by `web`), the
// token store, all recorded.
class Desktop implements Transport {
  opened: string[] = [];
  requests: Request[] = [];
  /** The bounds each request gave the native client, by its address. */
  bounds: { url: string; maxBodyBytes: unknown; timeout: unknown }[] = [];
  token: string | null = null;
  tokenCalls: string[] = [];
  openFails = false;
  web: (r: Request) => Reply = () => ({ status: 404, body: "" });
  private nextRid = 1;
  private held = new Map<string, (() => void)[]>();
  /** The next calls of `cmd` wait until `release`; the native side runs each call as a task of its own. */
  hold(cmd: string) {
    this.held.set(cmd, []);
    return {
      release: () => {
        const waiting = this.held.get(cmd) ?? [];
        this.held.delete(cmd);
        waiting.forEach((go) => go());
      },
      waiting: () => this.held.get(cmd)?.length ?? 0,
    };
  }
  private pendingRequests = new Map<number, Request>();
  private bodies = new Map<number, string>();

  async invoke(cmd: string, args: Json): Promise<Json> {
    const a = args as Record<string, unknown>;
    const held = this.held.get(cmd);
    if (held) await new Promise<void>((go) => held.push(go));
    switch (cmd) {
      case "plugin:opener|open_url":
        if (this.openFails) throw "Not allowed to open url";
        this.opened.push(a.url as string);
        return null;
      case "plugin:http|fetch": {
        const c = a.clientConfig as {
          method: string;
          url: string;
          headers: [string, string][];
          data: string | null;
          maxBodyBytes: unknown;
          timeout: unknown;
        };
        this.bounds.push({ url: c.url, maxBodyBytes: c.maxBodyBytes, timeout: c.timeout });
        const rid = this.nextRid++;
        this.pendingRequests.set(rid, { method: c.method, url: c.url, headers: Object.fromEntries(c.headers), body: c.data });
        return rid;
      }
      case "plugin:http|fetch_send": {
        const request = this.pendingRequests.get(a.rid as number)!;
        this.requests.push(request);
        const reply = this.web(request);
        const rid = this.nextRid++;
        this.bodies.set(rid, reply.body);
        return { status: reply.status, statusText: "", headers: [], url: request.url, rid };
      }
      case "plugin:http|fetch_read_body":
        return btoa(String.fromCharCode(...new TextEncoder().encode(this.bodies.get(a.rid as number))));
      case "auth_token_save":
        this.tokenCalls.push("save");
        this.token = a.token as string;
        return null;
      case "auth_token_load":
        this.tokenCalls.push("load");
        return this.token;
      case "auth_token_clear":
        this.tokenCalls.push("clear");
        this.token = null;
        return null;
    }
    throw `unknown command ${cmd}`;
  }
  listen() {}
  unlisten() {}
  exchanges() {
    return this.requests.filter((r) => r.url.endsWith("/api/auth/cross-domain/exchange"));
  }
}

const HOUR = 3_600_000;
const exchangeReply = (body: Record<string, unknown>) => () => ({ status: 200, body: JSON.stringify(body) });
const goodExchange = () =>
  exchangeReply({ user: { id: "u1", name: "Ana" }, sessionToken: "session-1", expiresAt: new Date(Date.now() + 24 * HOUR).toISOString() });

let desktop: Desktop;
let auth: Auth;
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  localStorage.clear();
  desktop = new Desktop();
  setTransport(desktop);
  auth = new Auth();
});
afterEach(() => {
  // The sign-out's token write may come after this hook: it goes to this test's desktop.
  auth.logout().catch(() => {});
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function startSignIn(): Promise<string> {
  auth.start();
  await flush();
  await auth.login();
  const returnTo = new URL(desktop.opened.at(-1)!).searchParams.get("returnTo")!;
  return new URL(returnTo).searchParams.get("state")!;
}

const callback = (state: string, code = "one-time") => `vantorel://auth/callback?state=${state}&cdToken=${code}`;

describe("browser sign-in", () => {
  it("opens the sign-in page with a random state and takes the callback that brings it back", async () => {
    desktop.web = goodExchange();
    const state = await startSignIn();
    const opened = new URL(desktop.opened[0]);
    expect(`${opened.origin}${opened.pathname}`).toBe(`${WEB_SERVICE_ORIGIN}/signin`);
    expect(opened.searchParams.get("returnTo")).toBe(`vantorel://auth/callback?state=${state}`);
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    expect(auth.getState()).toMatchObject({ isLoading: true, awaitingBrowser: true });

    deliverEvent("deep-link://new-url", [callback(state, "code-1")]);
    await flush();
    expect(desktop.exchanges()).toEqual([
      {
        method: "POST",
        url: `${WEB_SERVICE_ORIGIN}/api/auth/cross-domain/exchange`,
        headers: { "Content-Type": "application/json" },
        body: '{"token":"code-1"}',
      },
    ]);
    // The page's own bounds hold on the native path too: a reply of megabytes, or one that
    // trickles in, fails the exchange at once rather than after the shell's own bounds.
    expect(desktop.bounds).toEqual([{ url: `${WEB_SERVICE_ORIGIN}/api/auth/cross-domain/exchange`, maxBodyBytes: AUTH_REPLY_LIMIT, timeout: AUTH_REQUEST_MS }]);
    expect(auth.getState()).toMatchObject({ user: { id: "u1", name: "Ana" }, isLoading: false, error: null });
    expect(desktop.token).toBe("session-1");
    const record = JSON.parse(localStorage.getItem(STORAGE_KEYS.auth)!);
    expect(Object.keys(record)).toEqual(["user", "expiresAt"]);
    expect(localStorage.getItem(STORAGE_KEYS.auth)).not.toContain("session-1");
  });

  it("a state differs with every sign-in", async () => {
    const first = await startSignIn();
    await auth.login();
    const second = new URL(new URL(desktop.opened[1]).searchParams.get("returnTo")!).searchParams.get("state");
    expect(second).not.toBe(first);
  });

  it("takes one callback once: both events of a second start make one exchange, later ones none", async () => {
    desktop.web = goodExchange();
    const state = await startSignIn();
    deliverEvent("deep-link://new-url", [callback(state)]);
    deliverEvent("deep-link-received", callback(state));
    await flush();
    deliverEvent("deep-link-received", callback(state, "replayed"));
    await flush();
    expect(desktop.exchanges()).toHaveLength(1);
  });

  it.each([
    ["no sign-in was started", false, (state: string) => callback(state)],
    ["a forged state", true, () => callback("0".repeat(32))],
    ["no state", true, () => "vantorel://auth/callback?cdToken=abc"],
    ["another path", true, (state: string) => `vantorel://auth/other?state=${state}&cdToken=abc`],
    ["no cdToken", true, (state: string) => `vantorel://auth/callback?state=${state}`],
    ["an unreadable address", true, () => "vantorel://%zz"],
  ])("ignores a callback with %s", async (_, started, link) => {
    desktop.web = goodExchange();
    let state = "";
    if (started) state = await startSignIn();
    else {
      auth.start();
      await flush();
    }
    const before = auth.getState();
    deliverEvent("deep-link-received", link(state || "f".repeat(32)));
    await flush();
    expect(desktop.exchanges()).toHaveLength(0);
    expect(auth.getState()).toBe(before);
  });

  it("a new sign-in abandons the old one: only the new state is taken", async () => {
    desktop.web = goodExchange();
    const old = await startSignIn();
    await auth.login();
    deliverEvent("deep-link-received", callback(old));
    await flush();
    expect(desktop.exchanges()).toHaveLength(0);
    const current = new URL(new URL(desktop.opened[1]).searchParams.get("returnTo")!).searchParams.get("state")!;
    deliverEvent("deep-link-received", callback(current));
    await flush();
    expect(desktop.exchanges()).toHaveLength(1);
  });

  it("a sign-in the browser never completes ends after its time-out; its callback is then ignored", async () => {
    desktop.web = goodExchange();
    const state = await startSignIn();
    await vi.advanceTimersByTimeAsync(PENDING_SIGN_IN_MS);
    expect(auth.getState()).toMatchObject({ isLoading: false, awaitingBrowser: false, error: null });
    deliverEvent("deep-link-received", callback(state));
    await flush();
    expect(desktop.exchanges()).toHaveLength(0);
  });

  it.each([
    ["a refusal", () => ({ status: 500, body: "boom" })],
    ["a body that is not JSON", () => ({ status: 200, body: "<html>" })],
    ["no user", exchangeReply({ sessionToken: "s", expiresAt: Date.now() + HOUR })],
    ["no token", exchangeReply({ user: {}, expiresAt: Date.now() + HOUR })],
    ["an unreadable end", exchangeReply({ user: {}, sessionToken: "s", expiresAt: "next week" })],
    ["no end", exchangeReply({ user: {}, sessionToken: "s" })],
    ["an end in the past", exchangeReply({ user: {}, sessionToken: "s", expiresAt: Date.now() - 1 })],
  ])("an exchange with %s fails the sign-in", async (_, reply) => {
    desktop.web = reply;
    const state = await startSignIn();
    deliverEvent("deep-link-received", callback(state));
    await flush();
    expect(auth.getState()).toMatchObject({ user: null, isLoading: false, error: AUTH_FAILED });
    expect(desktop.token).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBeNull();
  });

  it("falls back to a window of the web view, then says the page could not be opened", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    desktop.openFails = true;
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    auth.start();
    await auth.login();
    expect(open).toHaveBeenCalledWith(expect.stringContaining(`${WEB_SERVICE_ORIGIN}/signin?returnTo=`), "_blank");
    expect(error).toHaveBeenCalledWith("[Auth] Failed to open login URL:", refusal("Not allowed to open url"));
    expect(error.mock.calls[1][0]).toBe("[Auth] Fallback window.open also failed:");
    expect(auth.getState()).toMatchObject({ isLoading: false, awaitingBrowser: false, error: OPEN_FAILED });
  });
});

describe("the stored record", () => {
  const store = (record: unknown) => localStorage.setItem(STORAGE_KEYS.auth, JSON.stringify(record));

  it("a valid record with its token in the secret store signs the user in", async () => {
    store({ user: { id: "u1" }, expiresAt: Date.now() + 2 * HOUR });
    desktop.token = "session-1";
    auth.start();
    expect(auth.getState().isLoading).toBe(true);
    await flush();
    expect(auth.getState()).toMatchObject({ user: { id: "u1" }, isLoading: false });
  });

  it.each([
    ["an expired record", { user: { id: "u1" }, expiresAt: Date.now() - 1 }, "session-1"],
    ["a record whose token is gone", { user: { id: "u1" }, expiresAt: Date.now() + 2 * HOUR }, null],
    ["an unreadable record", "not json{", "session-1"],
    ["a record without an end", { user: { id: "u1" } }, "session-1"],
  ])("%s is removed and nobody is signed in", async (_, record, token) => {
    if (typeof record === "string") localStorage.setItem(STORAGE_KEYS.auth, record);
    else store(record);
    desktop.token = token;
    auth.start();
    await flush();
    expect(auth.getState()).toMatchObject({ user: null, isLoading: false });
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBeNull();
  });

  it("a plain token of an older record moves into the secret store and leaves web storage", async () => {
    store({ user: { id: "u1" }, token: "plain-token", expiresAt: Date.now() + 2 * HOUR });
    auth.start();
    await flush();
    expect(desktop.token).toBe("plain-token");
    expect(localStorage.getItem(STORAGE_KEYS.auth)).not.toContain("plain-token");
    expect(auth.getState().user).toEqual({ id: "u1" });
  });

  it("signing out clears the secret store and the record", async () => {
    store({ user: { id: "u1" }, expiresAt: Date.now() + 2 * HOUR });
    desktop.token = "session-1";
    auth.start();
    await flush();
    await auth.logout();
    expect(desktop.token).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBeNull();
    expect(auth.getState().user).toBeNull();
  });
});

describe("keeping the session", () => {
  const session = (body: unknown) => (r: Request) =>
    r.url.endsWith("/api/auth/get-session") ? { status: 200, body: JSON.stringify(body) } : { status: 404, body: "" };

  async function signedInWith(remainingMs: number) {
    localStorage.setItem(STORAGE_KEYS.auth, JSON.stringify({ user: { id: "u1" }, expiresAt: Date.now() + remainingMs }));
    desktop.token = "session-1";
    auth.start();
    await flush();
  }

  it("leaves a session with 45 minutes left alone", async () => {
    desktop.web = session({ user: { id: "u1" }, session: {} });
    await signedInWith(45 * 60_000);
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS - 1000);
    expect(desktop.requests).toHaveLength(0);
  });

  it("renews one with 25 minutes left with the token in both headers; without an end it runs 7 days", async () => {
    desktop.web = session({ user: { id: "u1", name: "New" }, session: { token: "session-2" } });
    await signedInWith(25 * 60_000);
    expect(desktop.requests).toEqual([
      {
        method: "GET",
        url: `${WEB_SERVICE_ORIGIN}/api/auth/get-session`,
        headers: { Authorization: "Bearer session-1", Cookie: "better-auth.session_token=session-1" },
        body: null,
      },
    ]);
    expect(desktop.bounds).toEqual([{ url: `${WEB_SERVICE_ORIGIN}/api/auth/get-session`, maxBodyBytes: AUTH_REPLY_LIMIT, timeout: AUTH_REQUEST_MS }]);
    const record = JSON.parse(localStorage.getItem(STORAGE_KEYS.auth)!);
    expect(record.expiresAt).toBe(Date.now() + DEFAULT_SESSION_MS);
    expect(desktop.token).toBe("session-2");
    expect(auth.getState().user).toEqual({ id: "u1", name: "New" });
  });

  it("renews again at the next run of the timer when a session comes near its end", async () => {
    desktop.web = session({ user: { id: "u1" }, session: { expiresAt: new Date(Date.now() + 40 * 60_000).toISOString() } });
    await signedInWith(40 * 60_000);
    expect(desktop.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS);
    expect(desktop.requests).toHaveLength(1);
  });

  it.each([
    ["a refusal", () => ({ status: 401, body: "" })],
    ["no session", session({ user: { id: "u1" } })],
    ["an unreadable end", session({ user: { id: "u1" }, session: { expiresAt: "soon" } })],
  ])("keeps the stored session on %s", async (_, reply) => {
    desktop.web = reply;
    await signedInWith(25 * 60_000);
    const before = localStorage.getItem(STORAGE_KEYS.auth);
    expect(desktop.requests).toHaveLength(1);
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBe(before);
    expect(desktop.token).toBe("session-1");
    expect(auth.getState().user).toEqual({ id: "u1" });
  });

  it("signs out at the first run after the session ended", async () => {
    await signedInWith(5 * 60_000);
    vi.setSystemTime(Date.now() + 6 * 60_000);
    await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS);
    expect(auth.getState().user).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBeNull();
    expect(desktop.token).toBeNull();
  });
});

describe("signing out while a token is on its way", () => {
  const renewing = (r: Request) =>
    r.url.endsWith("/api/auth/get-session")
      ? { status: 200, body: JSON.stringify({ user: { id: "u1" }, session: { token: "session-2" } }) }
      : { status: 404, body: "" };

  async function nearItsEnd() {
    localStorage.setItem(STORAGE_KEYS.auth, JSON.stringify({ user: { id: "u1" }, expiresAt: Date.now() + 25 * 60_000 }));
    desktop.token = "session-1";
    desktop.web = renewing;
  }

  it.each([
    ["the renewal's request is still out", "plugin:http|fetch_send"],
    ["the renewed token is being saved", "auth_token_save"],
  ])("when %s, the sign-out wins: no token outlives its clear", async (_, heldCommand) => {
    await nearItsEnd();
    const held = desktop.hold(heldCommand);
    auth.start();
    await flush();
    expect(held.waiting()).toBe(1);
    const signedOut = auth.logout();
    await flush();
    held.release();
    await signedOut;
    await flush();
    expect(desktop.token).toBeNull();
    expect(desktop.tokenCalls.at(-1)).toBe("clear");
    expect(auth.getState().user).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBeNull();
  });

  it("a sign-in whose exchange is still out when the user signs out stores nothing", async () => {
    desktop.web = goodExchange();
    const state = await startSignIn();
    const held = desktop.hold("plugin:http|fetch_send");
    auth.handleUrl(callback(state));
    await flush();
    await auth.logout();
    held.release();
    await flush();
    expect(desktop.tokenCalls).not.toContain("save");
    expect(desktop.token).toBeNull();
    expect(auth.getState().user).toBeNull();
    expect(localStorage.getItem(STORAGE_KEYS.auth)).toBeNull();
  });
});

describe("readers", () => {
  it.each([
    [1_700_000_000_000, 1_700_000_000_000],
    ["2026-12-16T10:00:00.000Z", Date.parse("2026-12-16T10:00:00.000Z")],
    ["2026-12-16T10:00:00+01:00", Date.parse("2026-12-16T09:00:00Z")],
    ["next week", undefined],
    ["1700000000000", undefined],
    [Number.NaN, undefined],
    [null, undefined],
    [{}, undefined],
  ])("readDateTime(%j) = %s", (value, ms) => expect(readDateTime(value)).toBe(ms));

  it("callbackCode takes only the callback address with its state", () => {
    expect(callbackCode("vantorel://auth/callback?state=s1&cdToken=c", "s1")).toBe("c");
    expect(callbackCode("vantorel://auth/callback/?cdToken=c&state=s1", "s1")).toBe("c");
    expect(callbackCode("https://auth/callback?state=s1&cdToken=c", "s1")).toBeUndefined();
    expect(callbackCode("vantorel://auth/callback?state=s1&cdToken=", "s1")).toBeUndefined();
  });
});
