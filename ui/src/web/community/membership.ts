// Joining and leaving a community on the web service, and keeping the list of those joined in
// step: a community goes into storage once the service took the join, and out of it once the
// service took the leave.

import { fetchPublicInfo, joinCommunity, leaveCommunityCall, type JoinReply } from "../client";
import { addCommunity, removeCommunity } from "../communities";

/** Leaves on the web service, then forgets the community here. */
export async function leaveCommunity(communityId: string) {
  await leaveCommunityCall(communityId);
  removeCommunity(communityId);
}

/** Joins by an invite code under `displayName`, and keeps the community joined (made active). */
export async function joinByInviteCode(inviteCode: string, displayName: string): Promise<JoinReply> {
  const reply = await joinCommunity(inviteCode, displayName);
  addCommunity({ communityId: reply.community.id, communityName: reply.community.name, displayName });
  return reply;
}

/** Joins a partner's public community by its invite code; none when any step fails. */
export async function joinPublicCommunity(communityId: string, displayName: string): Promise<JoinReply | undefined> {
  try {
    const { inviteCode } = await fetchPublicInfo(communityId);
    return await joinByInviteCode(inviteCode, displayName);
  } catch {
    return undefined;
  }
}
