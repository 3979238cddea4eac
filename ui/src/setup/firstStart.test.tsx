import { act, fireEvent, render, screen } from "@testing-library/react";
import { useTranslation } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { defaultPreferences, getPreferences, type Preferences } from "../lib/storage";
import { installScriptedNative, rejectWith, type ScriptedNative, refusal } from "../testing/scriptedNative";
import { LanguageScreen } from "./LanguageScreen";
import { WelcomeWizard } from "./WelcomeWizard";

let native: ScriptedNative;
let i18n: ReturnType<typeof createTranslations>;
beforeEach(() => {
  localStorage.clear();
  i18n = createTranslations("en");
  native = installScriptedNative();
});
afterEach(() => setTransport(null));

const storePreferences = (preferences: Partial<Preferences>) =>
  localStorage.setItem("vantorel-data", JSON.stringify({ version: 3, preferences: { ...defaultPreferences, ...preferences }, devices: [], profiles: [] }));
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.getAttribute("lang"));

function Probe() {
  const { t } = useTranslation();
  return <p data-testid="probe">{t("wizard.welcome")}</p>;
}

describe("LanguageScreen", () => {
  it.each([
    ["nothing stored", null, "en"],
    ["a stored language", "ja", "ja"],
  ])("starts on %s", (_, stored, expected) => {
    if (stored) storePreferences({ language: stored });
    render(<LanguageScreen onComplete={vi.fn()} />);
    expect(pressed()).toEqual([expected]);
  });

  it("switches the language at once, stores nothing until Continue, then stores the choice", () => {
    const onComplete = vi.fn();
    render(
      <>
        <LanguageScreen onComplete={onComplete} />
        <Probe />
      </>,
    );
    fireEvent.click(button(/Deutsch/));
    expect(pressed()).toEqual(["de"]);
    expect(i18n.language).toBe("de");
    expect(screen.getByTestId("probe").textContent).toBe("Willkommen bei Vantorel");
    // The screen's own texts stay English whatever is chosen.
    expect(screen.getByRole("heading", { name: "Choose your language" })).toBeTruthy();
    expect(localStorage.getItem("vantorel-data")).toBeNull();
    expect(onComplete).not.toHaveBeenCalled();

    fireEvent.click(button(/Français/));
    fireEvent.click(button("Continue"));
    expect(getPreferences()).toMatchObject({ language: "fr", languageChosen: true, firstRunComplete: false });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  // One stop of the Tab key, the chosen language; the arrow keys, Home and End move among the
  // languages, and Enter or Space chooses the one reached.
  it("is one Tab stop whose arrow keys, Home and End move among the languages", () => {
    storePreferences({ language: "fr" });
    render(<LanguageScreen onComplete={vi.fn()} />);
    const stops = () => screen.getAllByRole("button").filter((b) => b.closest("[role=group]") && b.tabIndex === 0);
    expect(stops().map((b) => b.getAttribute("lang"))).toEqual(["fr"]);
    const focused = () => document.activeElement?.getAttribute("lang");
    stops()[0].focus();
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press("ArrowRight");
    expect(focused()).toBe("de");
    press("ArrowLeft");
    press("ArrowLeft");
    expect(focused()).toBe("es");
    press("End");
    expect(focused()).toBe("id");
    press("ArrowRight");
    expect(focused()).toBe("id");
    press("Home");
    expect(focused()).toBe("en");
    expect(stops().map((b) => b.getAttribute("lang"))).toEqual(["en"]);
    expect(pressed()).toEqual(["fr"]);
    fireEvent.click(document.activeElement!);
    expect(pressed()).toEqual(["en"]);
  });

  it("lists the nine languages in table order with their own and English names", () => {
    render(<LanguageScreen onComplete={vi.fn()} />);
    const names = screen.getAllByRole("button", { pressed: false }).map((b) => b.textContent);
    expect(names[0]).toBe("🇧🇷PortuguêsPortuguese");
    expect(names.at(-1)).toBe("🇮🇩Bahasa IndonesiaIndonesian");
    expect(names).toHaveLength(8);
  });
});

describe("WelcomeWizard", () => {
  const checkbox = (name: string) => screen.getByRole("checkbox", { name });
  const summary = (key: string) => screen.getByTestId(`summary-${key}`).querySelector("dd")!.textContent;
  const show = (onComplete = vi.fn()) => {
    render(<WelcomeWizard partnerConfig={null} onComplete={onComplete} />);
    return onComplete;
  };

  it("toggles are independent tick boxes; a press anywhere on a row flips it", () => {
    show();
    expect(
      [checkbox("Launch at Windows startup"), checkbox("Start minimized to tray"), checkbox("Minimize to tray when closed")].map(
        (c) => (c as HTMLInputElement).checked,
      ),
    ).toEqual([true, true, true]);
    fireEvent.click(screen.getByText("Window stays hidden - click tray icon to open"));
    expect((checkbox("Start minimized to tray") as HTMLInputElement).checked).toBe(false);
    expect((checkbox("Launch at Windows startup") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(checkbox("Start minimized to tray"));
    expect((checkbox("Start minimized to tray") as HTMLInputElement).checked).toBe(true);
  });

  it.each([
    ["all on", [], ["Enabled", "Enabled", "Enabled"]],
    ["launch off: start minimised shows disabled", ["Launch at Windows startup"], ["Disabled", "Disabled", "Enabled"]],
    ["tray off", ["Minimize to tray when closed"], ["Enabled", "Enabled", "Disabled"]],
  ])("summary with %s", (_, off, expected) => {
    show();
    off.forEach((name) => fireEvent.click(checkbox(name)));
    fireEvent.click(button("Continue"));
    expect([summary("launchOnStartup"), summary("startMinimized"), summary("minimizeToTray")]).toEqual(expected);
  });

  it("Back keeps the toggles, and Continue shows the same summary", () => {
    show();
    fireEvent.click(checkbox("Minimize to tray when closed"));
    fireEvent.click(button("Continue"));
    fireEvent.click(button("Back"));
    expect((checkbox("Minimize to tray when closed") as HTMLInputElement).checked).toBe(false);
    fireEvent.click(button("Continue"));
    expect(summary("minimizeToTray")).toBe("Disabled");
  });

  // The entry starts the program minimised only when that was chosen, and closing follows the
  // tray choice from now on.
  it.each([
    ["launch and start minimised on", [], ["plugin:autostart|enable", { args: ["--minimized"] }]],
    ["start minimised off", ["Start minimized to tray"], ["plugin:autostart|enable", { args: [] }]],
    ["launch off", ["Launch at Windows startup"], ["plugin:autostart|disable", {}]],
    ["tray off", ["Minimize to tray when closed"], ["plugin:autostart|enable", { args: ["--minimized"] }]],
  ] as const)("Let's Go with %s applies it, stores the toggles as set and completes", async (_, unticked, [command, args]) => {
    const off: readonly string[] = unticked;
    const onComplete = show();
    off.forEach((name) => fireEvent.click(checkbox(name)));
    fireEvent.click(button("Continue"));
    const autostart = native.hold(command);
    native.answer("set_close_to_tray", () => null);
    fireEvent.click(button("Let's Go!"));
    const applying = button("Applying...") as HTMLButtonElement;
    expect(applying.disabled).toBe(true);
    expect(onComplete).not.toHaveBeenCalled();
    await act(async () => autostart.release());
    const trayOff = off.includes("Minimize to tray when closed");
    expect(native.args).toEqual([
      [command, args],
      ["set_close_to_tray", { enabled: !trayOff }],
    ]);
    // Start minimised is stored as its own toggle, whatever the launch toggle says.
    expect(getPreferences()).toMatchObject({
      launchOnStartup: !off.includes("Launch at Windows startup"),
      startMinimized: !off.includes("Start minimized to tray"),
      minimizeToTray: !trayOff,
      firstRunComplete: true,
    });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("a failing autostart still ends the wizard, storing only that the first run is complete", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    native.answer("plugin:autostart|enable", rejectWith("cannot write the autostart entry"));
    const onComplete = show();
    fireEvent.click(button("Continue"));
    await act(async () => fireEvent.click(button("Let's Go!")));
    expect(errors).toHaveBeenCalledWith("Failed to apply startup settings:", refusal("cannot write the autostart entry"));
    expect(getPreferences()).toMatchObject({ launchOnStartup: false, startMinimized: false, minimizeToTray: false, firstRunComplete: true });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it.each([0, 1])("Skip on step %i touches no autostart entry and keeps the start-up preferences", (step) => {
    storePreferences({ languageChosen: true, language: "de" });
    createTranslations("de");
    const onComplete = show();
    if (step === 1) fireEvent.click(button("Weiter"));
    fireEvent.click(button("Überspringen und Standardwerte verwenden"));
    expect(native.calls).toEqual([]);
    expect(getPreferences()).toMatchObject({ launchOnStartup: false, startMinimized: false, minimizeToTray: false, firstRunComplete: true, language: "de" });
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("shows the partner's logo when one is configured", () => {
    render(<WelcomeWizard partnerConfig={{ partnerLogoUrl: "https://partner.example/logo.png" }} onComplete={vi.fn()} />);
    expect(document.querySelector("img")!.getAttribute("src")).toBe("https://partner.example/logo.png");
  });
});
