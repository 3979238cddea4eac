// The web service for the page's unit tests: the page's fetch answered by procedure name (or by
// path for the plain routes), every request recorded with its input.

import { vi } from "vitest";

export interface ServiceRequest {
  method: string;
  path: string;
  /** The procedure's input: the GET's "input" parameter or the POST body, unwrapped from {json}. */
  input: unknown;
  url: string;
}

/** The procedure's reply value, or a Response for anything else (a refusal, a broken body). */
// A route reads its input as the procedure's own type: the page sent it, the test names its form.
export type Route = (input: never) => unknown;

export interface FakeWebService {
  requests: ServiceRequest[];
  route(name: string, answer: Route): void;
  /** The requests of one procedure or path, in order. */
  of(name: string): ServiceRequest[];
}

/** A reply whose head has come and whose body never ends, as a service that stalls sends it. */
export const stalledBody = () => new Response(new ReadableStream<Uint8Array>(), { status: 200, headers: { "Content-Type": "application/json" } });

/**
 * What the real fetch does with a request's signal: an abort rejects the call while the head has
 * not come, and errors the body's stream after it.
 */
export async function withSignal(reply: () => Response | Promise<Response>, signal?: AbortSignal | null): Promise<Response> {
  const aborted = new Promise<never>((_, reject) => {
    if (signal?.aborted) reject(signal.reason);
    signal?.addEventListener("abort", () => reject(signal.reason), { once: true });
  });
  aborted.catch(() => {});
  const response = await Promise.race([Promise.resolve().then(reply), aborted]);
  if (!signal || !response.body) return response;
  const reader = response.body.getReader();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      signal.addEventListener("abort", () => controller.error(signal.reason), { once: true });
    },
    async pull(controller) {
      const { done, value } = await Promise.race([reader.read(), aborted]);
      if (done) controller.close();
      else controller.enqueue(value);
    },
    cancel: (reason) => reader.cancel(reason),
  });
  return new Response(body, { status: response.status, headers: response.headers });
}

export function installFakeWebService(routes: Record<string, Route> = {}): FakeWebService {
  const table = new Map(Object.entries(routes));
  const requests: ServiceRequest[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
    const parsed = new URL(url);
    const method = init.method ?? "GET";
    const name = parsed.pathname.replace(/^\/api\/trpc\//, "");
    let input: unknown;
    if (parsed.pathname.startsWith("/api/trpc/"))
      input = method === "GET" ? JSON.parse(parsed.searchParams.get("input") ?? "{}").json : JSON.parse(String(init.body)).json;
    requests.push({ method, path: parsed.pathname, input, url });
    const answer = table.get(name) ?? table.get(parsed.pathname);
    return withSignal(async () => {
      if (!answer) return new Response("", { status: 404 });
      const value = await answer(input as never);
      if (value instanceof Response) return value;
      const body = parsed.pathname.startsWith("/api/trpc/") ? { result: { data: { json: value } } } : value;
      return new Response(JSON.stringify(body), { status: 200 });
    }, init.signal);
  });
  return {
    requests,
    route: (name, answer) => void table.set(name, answer),
    of: (name) => requests.filter((r) => r.path === `/api/trpc/${name}` || r.path === name),
  };
}
