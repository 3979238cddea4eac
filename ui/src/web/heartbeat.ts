// The presence heartbeat the App root runs: the active community hears every minute whether
// this machine is online or driving in a simulator.

import { useEffect } from "react";
import type { PartnerConfig } from "../lib/storage";
import { sendHeartbeat } from "./procedures";
import { communitiesEnabled, getActiveCommunity } from "./communities";

export const HEARTBEAT_INTERVAL_MS = 60_000;

/**
 * Sends at once and then every minute. A change of `isInSim` or of the partner configuration
 * starts it afresh, so a new status is sent at once; the community is chosen at each start.
 */
export function useCommunityHeartbeat(partnerConfig: PartnerConfig | undefined, isInSim: boolean) {
  useEffect(() => {
    if (!communitiesEnabled(partnerConfig)) return;
    const community = getActiveCommunity();
    if (!community) return;
    const status = isInSim ? "in_sim" : "online";
    const beat = () => void sendHeartbeat(community.communityId, status).catch(() => {});
    beat();
    const timer = setInterval(beat, HEARTBEAT_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [partnerConfig, isInSim]);
}
