// The web service's remote procedures. A query is a GET with its input in the address, a
// mutation a POST with its input as the body; both go through the page's own fetch and wrap
// the input as {"json": input}. Calls that identify the machine send `hardwareId`, never the
// user's session token. The replies of the community's procedures are read in client.ts, which
// only the community page loads.

import { KIB, readBoundedJson, readBoundedText } from "../lib/boundedBody";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { getMachineId } from "../lib/machineId";
import { CALL_TIMEOUT_MS } from "./callTimeout";

export { CALL_TIMEOUT_MS } from "./callTimeout";

/** What a reply may hold: a short reply, and the lists of a community. */
export const REPLY_LIMITS = { short: 16 * KIB, list: 512 * KIB } as const;
// A refusal's text becomes the error's message; a longer one is not a message.
const REFUSAL_LIMIT = 4 * KIB;

export function procedureUrl(name: string, origin = WEB_SERVICE_ORIGIN): string {
  return `${origin}/api/trpc/${name}`;
}

/** The address of a query: its one parameter "input" holds the percent-encoded {"json": input}. */
export function queryUrl(name: string, input: unknown, origin = WEB_SERVICE_ORIGIN): string {
  return `${procedureUrl(name, origin)}?input=${encodeURIComponent(JSON.stringify({ json: input }))}`;
}

/**
 * The service could not be reached (no network, a refused or dropped connection), or did not
 * finish its answer within CALL_TIMEOUT_MS. The engine's own text for it ("Load failed" in
 * WebKit, "Failed to fetch" in Chromium) says nothing to a user, so a screen shows its own
 * failure text for this error.
 */
export class WebServiceUnreachable extends Error {
  constructor(cause: unknown) {
    super("The web service cannot be reached", { cause });
    this.name = "WebServiceUnreachable";
  }
}

async function call<T>(url: string, init: RequestInit, limit: number): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException("The web service did not answer in time", "TimeoutError")), CALL_TIMEOUT_MS);
  try {
    let response: Response;
    try {
      response = await fetch(url, { ...init, signal: controller.signal });
    } catch (error) {
      throw new WebServiceUnreachable(error);
    }
    return await readReply<T>(response, limit);
  } catch (error) {
    // A body cut short by the time-out reads as a broken reply; it is the time-out.
    if (controller.signal.aborted && !(error instanceof WebServiceUnreachable)) throw new WebServiceUnreachable(controller.signal.reason);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

async function readReply<T>(response: Response, limit: number): Promise<T> {
  if (!response.ok) {
    const refusal = await readBoundedText(response, REFUSAL_LIMIT).catch(() => "");
    throw new Error(refusal !== "" ? refusal : `Request failed: ${response.status}`);
  }
  const body = (await readBoundedJson(response, limit)) as { result?: { data?: { json?: unknown } } } | null;
  const data = body?.result?.data;
  if (data === null || typeof data !== "object" || !("json" in data)) throw new Error("The web service's reply has no result");
  return data.json as T;
}

/** A query; its reply's body may be at most `limit` bytes. */
export async function queryProcedure<T>(name: string, input: unknown, limit: number = REPLY_LIMITS.short): Promise<T> {
  return call<T>(queryUrl(name, input), {}, limit);
}

/** A mutation; its reply's body may be at most `limit` bytes. */
export async function mutateProcedure<T>(name: string, input: unknown, limit: number = REPLY_LIMITS.short): Promise<T> {
  const init = { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ json: input }) };
  return call<T>(procedureUrl(name), init, limit);
}

export async function sendHeartbeat(communityId: string, status: "in_sim" | "online"): Promise<void> {
  const hardwareId = await getMachineId();
  await mutateProcedure<unknown>("community.heartbeat", { communityId, hardwareId, status, currentSim: null });
}
