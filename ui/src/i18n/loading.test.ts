import { describe, expect, it, vi } from "vitest";

// A fresh copy of the service, which holds English alone, as the page does at its start.
async function freshService() {
  vi.resetModules();
  return import("./index");
}

describe("languages loaded when chosen", () => {
  it("a language not loaded yet reads in English until the switch to it has loaded its texts", async () => {
    const { createTranslations } = await freshService();
    const i18n = createTranslations("en");
    expect(i18n.hasResourceBundle("de", "translation")).toBe(false);
    const switching = i18n.changeLanguage("de");
    expect(i18n.t("common.save")).toBe("Save");
    await switching;
    expect(i18n.language).toBe("de");
    expect(i18n.t("common.save")).toBe("Speichern");
    // A service made afterwards has it from the start.
    expect(createTranslations("de").t("common.save")).toBe("Speichern");
    expect(createTranslations("fr").hasResourceBundle("ja", "translation")).toBe(false);
  });

  it("loads a language once however often it is asked for; a code that names none reads in English", async () => {
    const { createTranslations, loadLanguage } = await freshService();
    const [first, second] = await Promise.all([loadLanguage("ja"), loadLanguage("ja")]);
    expect(first).not.toBeNull();
    expect(second).toBe(first);
    expect(await loadLanguage("xx")).toBeNull();
    const i18n = createTranslations("xx");
    await i18n.changeLanguage("xx");
    expect(i18n.t("common.save")).toBe("Save");
  });
});
