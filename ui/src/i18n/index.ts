// The translation service: English, the fallback of every key, always at hand; each other
// language loaded, from a script of its own, when it is chosen or the stored preference names it.
// The language is read from storage before the first screen is drawn.

import i18n, { type BackendModule, type ReadCallback } from "i18next";
import { initReactI18next } from "react-i18next";
import { STORAGE_KEYS } from "../lib/storage";
import { en } from "./locales/en";
import type { ResourceTree } from "./resources";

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

// Each language but English in a chunk of its own; a module exports its texts under its code.
const LOADERS = import.meta.glob<Record<string, ResourceTree>>(["./locales/*.ts", "!./locales/en.ts"]);
const loaded = new Map<string, ResourceTree>([["en", en]]);
const loading = new Map<string, Promise<ResourceTree | null>>();

/**
 * Loads a language's texts once; null for a code that names no language (it reads in English).
 * A load that failed is tried again by the next call.
 */
export function loadLanguage(code: string): Promise<ResourceTree | null> {
  const have = loaded.get(code);
  if (have) return Promise.resolve(have);
  const load = LOADERS[`./locales/${code}.ts`];
  if (!load) return Promise.resolve(null);
  let pending = loading.get(code);
  if (!pending) {
    pending = load()
      .then((module) => {
        const tree = module[code];
        loaded.set(code, tree);
        return tree;
      })
      .finally(() => loading.delete(code));
    loading.set(code, pending);
  }
  return pending;
}

// i18next asks for a language it does not hold when it is to switch to it, and switches once it
// is there.
const languageChunks: BackendModule = {
  type: "backend",
  callbackApi: true,
  init() {},
  read(language: string, _namespace: string, callback: ReadCallback) {
    loadLanguage(language).then(
      (tree) => callback(null, tree ?? {}),
      (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
    );
  },
};

/** A translation service in `language`, with every language loaded so far already in it. */
export function createTranslations(language = readStoredLanguage()) {
  const instance = i18n.createInstance();
  instance
    .use(initReactI18next)
    .use(languageChunks)
    .init({
      resources: Object.fromEntries([...loaded].map(([code, tree]) => [code, { translation: tree }])),
      partialBundledLanguages: true,
      lng: language,
      fallbackLng: "en",
      // React escapes what it draws; the one text shown as markup goes through MarkupText.
      interpolation: { escapeValue: false },
      initAsync: false,
    });
  // The document says which language it reads in: a screen reader speaks it so, and the window's
  // own notices (drawn when the page cannot be) follow it.
  const declare = (code: string) => {
    if (typeof document !== "undefined") document.documentElement.lang = code;
  };
  declare(instance.language);
  instance.on("languageChanged", declare);
  return instance;
}
