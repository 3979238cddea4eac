// The community's procedures and the form of each reply, declared once: a reply's schema gives
// its type and reads it. Replies are another program's data, so each field is read as the type
// the page draws: a text that is a number is written out, a field of another kind reads as
// empty, a missing list as none, and a list's entries that are not objects are dropped. Only the
// fields that name the reply's subject (the community joined, the community viewed, the invite
// code) fail the call when they are missing.

import * as z from "zod/mini";
import { getMachineId } from "../lib/machineId";
import { mutateProcedure, queryProcedure, REPLY_LIMITS } from "./procedures";

export { CALL_TIMEOUT_MS, mutateProcedure, procedureUrl, queryProcedure, queryUrl, REPLY_LIMITS, sendHeartbeat, WebServiceUnreachable } from "./procedures";

const text = z.catch(z.union([z.string(), z.pipe(z.number(), z.transform(String))]), "");
const name = z.pipe(text, z.string().check(z.minLength(1)));
const optionalText = z.catch(z.optional(z.string().check(z.minLength(1))), undefined);
const count = z.catch(z.number(), 0);
const optionalNumber = z.catch(z.optional(z.number()), undefined);

/** The entries of a list that read as `entry`; anything but a list is an empty one. */
const listOf = <T>(entry: z.ZodMiniType<T>) =>
  z.pipe(
    z.catch(z.array(z.unknown()), []),
    z.transform((list) =>
      list.flatMap((value) => {
        const read = entry.safeParse(value);
        return read.success ? [read.data] : [];
      }),
    ),
  );

export type PresenceStatus = "in_sim" | "online" | "idle" | (string & {});

const memberView = z.object({
  community: z.object({ id: name, name: text, memberCount: count }),
  onlineMembers: listOf(z.object({ id: text, displayName: text, presenceStatus: text, currentSim: optionalText })),
  activeCompetitions: listOf(
    z.object({
      id: text,
      title: text,
      status: text,
      description: optionalText,
      entryCount: count,
      endsAt: text,
      prizeDescription: optionalText,
    }),
  ),
  announcements: listOf(z.object({ id: text, title: text, isPinned: z.catch(z.boolean(), false), content: text, createdAt: text })),
});

export type MemberView = z.infer<typeof memberView>;

const leaderboardEntry = z.object({ id: text, rank: optionalNumber, displayName: text, lapTime: optionalNumber });
const leaderboard = z.catch(z.object({ entries: listOf(leaderboardEntry) }), { entries: [] });

export type LeaderboardEntry = z.infer<typeof leaderboardEntry>;

const joinReply = z.object({ community: z.object({ id: name, name: text }) });

export type JoinReply = z.infer<typeof joinReply>;

const publicInfo = z.object({ inviteCode: z.string().check(z.minLength(1)) });

export async function joinCommunity(inviteCode: string, displayName: string): Promise<JoinReply> {
  const hardwareId = await getMachineId();
  const reply = joinReply.safeParse(await mutateProcedure<unknown>("community.join", { inviteCode, hardwareId, displayName }));
  if (!reply.success) throw new Error("The web service's reply names no community");
  return reply.data;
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

/** The member view in the form the page draws; a reply without its community fails. */
export function readMemberView(reply: unknown): MemberView {
  const view = memberView.safeParse(reply);
  if (!view.success) throw new Error("The web service's reply is not a member view");
  return view.data;
}

export async function fetchLeaderboard(competitionId: string): Promise<LeaderboardEntry[]> {
  const reply = await queryProcedure<unknown>("community.publicLeaderboard", { competitionId }, REPLY_LIMITS.list);
  return leaderboard.parse(reply).entries;
}

export async function fetchPublicInfo(communityId: string): Promise<{ inviteCode: string }> {
  const reply = publicInfo.safeParse(await queryProcedure<unknown>("community.publicInfo", { communityId }));
  if (!reply.success) throw new Error("The web service's reply has no invite code");
  return reply.data;
}
