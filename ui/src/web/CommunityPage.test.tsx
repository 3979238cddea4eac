import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { STORAGE_KEYS } from "../lib/storage";
import { ScriptedNative } from "../testing/scriptedNative";
import { CommunityPage } from "./CommunityPage";
import { addCommunity, getActiveCommunityId, getCommunities, setActiveCommunityId } from "./communities";
import { installFakeWebService, stalledBody, type FakeWebService } from "./fakeWebService";
import { CALL_TIMEOUT_MS, type MemberView } from "./client";

let service: FakeWebService;

const joined = (n: number) => ({ communityId: `c${n}`, communityName: `Community ${n}`, displayName: `Me ${n}` });

function memberView(id: string, change: Partial<MemberView> = {}): MemberView {
  return {
    community: { id, name: `Name of ${id}`, memberCount: 12 },
    onlineMembers: [
      { id: "m1", displayName: "Ana", presenceStatus: "in_sim", currentSim: "iRacing" },
      { id: "m2", displayName: "Bo", presenceStatus: "online" },
      { id: "m3", displayName: "Cy", presenceStatus: "idle" },
      { id: "m4", displayName: "Di", presenceStatus: "away" },
      { id: "m5", displayName: "Ed", presenceStatus: "in_sim" },
    ],
    activeCompetitions: [{ id: "k1", title: "Spa Sprint", status: "active", entryCount: 4, endsAt: "2026-12-31T12:00:00Z", prizeDescription: "A wheel" }],
    announcements: [{ id: "a1", title: "Welcome", isPinned: true, content: "<b>bold?</b>", createdAt: "2026-12-01T10:00:00Z" }],
    ...change,
  };
}

// Lets every reply already answered run to its end (no wall-clock wait: one turn of the loop).
const drain = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));

// The page has loaded what it asked for: no spinner is left.
const settle = () => waitFor(() => expect(screen.queryByRole("status")).toBeNull());

