// The web service's remote procedures. A query is a GET with its input in the address, a
// mutation a POST with its input as the body; both go through the page's own fetch and wrap
// the input as {"json": input}. Calls that identify the machine send `hardwareId`, never the
// user's session token.

import { KIB, readBoundedJson, readBoundedText } from "../lib/boundedBody";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { getMachineId } from "../lib/machineId";
import { isRecord } from "../lib/storedRecords";

/** What a reply may hold: a short reply, and the lists of a community. */
export const REPLY_LIMITS = { short: 16 * KIB, list: 512 * KIB } as const;
// A refusal's text becomes the error's message; a longer one is not a message.
const REFUSAL_LIMIT = 4 * KIB;

// Replies are another program's data: each field is read as the type the page draws.
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const optionalText = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const id = (v: unknown) => (typeof v === "string" || typeof v === "number" ? String(v) : "");
const objects = (v: unknown) => (Array.isArray(v) ? v.filter(isRecord) : []);

export function procedureUrl(name: string, origin = WEB_SERVICE_ORIGIN): string {
  return `${origin}/api/trpc/${name}`;
}

/** The address of a query: its one parameter "input" holds the percent-encoded {"json": input}. */
export function queryUrl(name: string, input: unknown, origin = WEB_SERVICE_ORIGIN): string {
  return `${procedureUrl(name, origin)}?input=${encodeURIComponent(JSON.stringify({ json: input }))}`;
}

/**
 * The service could not be reached (no network, a refused or dropped connection). The engine's
 * own text for it ("Load failed" in WebKit, "Failed to fetch" in Chromium) says nothing to a
 * user, so a screen shows its own failure text for this error.
 */
export class WebServiceUnreachable extends Error {
  constructor(cause: unknown) {
    super("The web service cannot be reached", { cause });
    this.name = "WebServiceUnreachable";
  }
}

async function send(url: string, init?: RequestInit): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (error) {
    throw new WebServiceUnreachable(error);
  }
}

async function readReply<T>(response: Response, limit: number): Promise<T> {
  if (!response.ok) {
    const refusal = await readBoundedText(response, REFUSAL_LIMIT).catch(() => "");
    throw new Error(refusal !== "" ? refusal : `Request failed: ${response.status}`);
  }
  const body = (await readBoundedJson(response, limit)) as { result?: { data?: { json?: unknown } } } | null;
  const data = body?.result?.data;
  if (data === null || typeof data !== "object" || !("json" in data))
    throw new Error("The web service's reply has no result");
  return data.json as T;
}

/** A query; its reply's body may be at most `limit` bytes. */
export async function queryProcedure<T>(name: string, input: unknown, limit: number = REPLY_LIMITS.short): Promise<T> {
  return readReply<T>(await send(queryUrl(name, input)), limit);
}

/** A mutation; its reply's body may be at most `limit` bytes. */
export async function mutateProcedure<T>(name: string, input: unknown, limit: number = REPLY_LIMITS.short): Promise<T> {
  const response = await send(procedureUrl(name), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ json: input }),
  });
  return readReply<T>(response, limit);
}

// ---- the community's procedures -----------------------------------------------------------------

export type PresenceStatus = "in_sim" | "online" | "idle" | (string & {});

export interface MemberView {
  community: { id: string; name: string; memberCount: number };
  onlineMembers: { id: string; displayName: string; presenceStatus: PresenceStatus; currentSim?: string | null }[];
  activeCompetitions: {
    id: string;
    title: string;
    status: string;
    description?: string | null;
    entryCount: number;
    endsAt: string;
    prizeDescription?: string | null;
  }[];
  announcements: { id: string; title: string; isPinned: boolean; content: string; createdAt: string }[];
}

export interface LeaderboardEntry {
  id: string;
  rank?: number | null;
  displayName: string;
  lapTime?: number | null;
}

export interface JoinReply {
  community: { id: string; name: string };
}

export async function joinCommunity(inviteCode: string, displayName: string): Promise<JoinReply> {
  const hardwareId = await getMachineId();
  const reply = await mutateProcedure<unknown>("community.join", { inviteCode, hardwareId, displayName });
  if (!isRecord(reply) || !isRecord(reply.community) || id(reply.community.id) === "")
    throw new Error("The web service's reply names no community");
  return { community: { id: id(reply.community.id), name: text(reply.community.name) } };
}

/** The web call only; the page then drops the community from the stored list. */
export async function leaveCommunityCall(communityId: string): Promise<void> {
  const hardwareId = await getMachineId();
  await mutateProcedure<unknown>("community.leave", { communityId, hardwareId });
}

export async function fetchMemberView(communityId: string): Promise<MemberView> {
  const hardwareId = await getMachineId();
  return readMemberView(await queryProcedure<unknown>("community.memberView", { communityId, hardwareId }, REPLY_LIMITS.list));
}

/**
 * The member view in the form the page draws: a reply without its community fails; lists that
 * are missing count as empty, entries that are not objects are dropped, and texts are texts.
 */
export function readMemberView(reply: unknown): MemberView {
  if (!isRecord(reply) || !isRecord(reply.community) || id(reply.community.id) === "")
    throw new Error("The web service's reply is not a member view");
  const c = reply.community;
  return {
    community: { id: id(c.id), name: text(c.name), memberCount: count(c.memberCount) },
    onlineMembers: objects(reply.onlineMembers).map((m) => ({
      id: id(m.id),
      displayName: text(m.displayName),
      presenceStatus: text(m.presenceStatus),
      currentSim: optionalText(m.currentSim),
    })),
    activeCompetitions: objects(reply.activeCompetitions).map((k) => ({
      id: id(k.id),
      title: text(k.title),
      status: text(k.status),
      description: optionalText(k.description),
      entryCount: count(k.entryCount),
      endsAt: text(k.endsAt),
      prizeDescription: optionalText(k.prizeDescription),
    })),
    announcements: objects(reply.announcements).map((a) => ({
      id: id(a.id),
      title: text(a.title),
      isPinned: a.isPinned === true,
      content: text(a.content),
      createdAt: text(a.createdAt),
    })),
  };
}

export async function sendHeartbeat(communityId: string, status: "in_sim" | "online"): Promise<void> {
  const hardwareId = await getMachineId();
  await mutateProcedure<unknown>("community.heartbeat", { communityId, hardwareId, status, currentSim: null });
}

export async function fetchLeaderboard(competitionId: string): Promise<LeaderboardEntry[]> {
  const reply = await queryProcedure<unknown>("community.publicLeaderboard", { competitionId }, REPLY_LIMITS.list);
  return objects(isRecord(reply) ? reply.entries : undefined).map((e) => ({
    id: id(e.id),
    rank: typeof e.rank === "number" && Number.isFinite(e.rank) ? e.rank : undefined,
    displayName: text(e.displayName),
    lapTime: typeof e.lapTime === "number" && Number.isFinite(e.lapTime) ? e.lapTime : undefined,
  }));
}

export async function fetchPublicInfo(communityId: string): Promise<{ inviteCode: string }> {
  const reply = await queryProcedure<unknown>("community.publicInfo", { communityId });
  if (!isRecord(reply) || typeof reply.inviteCode !== "string" || reply.inviteCode === "")
    throw new Error("The web service's reply has no invite code");
  return { inviteCode: reply.inviteCode };
}
