import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS } from "../lib/storage";
import { addCommunity, getActiveCommunity, getActiveCommunityId, getCommunities, removeCommunity } from "./communities";

const c = (n: number) => ({ communityId: `c${n}`, communityName: `Community ${n}`, displayName: `Me ${n}` });
const stored = () => JSON.parse(localStorage.getItem(STORAGE_KEYS.communities)!);

beforeEach(() => localStorage.clear());

describe("joined communities", () => {
  it("moves the older single record into the list and makes it active", () => {
    localStorage.setItem(STORAGE_KEYS.legacyCommunity, JSON.stringify(c(1)));
    expect(getCommunities()).toEqual([c(1)]);
    expect(stored()).toEqual([c(1)]);
    expect(getActiveCommunityId()).toBe("c1");
    expect(localStorage.getItem(STORAGE_KEYS.legacyCommunity)).toBeNull();
  });

  it("reads one object as a one-entry list and stores it back as a list", () => {
    localStorage.setItem(STORAGE_KEYS.communities, JSON.stringify(c(1)));
    expect(getCommunities()).toEqual([c(1)]);
    expect(stored()).toEqual([c(1)]);
  });

  it.each([["not json"], ["42"], ['{"name":"x"}'], ["null"]])("anything else (%s) is an empty list", (text) => {
    localStorage.setItem(STORAGE_KEYS.communities, text);
    expect(getCommunities()).toEqual([]);
  });

  it("drops entries whose names are not texts and keeps the rest", () => {
    localStorage.setItem(STORAGE_KEYS.communities, JSON.stringify([null, { ...c(1), communityName: { x: 1 } }, c(2), { ...c(3), displayName: 5 }]));
    expect(getCommunities()).toEqual([c(2)]);
  });

  it("joining again does not duplicate but makes it active", () => {
    addCommunity(c(1));
    addCommunity(c(2));
    addCommunity({ ...c(1), displayName: "other" });
    expect(getCommunities()).toEqual([c(1), c(2)]);
    expect(getActiveCommunityId()).toBe("c1");
  });

  it("leaving the active one of three makes the first remaining active; leaving the last leaves none", () => {
    [c(1), c(2), c(3)].forEach(addCommunity);
    removeCommunity("c3");
    expect(getActiveCommunityId()).toBe("c1");
    removeCommunity("c2");
    expect(getActiveCommunity()).toEqual(c(1));
    removeCommunity("c1");
    expect(getCommunities()).toEqual([]);
    expect(localStorage.getItem(STORAGE_KEYS.activeCommunity)).toBe("");
    expect(getActiveCommunity()).toBeUndefined();
  });

  it("the active community falls back to the first stored", () => {
    [c(1), c(2)].forEach(addCommunity);
    localStorage.setItem(STORAGE_KEYS.activeCommunity, "gone");
    expect(getActiveCommunity()).toEqual(c(1));
  });
});
