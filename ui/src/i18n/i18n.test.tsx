import { render, screen } from "@testing-library/react";
import { act } from "react";
import { I18nextProvider, useTranslation } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { checkTranslations } from "./coverage";
import { incomplete } from "./fixtures/incomplete";
import { createTranslations, LANGUAGES, readStoredLanguage } from "./index";
import { MarkupText } from "./MarkupText";
import { RESOURCES } from "./resources";

beforeEach(() => localStorage.clear());

const storeRecord = (text: string) => localStorage.setItem("vantorel-data", text);

describe("key coverage", () => {
  it("every language has English's keys, placeholders and markup", () => {
    expect(checkTranslations(RESOURCES)).toEqual([]);
    expect(Object.keys(RESOURCES)).toEqual(LANGUAGES.map((l) => l.code));
    const count = (tree: Record<string, Record<string, string>>) => Object.values(tree).reduce((n, group) => n + Object.keys(group).length, 0);
    expect(count(RESOURCES.en)).toBe(168);
  });

  it("reports a missing key, a changed placeholder, lost markup, a stray translation and an unknown key", () => {
    expect(checkTranslations(incomplete)).toEqual([
      "de: sidebar.expandSidebar is missing",
      "de: home.session is translated but should read in English",
      "de: settings.driversExplanation has markup </bold><bold> instead of </bold></bold><bold><bold>",
      "de: devices.connectedOf has placeholders connected,gesamt instead of connected,total",
      "de: common.extra is not an English key",
    ]);
  });
});

describe("readStoredLanguage", () => {
  it.each([
    ["nothing stored", null, "en"],
    ["not JSON", "{{", "en"],
    ["no preferences", '{"version":3}', "en"],
    ["an empty language", '{"preferences":{"language":""}}', "en"],
    ["pt in an old record", '{"version":1,"preferences":{"language":"pt"}}', "pt"],
    ["an unknown code", '{"version":3,"preferences":{"language":"xx"}}', "xx"],
  ])("%s gives %s", (_, text, expected) => {
    const logs = vi.spyOn(console, "log");
    const errors = vi.spyOn(console, "error");
    if (text !== null) storeRecord(text);
    expect(readStoredLanguage()).toBe(expected);
    expect(logs).not.toHaveBeenCalled();
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("lookup", () => {
  it("falls back to English, then the default text, then the key", () => {
    const pt = createTranslations("pt");
    expect(pt.t("common.save")).toBe("Salvar");
    expect(pt.t("home.lastLap")).toBe("Last Lap");
    expect(pt.t("devices.wizard.title", "Add Device")).toBe("Add Device");
    expect(pt.t("common.back", "← Back")).toBe("Voltar");
    expect(createTranslations("en").t("community.title", "Communities")).toBe("Community");
    expect(pt.t("nowhere.key")).toBe("nowhere.key");
    expect(createTranslations("xx").t("common.save")).toBe("Save");
  });

  it("fills placeholders without escaping and leaves unpassed ones", () => {
    const t = createTranslations("en").t;
    expect(t("sidebar.connectedCount", { connected: 2, total: 3 })).toBe("2/3 connected");
    expect(t("devices.connectedOf", { connected: 2, total: 3 })).toBe("2 of 3 connected");
    expect(t("settings.appVersion", { version: "1.2.0" })).toBe("Version 1.2.0");
    expect(t("sidebar.inSimNow")).toBe("In {{simulator}} now");
    expect(t("sidebar.inSimNow", { simulator: "A&B <i>" })).toBe("In A&B <i> now");
    expect(t("sidebar.inSimNow", { simulator: undefined })).toBe("In  now");
    for (const { code } of LANGUAGES) {
      expect(
        createTranslations(code).t("devices.wizard.devicesConfigured", {
          count: 2,
          defaultValue: "You have {{count}} device(s) already configured.",
        }),
      ).toBe("You have 2 device(s) already configured.");
    }
  });

  it("starts in the stored language and redraws when it changes", async () => {
    storeRecord('{"version":2,"preferences":{"language":"pt"}}');
    const i18n = createTranslations();
    function Title() {
      const { t } = useTranslation();
      return <h1>{t("settings.title")}</h1>;
    }
    render(
      <I18nextProvider i18n={i18n}>
        <Title />
      </I18nextProvider>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Configurações");
    expect(document.documentElement.lang).toBe("pt");
    await act(() => i18n.changeLanguage("de"));
    expect(screen.getByRole("heading").textContent).toBe("Einstellungen");
    expect(document.documentElement.lang).toBe("de");
    expect(localStorage.getItem("vantorel-data")).toBe('{"version":2,"preferences":{"language":"pt"}}');
  });
});

describe("MarkupText", () => {
  it("makes the known tag bold and nothing else markup", () => {
    const text = createTranslations("de").t("settings.driversExplanation");
    const { container } = render(<MarkupText text={text} />);
    expect([...container.querySelectorAll("strong")].map((b) => b.textContent)).toEqual(["HidHide", "vJoy"]);
    expect(container.textContent).toBe(text.replace(/<\/?bold>/g, ""));
  });

  it.each(['<img src="x" onerror="alert(1)"> <bold>ok</bold>', "<script>alert(1)</script>", "<constructor>x</constructor><bold><i>nested</i></bold>"])(
    "shows %s as text",
    (text) => {
      const { container } = render(<MarkupText text={text} />);
      expect(container.querySelector("img, script, i, constructor")).toBeNull();
      expect(container.textContent).toContain("<");
    },
  );
});
