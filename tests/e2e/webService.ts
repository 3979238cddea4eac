// A local stand-in of the product's web service, for the tests and for running the program by
// hand against it. It speaks every path the front end uses (the procedures, the sign-in page and
// its two requests, the update check), answers CORS for the page's own origins, records every
// request, and can be told per test what to answer.
// Each test starts its own on a free port and points the program at it with
// VANTOREL_WEB_SERVICE_ORIGIN, so tests running side by side never share its state.

import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface ServiceRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  body: string;
  /** A procedure's input, unwrapped from {"json": ...}. */
  input?: unknown;
  /** When the client closed the connection of a stalled answer (Date.now()); unset while it is open. */
  closedAt?: number;
}

/** A reply of a route: a JSON value (wrapped as result.data.json for procedures), or a raw reply. */
export type Answer = unknown | { status: number; body?: string; headers?: Record<string, string> };
export type Handler = (request: ServiceRequest) => Answer | Promise<Answer>;

export interface Member {
  id: string;
  displayName: string;
  presenceStatus: string;
  currentSim?: string | null;
  hardwareId?: string;
}

export interface Community {
  id: string;
  name: string;
  inviteCode: string;
  members: Member[];
  competitions: unknown[];
  announcements: unknown[];
  leaderboards: Record<string, unknown[]>;
}

export interface WebService {
  origin: string;
  requests: ServiceRequest[];
  /** The requests to one path ("/api/trpc/community.join", "/signin"), in order. */
  of(path: string): ServiceRequest[];
  /** Answers a path with `handler` instead of the stand-in's own logic, until replaced. */
  answer(path: string, handler: Handler): void;
  communities: Map<string, Community>;
  /** The version /api/update/latest names, and its download page (none: no url). */
  latest: { version: string; url?: string };
  /** Session tokens the stand-in issued, newest last. */
  sessionTokens: string[];
  user: Record<string, unknown>;
  stop(): Promise<void>;
}

/** An answer that sends its head, then nothing, for as long as the client keeps the connection. */
export const stalled = () => ({ __stalled: true });

const isStalled = (a: unknown) => typeof a === "object" && a !== null && (a as { __stalled?: boolean }).__stalled === true;

/** A raw reply with its status (a refusal, an empty or a malformed body). */
export const raw = (status: number, body = "", headers: Record<string, string> = {}) => ({ __raw: true, status, body, headers });

const isRaw = (a: unknown): a is { status: number; body: string; headers: Record<string, string> } =>
  typeof a === "object" && a !== null && (a as { __raw?: boolean }).__raw === true;

// The page runs on the loopback host's origin (any port) or the desktop window's own scheme.
const PAGE_ORIGIN = /^(http:\/\/(127\.0\.0\.1|localhost)(:\d+)?|vantorel-app:\/\/[a-z.]*)$/;

const token = () => randomBytes(16).toString("hex");

