// The communities this machine joined, kept in web storage in the order of joining, one of them
// active. An older single-community record is moved into the list on first read.

import { STORAGE_KEYS, type PartnerConfig } from "../lib/storage";

/**
 * Communities are offered, and the presence heartbeat sent, without a partner configuration or
 * when it enables them: a partner configuration without the field turns them off.
 */
export const communitiesEnabled = (config: PartnerConfig | undefined) => config === undefined || config.communityEnabled === true;

export interface JoinedCommunity {
  communityId: string;
  communityName: string;
  displayName: string;
}

// The community page draws the names as text: an entry whose names are of another kind is not one.
function isJoined(value: unknown): value is JoinedCommunity {
  if (typeof value !== "object" || value === null) return false;
  const { communityId, communityName, displayName } = value as Record<string, unknown>;
  return typeof communityId === "string" && typeof communityName === "string" && typeof displayName === "string";
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function store(list: JoinedCommunity[]) {
  localStorage.setItem(STORAGE_KEYS.communities, JSON.stringify(list));
}

export function getCommunities(): JoinedCommunity[] {
  const stored = localStorage.getItem(STORAGE_KEYS.communities);
  if (stored === null) {
    const legacy = parse(localStorage.getItem(STORAGE_KEYS.legacyCommunity));
    if (!isJoined(legacy)) return [];
    const list = [legacy];
    store(list);
    setActiveCommunityId(legacy.communityId);
    localStorage.removeItem(STORAGE_KEYS.legacyCommunity);
    return list;
  }
  const value = parse(stored);
  if (Array.isArray(value)) return value.filter(isJoined);
  if (isJoined(value)) {
    store([value]);
    return [value];
  }
  return [];
}

export function getActiveCommunityId(): string | undefined {
  const id = localStorage.getItem(STORAGE_KEYS.activeCommunity);
  return id ? id : undefined;
}

export function setActiveCommunityId(id: string) {
  localStorage.setItem(STORAGE_KEYS.activeCommunity, id);
}

/** Appends the entry unless its community is stored already; either way it becomes active. */
export function addCommunity(entry: JoinedCommunity) {
  const list = getCommunities();
  if (!list.some((c) => c.communityId === entry.communityId)) store([...list, entry]);
  setActiveCommunityId(entry.communityId);
}

export function removeCommunity(communityId: string) {
  const list = getCommunities().filter((c) => c.communityId !== communityId);
  store(list);
  if (getActiveCommunityId() === communityId) setActiveCommunityId(list[0]?.communityId ?? "");
}

export function getActiveCommunity(): JoinedCommunity | undefined {
  const list = getCommunities();
  const active = getActiveCommunityId();
  return list.find((c) => c.communityId === active) ?? list[0];
}
