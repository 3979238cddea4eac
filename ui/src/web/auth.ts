// The account sign-in. The user signs in on the web service's page in the system browser; the
// page sends the browser to "vantorel://auth/callback" with a one-time code, which the running
// program receives as a deep link and exchanges for a session token.
//
// Only a callback that answers a sign-in this page started is taken, once: the sign-in address
// carries a random state that the callback must bring back, so a link that a script or another
// page opens, or one replayed later, is ignored. The session token goes to the user's secret
// store through the native side; web storage holds the user and the session's end only.

import { useEffect, useSyncExternalStore } from "react";
import { clearAuthToken, loadAuthToken, saveAuthToken } from "../lib/account";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { shellFetch } from "../lib/http";
import { REPLY_LIMITS } from "./procedures";
import { errorText } from "../lib/native";
import { onDeepLinkReceived, onDeepLinkUrls, openUrl } from "../lib/platform";
import { STORAGE_KEYS } from "../lib/storage";
import { isRecord } from "../lib/storedRecords";

export const AUTH_CALLBACK = "vantorel://auth/callback";
export const REFRESH_INTERVAL_MS = 600_000;
/** A session with less than this left is renewed. */
export const REFRESH_WINDOW_MS = 1_800_000;
/** The session's end when the service renews it without naming one. */
export const DEFAULT_SESSION_MS = 10_080 * 60_000;
/** A sign-in the browser never completes ends after this. */
export const PENDING_SIGN_IN_MS = 600_000;

/** The exchange's and the renewal's replies are a user and a session: small, and soon there. */
export const AUTH_REPLY_LIMIT = REPLY_LIMITS.short;
export const AUTH_REQUEST_MS = 30_000;

export const OPEN_FAILED = "Could not open sign-in page. Please check your browser.";
export const AUTH_FAILED = "Authentication failed";

/** What web storage keeps under "vantorel_auth": no token. */
export interface AuthRecord {
  user: object;
  expiresAt: number;
}

export interface AuthState {
  user: object | null;
  /** The stored record is being read, a browser sign-in is pending, or its code is exchanged. */
  isLoading: boolean;
  error: string | null;
  /** A sign-in was opened in the browser and its callback has not come. */
  awaitingBrowser: boolean;
}

const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)?$/;

/** A date-time of the web service in milliseconds: a number of them, or an ISO 8601 text. */
export function readDateTime(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value !== "string" || !ISO_DATE_TIME.test(value)) return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : undefined;
}

function randomState(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export function signInAddress(state: string, origin = WEB_SERVICE_ORIGIN): string {
  return `${origin}/signin?returnTo=${encodeURIComponent(`${AUTH_CALLBACK}?state=${state}`)}`;
}

/** The one-time code of a callback that carries `state`; none for any other link. */
export function callbackCode(url: string, state: string): string | undefined {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return undefined;
  }
  const path = parsed.pathname.replace(/\/$/, "");
  if (parsed.protocol !== "vantorel:" || parsed.host !== "auth" || path !== "/callback") return undefined;
  if (parsed.searchParams.get("state") !== state) return undefined;
  const code = parsed.searchParams.get("cdToken");
  return code ? code : undefined;
}

type StoredRecord = AuthRecord & { token?: unknown };

function readStoredRecord(): StoredRecord | "unreadable" | undefined {
  const raw = localStorage.getItem(STORAGE_KEYS.auth);
  if (raw === null) return undefined;
  try {
    const value = JSON.parse(raw) as unknown;
    if (!isRecord(value) || !isRecord(value.user) || typeof value.expiresAt !== "number" || !Number.isFinite(value.expiresAt)) return "unreadable";
    return value as unknown as StoredRecord;
  } catch {
    return "unreadable";
  }
}

function writeRecord(record: AuthRecord) {
  localStorage.setItem(STORAGE_KEYS.auth, JSON.stringify({ user: record.user, expiresAt: record.expiresAt }));
}

function removeRecord() {
  localStorage.removeItem(STORAGE_KEYS.auth);
}

/**
 * The exchange's reply: a user, a session token, and an end that can be read and lies ahead. A
 * session whose end cannot be read is a failed sign-in, not one that never ends.
 */
