import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../lib/ipc";
import type { Driver, Incident } from "../store/types";
import { DriverDetail } from "./DriverDetail";

// A store of one driver that applies tag updates as the real one does: without `notes` the
// stored notes stay, an empty text empties them.
let driver: Driver | null;
let incidents: Incident[];
let failUpdate: string | null;
let updates: Record<string, unknown>[];
let releaseUpdate: (() => void) | null;

beforeEach(() => {
  driver = {
    id: "d1",
    name: "Bert Lang",
    simulator: "iRacing",
    tag: "dirty",
    notes: "Brakes late into T1",
    racesTogether: 3,
    incidentCount: 1,
    firstSeen: "2026-11-01T18:00:00.000Z",
    lastSeen: "2026-11-20 18:40:00",
  };
  incidents = [];
  failUpdate = null;
  updates = [];
  releaseUpdate = null;
  setTransport({
    async invoke(cmd, args) {
      const a = args as Record<string, unknown>;
      switch (cmd.replace("plugin:session-store|", "")) {
        case "driver_get":
          return driver && structuredClone(driver);
        case "incident_list_by_driver":
          return incidents;
        case "driver_update_tag": {
          updates.push(a);
          await new Promise<void>((go) => (releaseUpdate = go));
          if (failUpdate) throw failUpdate;
          driver = { ...driver!, tag: a.tag as Driver["tag"], notes: "notes" in a ? (a.notes as string) : driver!.notes };
          return null;
        }
      }
      throw `unknown command ${cmd}`;
    },
    listen() {},
    unlisten() {},
  });
});
afterEach(() => setTransport(null));

const mount = () => {
  const onRefresh = vi.fn();
  const onClose = vi.fn();
  render(<DriverDetail driverId="d1" onClose={onClose} onRefresh={onRefresh} />);
  return { onRefresh, onClose };
};
const tagButton = (label: string) => within(screen.getByRole("group", { name: "Driver Tag" })).getByRole("button", { name: label });
const notesText = () => screen.getByTestId("notes-text").textContent;
/** Lets the pending update answer and waits for the page to settle. */
async function answerUpdate() {
  await waitFor(() => expect(releaseUpdate).not.toBeNull());
  await act(async () => {
    releaseUpdate!();
    releaseUpdate = null;
  });
}

describe("the driver detail", () => {
  it("Cancel drops the typed notes: a later tag change keeps the stored ones", async () => {
    const { onRefresh } = mount();
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    const editor = screen.getByRole("textbox", { name: "Notes" });
    expect(editor).toHaveProperty("value", "Brakes late into T1");
    expect(document.activeElement).toBe(editor);
    fireEvent.change(editor, { target: { value: "typed, then cancelled" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(notesText()).toBe("Brakes late into T1");

    fireEvent.click(tagButton("Clean"));
    await answerUpdate();
    expect(updates).toEqual([{ driverId: "d1", tag: "clean" }]);
    await waitFor(() => expect(tagButton("Clean").getAttribute("aria-pressed")).toBe("true"));
    expect(notesText()).toBe("Brakes late into T1");
    expect(onRefresh).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.getByRole("textbox", { name: "Notes" })).toHaveProperty("value", "Brakes late into T1");
  });

  it("a tag pressed while the editor is open takes its text along", async () => {
    mount();
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Notes" }), { target: { value: "Divebombs" } });
    fireEvent.click(tagButton("Dangerous"));
    await answerUpdate();
    expect(updates).toEqual([{ driverId: "d1", tag: "dangerous", notes: "Divebombs" }]);
  });

  it("a failing tag update clears the pending mark and says so; the list is not reloaded", async () => {
    const { onRefresh } = mount();
    await screen.findByRole("button", { name: "Edit" });
    failUpdate = "Driver not found: d1";
    fireEvent.click(tagButton("Pro"));
    await waitFor(() => expect(tagButton("Pro").getAttribute("aria-busy")).toBe("true"));
    expect(tagButton("Clean")).toHaveProperty("disabled", true);
    await answerUpdate();
    await waitFor(() => expect(tagButton("Pro").getAttribute("aria-busy")).toBe("false"));
    expect(tagButton("Pro")).toHaveProperty("disabled", false);
    expect(screen.getByRole("alert").textContent).toBe("Failed to update driver");
    expect(tagButton("Dirty").getAttribute("aria-pressed")).toBe("true");
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("saving an empty note empties the notes; a failing save keeps the editor and its text", async () => {
    const { onRefresh } = mount();
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Notes" }), { target: { value: "" } });
    failUpdate = "Database error: disk I/O error";
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await answerUpdate();
    await screen.findByRole("alert");
    expect(screen.getByRole("textbox", { name: "Notes" })).toHaveProperty("value", "");

    failUpdate = null;
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await answerUpdate();
    await waitFor(() => expect(notesText()).toBe("No notes yet"));
    expect(updates.at(-1)).toEqual({ driverId: "d1", tag: "dirty", notes: "" });
    expect(screen.getByRole("button", { name: "Add note" })).toBeTruthy();
    expect(onRefresh).toHaveBeenCalledTimes(1);
  });

  it("shows the store's times in the local zone and incidents with only the parts they have", async () => {
    incidents = [
      {
        id: "i1",
        sessionId: "s",
        driverId: "d1",
        severity: "major",
        theirFault: true,
        lapNumber: 4,
        location: "T1",
        description: "Punted me off",
        recordedAt: "2026-11-20 18:40:00",
      },
      {
        id: "i2",
        sessionId: "s",
        driverId: "d1",
        severity: "minor",
        theirFault: false,
        lapNumber: null,
        location: null,
        description: null,
        recordedAt: "2026-11-19T18:00:00.000Z",
      },
    ];
    mount();
    const rows = await screen.findAllByTestId("incident-row");
    expect(screen.getByRole("heading", { name: "Incident History (2)" })).toBeTruthy();
    expect(rows[0].textContent).toContain("Their fault");
    expect(rows[0].textContent).toContain("Lap 4 • T1");
    expect(rows[0].textContent).toContain("Punted me off");
    expect(rows[1].textContent).toBe(
      `Minor${new Date("2026-11-19T18:00:00Z").toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" })}`,
    );
    expect(screen.queryByText(/Invalid Date/)).toBeNull();
  });

  it("says so when the store has no such driver", async () => {
    driver = null;
    const { onClose } = mount();
    expect((await screen.findByRole("alert")).textContent).toBe("Driver not found");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onClose).toHaveBeenCalled();
  });
});
