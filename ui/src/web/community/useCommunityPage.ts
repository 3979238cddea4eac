// Which of its views the community page shows, and the web calls that move it from one to the
// next: opening a community's member view, joining and leaving. Each call's outcome moves the
// view only while the page is there (a page that went meanwhile is not drawn again); what a call
// changed in storage stays either way.

import { useMutation } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { queries } from "../../lib/queries";
import { fetchMemberView, type MemberView } from "../client";
import { getActiveCommunityId, getCommunities, setActiveCommunityId, type JoinedCommunity } from "../communities";
import { joinByInviteCode, joinPublicCommunity, leaveCommunity } from "./membership";

export type CommunityView = "list" | "join" | "detail";

/** "User-" and four random digits or upper-case letters. */
export function randomDisplayName(): string {
  let code = "";
  while (code.length < 4) code += Math.random().toString(36).slice(2).toUpperCase();
  return `User-${code.slice(0, 4)}`;
}

const join = ({ inviteCode, displayName }: { inviteCode: string; displayName: string }) => joinByInviteCode(inviteCode, displayName);

const ignore = () => {};

export function useCommunityPage(publicCommunityId?: string, publicCommunityName?: string) {
  const [starting, setStarting] = useState(true);
  const [view, setView] = useState<CommunityView>("list");
  const [communities, setCommunities] = useState<JoinedCommunity[]>([]);
  const opening = useMutation({ mutationFn: fetchMemberView }, queries);
  const joining = useMutation({ mutationFn: join }, queries);
  const leaving = useMutation({ mutationFn: leaveCommunity }, queries);

  const { mutateAsync: fetchView, reset: closeView } = opening;
  const openCommunity = useCallback(
    (communityId: string) =>
      fetchView(communityId, {
        onSuccess: () => {
          setActiveCommunityId(communityId);
          setView("detail");
        },
        // The membership stays stored: a failed request does not tell a lost connection from a
        // community the service no longer knows. The list shows it, to try again.
        onError: () => setCommunities(getCommunities()),
      }).then(ignore, ignore),
    [fetchView],
  );

  useEffect(() => {
    let cancelled = false;
    void (async () => {
      let list = getCommunities();
      if (publicCommunityId && publicCommunityName && !list.some((c) => c.communityId === publicCommunityId)) {
        await joinPublicCommunity(publicCommunityId, randomDisplayName());
        list = getCommunities();
      }
      if (cancelled) return;
      setCommunities(list);
      const active = getActiveCommunityId();
      if (list.length === 1) void openCommunity(list[0].communityId);
      else if (list.length > 1 && list.some((c) => c.communityId === active)) void openCommunity(active!);
      else if (list.length === 0) setView("join");
      setStarting(false);
    })();
    return () => {
      cancelled = true;
    };
  }, [publicCommunityId, publicCommunityName, openCommunity]);

  /** Back from a community or the join view: to the list, or to joining when none is left. */
  const goBack = () => {
    closeView();
    const list = getCommunities();
    setCommunities(list);
    setView(list.length > 0 ? "list" : "join");
  };

  return {
    loading: starting || opening.isPending,
    view,
    communities,
    /** The member view of the community open in the detail. */
    memberView: (opening.data ?? null) as MemberView | null,
    openCommunity,
    goBack,
    showJoin: () => setView("join"),
    joining: joining.isPending,
    joinError: joining.error,
    join: (inviteCode: string, displayName: string) =>
      joining.mutate(
        { inviteCode, displayName },
        {
          onSuccess: (reply) => {
            setCommunities(getCommunities());
            void openCommunity(reply.community.id);
          },
        },
      ),
    /** Leaves on the web service; still joined and still shown when that fails. */
    leave: (communityId: string) => leaving.mutate(communityId, { onSuccess: goBack }),
  };
}