export function readExchangeReply(reply: unknown): { user: object; token: string; expiresAt: number } | undefined {
  if (!isRecord(reply) || !isRecord(reply.user)) return undefined;
  if (typeof reply.sessionToken !== "string" || reply.sessionToken === "") return undefined;
  const expiresAt = readDateTime(reply.expiresAt);
  if (expiresAt === undefined || expiresAt <= Date.now()) return undefined;
  return { user: reply.user, token: reply.sessionToken, expiresAt };
}

async function readJson(response: { ok: boolean; text(): Promise<string> }): Promise<unknown> {
  const text = await response.text();
  if (!response.ok) return undefined;
  return JSON.parse(text) as unknown;
}

export class Auth {
  private state: AuthState = { user: null, isLoading: true, error: null, awaitingBrowser: false };
  private readonly listeners = new Set<() => void>();
  private started = false;
  private reading = true;
  private exchanging = false;
  private refreshing = false;
  private pending: { state: string; timer: ReturnType<typeof setTimeout> } | null = null;
  private refreshTimer: ReturnType<typeof setInterval> | null = null;
  // Sign-outs so far: an exchange or a renewal that began before the latest one writes nothing,
  // so a sign-out wins over a token that was on its way.
  private signOuts = 0;
  // The token's saves and clears, in the order the page made them. The native side runs each
  // command as a task of its own, so two sent at once could run in either order: a save made
  // before a sign-out could land after its clear and outlive it (and the factory reset).
  private tokenWrites: Promise<unknown> = Promise.resolve();

  getState = (): AuthState => this.state;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Reads the stored record and listens to the deep links, once. */
  start = () => {
    if (this.started) return;
    this.started = true;
    const handleAll = (urls: unknown) => {
      if (Array.isArray(urls)) urls.forEach((url) => this.handleUrl(url));
    };
    onDeepLinkUrls(handleAll).catch(() => {});
    onDeepLinkReceived((url) => this.handleUrl(url)).catch(() => {});
    void this.readRecord();
  };

  login = async () => {
    this.endPending();
    const state = randomState();
    const timer = setTimeout(() => {
      if (this.pending?.state !== state) return;
      this.pending = null;
      this.update({ awaitingBrowser: false });
    }, PENDING_SIGN_IN_MS);
    this.pending = { state, timer };
    this.update({ error: null, awaitingBrowser: true });
    const address = signInAddress(state);
    try {
      await openUrl(address);
      return;
    } catch (error) {
      console.error("[Auth] Failed to open login URL:", error);
    }
    try {
      if (!window.open(address, "_blank")) throw new Error("the window was not opened");
    } catch (error) {
      console.error("[Auth] Fallback window.open also failed:", error);
      if (this.pending?.state === state) this.endPending();
      this.update({ error: OPEN_FAILED, awaitingBrowser: false });
    }
  };

  /** Signs out: the token leaves the secret store and the record leaves web storage. */
  logout = async () => {
    this.signOuts++;
    this.endPending();
    removeRecord();
    this.setUser(null);
    this.update({ error: null, awaitingBrowser: false });
    await this.writeToken(clearAuthToken);
  };

  /** Runs `write` after the token writes before it, and only while no sign-out came after `since`. */
  private writeToken(write: () => Promise<void>, since = this.signOuts): Promise<void> {
    const run = () => (this.signOuts === since ? write() : Promise.resolve());
    const next = this.tokenWrites.then(run, run);
    this.tokenWrites = next.catch(() => {});
    return next;
  }

  handleUrl = (url: unknown) => {
    if (typeof url !== "string" || !url.startsWith("vantorel://")) return;
    if (!this.pending || this.exchanging) return;
    const code = callbackCode(url, this.pending.state);
    if (!code) return;
    this.endPending();
    this.exchanging = true;
    this.update({ error: null, awaitingBrowser: false });
    void this.exchange(code).finally(() => {
      this.exchanging = false;
      this.update({});
    });
  };

  /** Renews a session that ends within the next 30 minutes; failures wait for the next run. */
  refresh = async () => {
    if (this.refreshing) return;
    this.refreshing = true;
    try {
      await this.renew();
    } catch {
      // The stored session stays valid until its end; the next run tries again.
    } finally {
      this.refreshing = false;
    }
  };