export async function startWebService(port = 0): Promise<WebService> {
  const requests: ServiceRequest[] = [];
  const overrides = new Map<string, Handler>();
  const codes = new Set<string>();
  const communities = new Map<string, Community>();
  let stop = async () => {};
  const service: WebService = {
    origin: "",
    stop: () => stop(),
    requests,
    of: (path) => requests.filter((r) => r.path === path),
    answer: (path, handler) => void overrides.set(path, handler),
    communities,
    latest: { version: "0.0.1" },
    sessionTokens: [],
    user: { id: "user-1", name: "Test Driver", email: "driver@example.org" },
  };

  const community = (id: unknown) => {
    const found = communities.get(String(id));
    if (!found) throw refusal(404, "Community not found");
    return found;
  };

  function memberView(c: Community) {
    return {
      community: { id: c.id, name: c.name, memberCount: c.members.length },
      onlineMembers: c.members
        .filter((m) => m.presenceStatus !== "offline")
        .map(({ id, displayName, presenceStatus, currentSim }) => ({ id, displayName, presenceStatus, currentSim })),
      activeCompetitions: c.competitions,
      announcements: c.announcements,
    };
  }

  const procedures: Record<string, (input: Record<string, unknown>) => unknown> = {
    "community.join": (input) => {
      const c = [...communities.values()].find((x) => x.inviteCode === input.inviteCode);
      if (!c) throw refusal(400, "Invalid invite code");
      if (!c.members.some((m) => m.hardwareId === input.hardwareId))
        c.members.push({ id: token(), displayName: String(input.displayName), presenceStatus: "online", hardwareId: String(input.hardwareId) });
      return { community: { id: c.id, name: c.name } };
    },
    "community.leave": (input) => {
      const c = community(input.communityId);
      c.members = c.members.filter((m) => m.hardwareId !== input.hardwareId);
      return { success: true };
    },
    "community.memberView": (input) => memberView(community(input.communityId)),
    "community.heartbeat": (input) => {
      const member = community(input.communityId).members.find((m) => m.hardwareId === input.hardwareId);
      if (member) member.presenceStatus = String(input.status);
      return { ok: true };
    },
    "community.publicLeaderboard": (input) => {
      for (const c of communities.values()) if (c.leaderboards[String(input.competitionId)]) return { entries: c.leaderboards[String(input.competitionId)] };
      return { entries: [] };
    },
    "community.publicInfo": (input) => ({ inviteCode: community(input.communityId).inviteCode }),
    "promotions.getActive": () => [],
  };

  async function route(request: ServiceRequest): Promise<Answer> {
    const override = overrides.get(request.path);
    if (override) return override(request);
    if (request.path === "/signin") {
      // The browser signs the user in here and is sent on to the callback with a one-time code.
      const returnTo = request.query.get("returnTo");
      if (!returnTo || !returnTo.startsWith("vantorel://")) return raw(400, "returnTo must be a vantorel:// address");
      const code = token();
      codes.add(code);
      const target = `${returnTo}${returnTo.includes("?") ? "&" : "?"}cdToken=${code}`;
      return raw(302, "", { Location: target });
    }
    if (request.path === "/api/auth/cross-domain/exchange" && request.method === "POST") {
      const code = (JSON.parse(request.body || "{}") as { token?: string }).token;
      if (!code || !codes.delete(code)) return raw(401, "Invalid or used code");
      const sessionToken = token();
      service.sessionTokens.push(sessionToken);
      return { user: service.user, sessionToken, expiresAt: new Date(Date.now() + 7 * 86_400_000).toISOString() };
    }
    if (request.path === "/api/auth/get-session") {
      const bearer = String(request.headers.authorization ?? "").replace(/^Bearer /, "");
      if (!service.sessionTokens.includes(bearer)) return raw(401);
      return { user: service.user, session: { token: bearer, expiresAt: new Date(Date.now() + 7 * 86_400_000).toISOString() } };
    }
    if (request.path === "/api/update/latest") return service.latest;
    return raw(404, "Not found");
  }

  const server = createServer(async (req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const request: ServiceRequest = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body: Buffer.concat(chunks).toString("utf8"),
    };
    const origin = req.headers.origin;
    const cors: Record<string, string> =
      origin && PAGE_ORIGIN.test(origin)
        ? { "Access-Control-Allow-Origin": origin, "Access-Control-Allow-Methods": "GET, POST", "Access-Control-Allow-Headers": "Content-Type", Vary: "Origin" }
        : {};
    if (request.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    requests.push(request);

    let answer: Answer;
    const procedure = url.pathname.startsWith("/api/trpc/") ? url.pathname.slice("/api/trpc/".length) : undefined;
    try {
      if (procedure !== undefined) {
        const wrapped = request.method === "GET" ? url.searchParams.get("input") : request.body;
        request.input = wrapped ? (JSON.parse(wrapped) as { json?: unknown }).json : undefined;
        const override = overrides.get(request.path);
        if (override) answer = await override(request);
        else if (procedures[procedure]) answer = { result: { data: { json: procedures[procedure]((request.input ?? {}) as Record<string, unknown>) } } };
        else answer = raw(404, `No procedure ${procedure}`);
        if (override && !isRaw(answer) && !isStalled(answer)) answer = { result: { data: { json: answer } } };
      } else {
        answer = await route(request);
      }
    } catch (error) {
      answer = isRaw(error) ? error : raw(500, String(error));
    }
    if (isStalled(answer)) {
      res.on("close", () => (request.closedAt = Date.now()));
      res.writeHead(200, { ...cors, "Content-Type": "application/json" });
      res.flushHeaders();
      return;
    }
    if (isRaw(answer)) {
      res.writeHead(answer.status, { ...cors, "Content-Type": "text/plain", ...answer.headers }).end(answer.body);
    } else {
      res.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(answer));
    }
  });

  await new Promise<void>((ok) => server.listen(port, "127.0.0.1", ok));
  service.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  stop = () =>
    new Promise<void>((done) => {
      server.closeAllConnections();
      server.close(() => done());
    });
  return service;
}

function refusal(status: number, text: string) {
  return raw(status, text);
}

/** A community the stand-in knows, with members of other machines already in it. */
export function addCommunity(service: WebService, c: Partial<Community> & { id: string; name: string; inviteCode: string }) {
  service.communities.set(c.id, { members: [], competitions: [], announcements: [], leaderboards: {}, ...c });
}

/**
 * A recording `xdg-open` that acts as the user's browser for the sign-in: it follows the sign-in
 * page's redirect to the callback address and starts the program a second time with it, as a
 * browser handing a vantorel:// link to the desktop would. Other addresses are only recorded.
 */
export function browserForSignIn(program: string): { script: string } {
  return {
    script: `case "$1" in
  */signin\\?*)
    link=$(curl -s -o /dev/null -w '%{redirect_url}' "$1") || exit 4
    exec ${JSON.stringify(program)} "$link" ;;
esac
exit 0`,
  };
}
