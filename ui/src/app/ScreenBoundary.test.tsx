import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { STORAGE_KEYS } from "../lib/storage";
import type { ResetRelease } from "../settings/factoryReset";
import { installScriptedNative } from "../testing/scriptedNative";
import { ScreenBoundary } from "./ScreenBoundary";

function Broken(): never {
  throw new TypeError("Cannot read properties of null (reading 'profileId')");
}

function release(over: Partial<ResetRelease> = {}) {
  const held = { savedDevices: [], hidDevices: [], connectedDevicePaths: [] };
  return {
    devices: { holdConnections: vi.fn(async () => held), resumeConnections: vi.fn(), disconnectSavedDevice: vi.fn(async () => {}) },
    signOut: vi.fn(async () => {}),
    reload: vi.fn(),
    ...over,
  } satisfies ResetRelease;
}

const drawBroken = (value: ResetRelease, language = "en") =>
  render(
    <I18nextProvider i18n={createTranslations(language)}>
      <ScreenBoundary release={value}>
        <Broken />
      </ScreenBoundary>
    </I18nextProvider>,
  );

beforeEach(() => {
  localStorage.clear();
  installScriptedNative();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("a screen that throws while drawing", () => {
  it("shows what failed, takes the focus, and the factory reset releases, clears and reloads", async () => {
    localStorage.setItem(STORAGE_KEYS.data, '{"version":3,"devices":[null]}');
    const r = release();
    drawBroken(r);
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Something went wrong" }));
    screen.getByText("TypeError: Cannot read properties of null (reading 'profileId')");
    fireEvent.click(screen.getByRole("button", { name: "Factory Reset" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Factory Reset" }));
    await waitFor(() => expect(r.reload).toHaveBeenCalled());
    expect(r.devices.holdConnections).toHaveBeenCalledTimes(1);
    expect(r.signOut).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(STORAGE_KEYS.data)).toBeNull();
  });

  it("keeps every record and says why when the reset stops", async () => {
    localStorage.setItem(STORAGE_KEYS.data, '{"version":3}');
    const r = release({ signOut: vi.fn(async () => Promise.reject("the keyring is locked")) });
    drawBroken(r, "de");
    screen.getByRole("heading", { name: "Etwas ist schiefgelaufen" });
    fireEvent.click(screen.getByRole("button", { name: "Auf Werkseinstellungen zurücksetzen" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Auf Werkseinstellungen zurücksetzen" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not sign out: the keyring is locked. Nothing was reset.");
    expect(r.devices.resumeConnections).toHaveBeenCalled();
    expect(localStorage.getItem(STORAGE_KEYS.data)).toBe('{"version":3}');
  });
});