  private async readRecord() {
    try {
      const record = readStoredRecord();
      if (record === "unreadable") removeRecord();
      if (typeof record !== "object") return;
      if (record.expiresAt <= Date.now()) {
        removeRecord();
        await this.writeToken(clearAuthToken).catch(() => {});
        return;
      }
      if (typeof record.token === "string" && record.token !== "") {
        // An older record kept the token in the clear: it moves to the secret store, and the
        // plain value leaves web storage whether or not the move succeeded.
        await this.writeToken(() => saveAuthToken(record.token as string)).catch((error) => console.warn("[Auth] Could not protect the stored token:", error));
      }
      if ("token" in record) writeRecord(record);
      const token = await loadAuthToken().catch(() => null);
      if (!token) {
        removeRecord();
        return;
      }
      if (!this.state.user) this.setUser(record.user);
    } finally {
      this.reading = false;
      this.update({});
    }
  }

  private async exchange(code: string) {
    const since = this.signOuts;
    let reply: unknown;
    try {
      const response = await shellFetch(`${WEB_SERVICE_ORIGIN}/api/auth/cross-domain/exchange`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ token: code }),
        maxBodyBytes: AUTH_REPLY_LIMIT,
        timeoutMs: AUTH_REQUEST_MS,
      });
      reply = await readJson(response);
    } catch {
      // A network failure, a refusal of the shell or an unreadable body: there is no reply.
      reply = undefined;
    }
    const session = readExchangeReply(reply);
    if (!session) {
      this.update({ error: AUTH_FAILED });
      return;
    }
    // Signed out while the exchange ran: the sign-in is dropped.
    if (this.signOuts !== since) return;
    try {
      await this.writeToken(() => saveAuthToken(session.token), since);
    } catch (error) {
      this.update({ error: errorText(error) || "Login failed" });
      return;
    }
    if (this.signOuts !== since) return;
    writeRecord({ user: session.user, expiresAt: session.expiresAt });
    this.setUser(session.user);
  }

  private async renew() {
    const since = this.signOuts;
    const record = readStoredRecord();
    if (typeof record !== "object") return;
    const remaining = record.expiresAt - Date.now();
    if (remaining <= 0) {
      removeRecord();
      this.setUser(null);
      await this.writeToken(clearAuthToken);
      return;
    }
    if (remaining > REFRESH_WINDOW_MS) return;
    const token = await loadAuthToken();
    if (!token) return;
    const response = await shellFetch(`${WEB_SERVICE_ORIGIN}/api/auth/get-session`, {
      headers: { Authorization: `Bearer ${token}`, Cookie: `better-auth.session_token=${token}` },
      maxBodyBytes: AUTH_REPLY_LIMIT,
      timeoutMs: AUTH_REQUEST_MS,
    });
    const reply = await readJson(response);
    if (!isRecord(reply) || !isRecord(reply.user) || !isRecord(reply.session)) return;
    const session = reply.session;
    let expiresAt = Date.now() + DEFAULT_SESSION_MS;
    if (session.expiresAt !== undefined && session.expiresAt !== null) {
      const named = readDateTime(session.expiresAt);
      if (named === undefined) return;
      expiresAt = named;
    }
    // Signed out while the request ran: nothing is written back, the token least of all.
    if (this.signOuts !== since || !this.state.user) return;
    const renewed = session.token;
    if (typeof renewed === "string" && renewed !== "" && renewed !== token) await this.writeToken(() => saveAuthToken(renewed), since);
    if (this.signOuts !== since) return;
    writeRecord({ user: reply.user, expiresAt });
    this.setUser(reply.user);
  }

  private endPending() {
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = null;
  }

  private setUser(user: object | null) {
    const wasSignedIn = this.state.user !== null;
    this.update({ user });
    if (user && !wasSignedIn) {
      this.refreshTimer = setInterval(() => void this.refresh(), REFRESH_INTERVAL_MS);
      void this.refresh();
    } else if (!user && this.refreshTimer) {
      clearInterval(this.refreshTimer);
      this.refreshTimer = null;
    }
  }

  private update(changes: Partial<AuthState>) {
    const next = { ...this.state, ...changes };
    next.isLoading = this.reading || next.awaitingBrowser || this.exchanging;
    this.state = next;
    this.listeners.forEach((listener) => listener());
  }
}

/** The one sign-in of the front end. */
export const auth = new Auth();

export function useAuth() {
  useEffect(() => auth.start(), []);
  const state = useSyncExternalStore(auth.subscribe, auth.getState);
  return { ...state, login: auth.login, logout: auth.logout };
}

/** Factory reset and sign-out: clears the secret-store entry and the stored record. */
export const signOut = () => auth.logout();
