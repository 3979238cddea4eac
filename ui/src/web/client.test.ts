import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { setTransport } from "../lib/ipc";
import { ScriptedNative } from "../testing/scriptedNative";
import { stalledBody, withSignal } from "./fakeWebService";
import {
  CALL_TIMEOUT_MS,
  fetchLeaderboard,
  fetchMemberView,
  joinCommunity,
  leaveCommunityCall,
  mutateProcedure,
  queryProcedure,
  readMemberView,
  sendHeartbeat,
  WebServiceUnreachable,
} from "./client";

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

let sent: Sent[];
let signals: (AbortSignal | undefined)[];
let answer: () => Response | Promise<Response>;

const ok = (json: unknown) => new Response(JSON.stringify({ result: { data: { json } } }), { status: 200 });

beforeEach(() => {
  sent = [];
  signals = [];
  answer = () => ok(null);
  vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
    sent.push({ url, method: init.method ?? "GET", headers: (init.headers ?? {}) as Record<string, string>, body: init.body });
    signals.push(init.signal ?? undefined);
    return withSignal(answer, init.signal);
  });
  setTransport(new ScriptedNative({ get_machine_id: () => "hw-1" }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  setTransport(null);
});

describe("request forms", () => {
  it("a query is one GET whose only parameter is the encoded {json: input}, with no body or headers", async () => {
    await fetchMemberView("c-1").catch(() => {});
    expect(sent).toHaveLength(1);
    const { url, method, headers, body } = sent[0];
    expect(method).toBe("GET");
    expect(body).toBeUndefined();
    expect(headers).toEqual({});
    const parsed = new URL(url);
    expect(`${parsed.origin}${parsed.pathname}`).toBe(`${WEB_SERVICE_ORIGIN}/api/trpc/community.memberView`);
    expect([...parsed.searchParams.keys()]).toEqual(["input"]);
    expect(JSON.parse(parsed.searchParams.get("input")!)).toEqual({ json: { communityId: "c-1", hardwareId: "hw-1" } });
    expect(url).toContain(`input=${encodeURIComponent(JSON.stringify({ json: { communityId: "c-1", hardwareId: "hw-1" } }))}`);
  });

  it("a mutation is a JSON POST of {json: input}", async () => {
    const cases: [() => Promise<unknown>, string, unknown][] = [
      [() => joinCommunity("ABC-1", "Ana"), "community.join", { inviteCode: "ABC-1", hardwareId: "hw-1", displayName: "Ana" }],
      [() => leaveCommunityCall("c-1"), "community.leave", { communityId: "c-1", hardwareId: "hw-1" }],
      [() => sendHeartbeat("c-1", "in_sim"), "community.heartbeat", { communityId: "c-1", hardwareId: "hw-1", status: "in_sim", currentSim: null }],
    ];
    answer = () => ok({ community: { id: "c-1", name: "Acme" } });
    for (const [call, name, input] of cases) {
      sent = [];
      await call();
      expect(sent).toHaveLength(1);
      expect(sent[0].url).toBe(`${WEB_SERVICE_ORIGIN}/api/trpc/${name}`);
      expect(sent[0].method).toBe("POST");
      expect(sent[0].headers).toEqual({ "Content-Type": "application/json" });
      expect(JSON.parse(sent[0].body as string)).toEqual({ json: input });
    }
  });
});

describe("replies", () => {
  it("reads result.data.json", async () => {
    answer = () => ok({ entries: [] });
    await expect(queryProcedure("x.y", {})).resolves.toEqual({ entries: [] });
    await expect(mutateProcedure("x.y", {})).resolves.toEqual({ entries: [] });
  });

  it.each([
    ["a refusal with an empty body", () => new Response("", { status: 503 }), "Request failed: 503"],
    ["a refusal with a text", () => new Response("Invalid invite code", { status: 400 }), "Invalid invite code"],
    ["a body that is not JSON", () => new Response("<html>", { status: 200 }), /JSON/],
    ["a reply without a result", () => new Response("{}", { status: 200 }), "The web service's reply has no result"],
  ])("%s fails the call", async (_, reply, error) => {
    answer = reply;
    await expect(queryProcedure("x.y", {})).rejects.toThrow(error);
    await expect(mutateProcedure("x.y", {})).rejects.toThrow(error);
  });

  it("a network failure reaches the caller as the service being unreachable, the engine's error as its cause", async () => {
    const engine = new TypeError("Failed to fetch");
    answer = () => Promise.reject(engine);
    const failure = await fetchMemberView("c-1").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(WebServiceUnreachable);
    expect((failure as Error).cause).toBe(engine);
  });

  // A service that stalls before its head or after it, or trickles its body: each call ends at
  // its time-out as the service being unreachable, and its request is given up, so the browser
  // closes the connection.
  it.each([
    ["no head at all", () => new Promise<Response>(() => {})],
    ["a head and then nothing", stalledBody],
    [
      "a body that trickles",
      () => {
        let timer: ReturnType<typeof setInterval>;
        const body = new ReadableStream<Uint8Array>({
          start: (c) => void (timer = setInterval(() => c.enqueue(new Uint8Array([32])), 500)),
          cancel: () => clearInterval(timer),
        });
        return new Response(body, { status: 200 });
      },
    ],
  ])("%s ends the call at its time-out", async (_, reply) => {
    vi.useFakeTimers();
    try {
      answer = reply;
      for (const call of [() => queryProcedure("x.y", {}), () => mutateProcedure("x.y", {})]) {
        signals = [];
        const failure = call().catch((e: unknown) => e);
        await vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS - 1);
        expect(signals[0]?.aborted).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        expect(await failure).toBeInstanceOf(WebServiceUnreachable);
        expect(signals[0]?.aborted).toBe(true);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("a join reply without a community fails", async () => {
    answer = () => ok({});
    await expect(joinCommunity("A", "B")).rejects.toThrow("names no community");
  });

  it("a member view is read field by field: missing lists are empty, odd entries dropped", () => {
    expect(() => readMemberView({ onlineMembers: [] })).toThrow("not a member view");
    const view = readMemberView({
      community: { id: 7, name: "Acme", memberCount: 3 },
      onlineMembers: [{ id: "m1", displayName: "<b>Ana</b>", presenceStatus: "in_sim", currentSim: "iRacing" }, "junk", null],
      announcements: [{ id: "a1", title: "Hi", content: "x", isPinned: "yes", createdAt: "2026-12-01T10:00:00Z" }],
    });
    expect(view.community).toEqual({ id: "7", name: "Acme", memberCount: 3 });
    expect(view.onlineMembers).toEqual([{ id: "m1", displayName: "<b>Ana</b>", presenceStatus: "in_sim", currentSim: "iRacing" }]);
    expect(view.activeCompetitions).toEqual([]);
    expect(view.announcements[0].isPinned).toBe(false);
  });

  it("leaderboard entries keep their order; a missing list is empty", async () => {
    answer = () =>
      ok({
        entries: [
          { id: "e1", displayName: "Ana", lapTime: 92.345 },
          { id: "e2", rank: 5, displayName: "Bo" },
        ],
      });
    expect(await fetchLeaderboard("k1")).toEqual([
      { id: "e1", rank: undefined, displayName: "Ana", lapTime: 92.345 },
      { id: "e2", rank: 5, displayName: "Bo", lapTime: undefined },
    ]);
    expect(JSON.parse(new URL(sent[0].url).searchParams.get("input")!)).toEqual({ json: { competitionId: "k1" } });
    answer = () => ok(null);
    expect(await fetchLeaderboard("k1")).toEqual([]);
  });
});