beforeEach(() => {
  localStorage.clear();
  createTranslations("en");
  setTransport(new ScriptedNative({ get_machine_id: () => "hw-1" }));
  service = installFakeWebService({
    "community.memberView": (input: { communityId: string }) => memberView(input.communityId),
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  setTransport(null);
});

describe("opening", () => {
  it("with nothing joined it shows the join view, without a back link", async () => {
    render(<CommunityPage />);
    await settle();
    expect(screen.getByRole("heading", { name: "Join a Community" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    expect(service.requests).toHaveLength(0);
  });

  it("with two joined and the second active it opens the second; with none active it lists both", async () => {
    [joined(1), joined(2)].forEach(addCommunity);
    const first = render(<CommunityPage />);
    await settle();
    expect(screen.getByRole("heading", { name: "Name of c2" })).toBeTruthy();
    expect(service.of("community.memberView").map((r) => r.input)).toEqual([{ communityId: "c2", hardwareId: "hw-1" }]);
    first.unmount();

    setActiveCommunityId("");
    render(<CommunityPage />);
    await settle();
    const list = screen.getByTestId("community-list");
    expect(list.textContent).toContain("2 communities");
    expect(
      within(list)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Community 1Me 1", "Community 2Me 2"]);
  });

  it("a member view that cannot be loaded keeps the community in the list", async () => {
    addCommunity(joined(1));
    service.route("community.memberView", () => new Response("", { status: 500 }));
    render(<CommunityPage />);
    await settle();
    expect(screen.getByTestId("community-list").textContent).toContain("1 community");
    expect(getCommunities()).toEqual([joined(1)]);
  });

  // The service sends its head and then nothing: the page does not stay loading for good.
  it("a member view that never comes ends at its time-out and keeps the community in the list", async () => {
    vi.useFakeTimers();
    try {
      addCommunity(joined(1));
      service.route("community.memberView", stalledBody);
      render(<CommunityPage />);
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(screen.getByRole("status")).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS));
      expect(screen.queryByRole("status")).toBeNull();
      expect(screen.getByTestId("community-list").textContent).toContain("1 community");
    } finally {
      vi.useRealTimers();
    }
  });

  it("joins a partner's public community once, under a generated name", async () => {
    service.route("community.publicInfo", () => ({ inviteCode: "PUBLIC-1" }));
    service.route("community.join", () => ({ community: { id: "pub", name: "Public" } }));
    const page = render(<CommunityPage publicCommunityId="pub" publicCommunityName="Public" />);
    await settle();
    const [join] = service.of("community.join");
    expect(join.input).toMatchObject({ inviteCode: "PUBLIC-1", hardwareId: "hw-1" });
    expect((join.input as { displayName: string }).displayName).toMatch(/^User-[0-9A-Z]{4}$/);
    expect(screen.getByRole("heading", { name: "Name of pub" })).toBeTruthy();
    page.unmount();

    render(<CommunityPage publicCommunityId="pub" publicCommunityName="Public" />);
    await settle();
    expect(service.of("community.join")).toHaveLength(1);
  });
});

describe("joining and leaving", () => {
  it("sends the trimmed name and the code in capitals, stores it and opens it", async () => {
    service.route("community.join", () => ({ community: { id: "c9", name: "Acme" } }));
    render(<CommunityPage />);
    await settle();
    const button = screen.getByRole("button", { name: "Join Community" });
    expect(button).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByPlaceholderText("Your display name"), { target: { value: "  Ana " } });
    fireEvent.change(screen.getByPlaceholderText("INVITE-CODE"), { target: { value: "abc-12x" } });
    expect(screen.getByPlaceholderText<HTMLInputElement>("INVITE-CODE").value).toBe("ABC-12X");
    fireEvent.click(button);
    expect(await screen.findByRole("heading", { name: "Name of c9" })).toBeTruthy();
    expect(service.of("community.join")[0].input).toEqual({ inviteCode: "ABC-12X", hardwareId: "hw-1", displayName: "Ana" });
    expect(getCommunities()).toEqual([{ communityId: "c9", communityName: "Acme", displayName: "Ana" }]);
    expect(getActiveCommunityId()).toBe("c9");
    expect(screen.getByRole("heading", { name: "Name of c9" })).toBeTruthy();
  });

  it.each([
    ["the service's refusal text", () => new Response("Invite code expired", { status: 400 }), "Invite code expired"],
    ["its own text when the failure has none", () => Promise.reject(new Error("")), "Failed to join community"],
    ["its own text, not the engine's, when the service cannot be reached", () => Promise.reject(new TypeError("Load failed")), "Failed to join community"],
  ])("a refused join shows %s and keeps the inputs", async (_, reply, text) => {
    service.route("community.join", reply);
    render(<CommunityPage />);
    await settle();
    fireEvent.change(screen.getByPlaceholderText("Your display name"), { target: { value: "Ana" } });
    fireEvent.change(screen.getByPlaceholderText("INVITE-CODE"), { target: { value: "OLD" } });
    fireEvent.click(screen.getByRole("button", { name: "Join Community" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.getByPlaceholderText<HTMLInputElement>("INVITE-CODE").value).toBe("OLD");
    expect(getCommunities()).toEqual([]);
  });

  it("a join the service stalls on ends at its time-out with the page's own text", async () => {
    vi.useFakeTimers();
    try {
      service.route("community.join", stalledBody);
      render(<CommunityPage />);
      await act(() => vi.advanceTimersByTimeAsync(0));
      fireEvent.change(screen.getByPlaceholderText("Your display name"), { target: { value: "Ana" } });
      fireEvent.change(screen.getByPlaceholderText("INVITE-CODE"), { target: { value: "SLOW" } });
      fireEvent.click(screen.getByRole("button", { name: "Join Community" }));
      await act(() => vi.advanceTimersByTimeAsync(CALL_TIMEOUT_MS));
      expect(screen.getByRole("alert").textContent).toBe("Failed to join community");
      expect(screen.getByRole("button", { name: "Join Community" })).toHaveProperty("disabled", false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a join answered after the page went still stores the community, and opens nothing", async () => {
    let answerJoin: (reply: unknown) => void = () => {};
    service.route("community.join", () => new Promise((done) => (answerJoin = done)));
    const page = render(<CommunityPage />);
    await settle();
    fireEvent.change(screen.getByPlaceholderText("Your display name"), { target: { value: "Ana" } });
    fireEvent.change(screen.getByPlaceholderText("INVITE-CODE"), { target: { value: "LATE" } });
    fireEvent.click(screen.getByRole("button", { name: "Join Community" }));
    await waitFor(() => expect(service.of("community.join")).toHaveLength(1));
    page.unmount();
    answerJoin({ community: { id: "c7", name: "Late" } });
    await waitFor(() => expect(getCommunities()).toEqual([{ communityId: "c7", communityName: "Late", displayName: "Ana" }]));
    await drain();
    expect(service.of("community.memberView")).toHaveLength(0);
  });

  it("leaving the only community shows the join view and leaves no active community", async () => {
    addCommunity(joined(1));
    service.route("community.leave", () => null);
    render(<CommunityPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Leave" }));
    expect(await screen.findByRole("heading", { name: "Join a Community" })).toBeTruthy();
    expect(service.of("community.leave")[0].input).toEqual({ communityId: "c1", hardwareId: "hw-1" });
    expect(localStorage.getItem(STORAGE_KEYS.activeCommunity)).toBe("");
  });

  it("a failed leave keeps the community joined and shown", async () => {
    addCommunity(joined(1));
    service.route("community.leave", () => new Response("", { status: 503 }));
    render(<CommunityPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Leave" }));
    await waitFor(() => expect(service.of("community.leave")).toHaveLength(1));
    await drain();
    expect(screen.getByRole("heading", { name: "Name of c1" })).toBeTruthy();
    expect(getCommunities()).toEqual([joined(1)]);
  });
});

describe("the member view", () => {
  it("shows presence, tabs with counts, and the service's texts as text", async () => {
    addCommunity(joined(1));
    render(<CommunityPage />);
    await settle();
    expect(screen.getByText("12 Members · 5 online")).toBeTruthy();
    const rows = within(screen.getByTestId("community-members")).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual(["AnaiRacing", "BoOnline", "CyIdle", "DiOffline", "EdIn Sim"]);
    expect(rows.map((r) => r.querySelector("span")!.className.match(/bg-\w+-500/)![0])).toEqual([
      "bg-blue-500",
      "bg-green-500",
      "bg-amber-500",
      "bg-neutral-500",
      "bg-blue-500",
    ]);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Members5", "Competitions1", "Announcements1"]);

    fireEvent.click(screen.getByRole("tab", { name: /Announcements/ }));
    expect(screen.getByText("PINNED")).toBeTruthy();
    expect(screen.getByText("<b>bold?</b>")).toBeTruthy();
    expect(document.querySelector("b")).toBeNull();
  });

  it("the tabs are one tab stop: arrows, Home and End choose a tab; each names a panel that is there", async () => {
    addCommunity(joined(1));
    render(<CommunityPage />);
    await settle();
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    for (const tab of tabs) expect(document.getElementById(tab.getAttribute("aria-controls")!)?.getAttribute("role")).toBe("tabpanel");
    const selected = () => screen.getAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")!.textContent;
    tabs[0].focus();
    for (const [key, shown] of [
      ["ArrowRight", "Competitions1"],
      ["ArrowRight", "Announcements1"],
      ["ArrowRight", "Members5"],
      ["ArrowLeft", "Announcements1"],
      ["Home", "Members5"],
      ["End", "Announcements1"],
    ]) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([selected(), document.activeElement?.textContent]).toEqual([shown, shown]);
    }
    expect(screen.getByRole("tabpanel").getAttribute("aria-labelledby")).toBe(screen.getByRole("tab", { selected: true }).id);
    expect(screen.getByText("PINNED")).toBeTruthy();
  });

  it("without competitions enabled the tab is absent", async () => {
    addCommunity(joined(1));
    render(<CommunityPage competitionEnabled={false} />);
    await settle();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Members5", "Announcements1"]);
  });

  it("empty lists say so", async () => {
    addCommunity(joined(1));
    service.route("community.memberView", () => memberView("c1", { onlineMembers: [], activeCompetitions: [], announcements: [] }));
    render(<CommunityPage />);
    await settle();
    expect(screen.getByText("No members online right now")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Competitions" }));
    expect(screen.getByText("No active competitions")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Announcements" }));
    expect(screen.getByText("No announcements yet")).toBeTruthy();
  });

  it("a competition opens its leaderboard: ranks in list order, a missing or zero time as a dash", async () => {
    addCommunity(joined(1));
    service.route("community.publicLeaderboard", () => ({
      entries: [
        { id: "e1", displayName: "Ana", lapTime: 92.345 },
        { id: "e2", displayName: "Bo", lapTime: 0 },
        { id: "e3", displayName: "Cy" },
        { id: "e4", rank: 9, displayName: "Di", lapTime: 95.2 },
      ],
    }));
    render(<CommunityPage />);
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: /Competitions/ }));
    const card = screen.getByRole("button", { name: /Spa Sprint/ });
    expect(card.textContent).toContain("4 entries");
    expect(card.textContent).toContain("🏆 A wheel");
    fireEvent.click(card);
    expect(await screen.findByRole("heading", { name: "Spa Sprint" })).toBeTruthy();
    const rows = screen.getAllByRole("listitem").map((r) => r.textContent);
    expect(rows).toEqual(["1Ana1:32.345", "2Bo—", "3Cy—", "9Di1:35.200"]);
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    expect(screen.getByRole("tab", { name: /Competitions/ }).getAttribute("aria-selected")).toBe("true");
  });
});
