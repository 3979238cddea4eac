// The translation service: nine resources, English as the fallback of every key, the language
// read from storage before the first screen is drawn.

import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { STORAGE_KEYS } from "../lib/storage";
import { RESOURCES } from "./resources";

export { LANGUAGES, type Language } from "./languages";

/** The stored language, read straight from storage (no migration, no log); "en" otherwise. */
export function readStoredLanguage(): string {
  try {
    const text = globalThis.localStorage.getItem(STORAGE_KEYS.data);
    if (!text) return "en";
    const language = (JSON.parse(text) as { preferences?: { language?: unknown } } | null)?.preferences?.language;
    return typeof language === "string" && language !== "" ? language : "en";
  } catch {
    return "en";
  }
}

export function createTranslations(language = readStoredLanguage()) {
  const instance = i18n.createInstance();
  instance.use(initReactI18next).init({
    resources: Object.fromEntries(Object.entries(RESOURCES).map(([code, tree]) => [code, { translation: tree }])),
    lng: language,
    fallbackLng: "en",
    // React escapes what it draws; the one text shown as markup goes through MarkupText.
    interpolation: { escapeValue: false },
    initAsync: false,
  });
  return instance;
}
