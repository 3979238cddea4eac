import { de } from "./locales/de";
import { en } from "./locales/en";
import { es } from "./locales/es";
import { fr } from "./locales/fr";
import { id } from "./locales/id";
import { it } from "./locales/it";
import { ja } from "./locales/ja";
import { nl } from "./locales/nl";
import { pt } from "./locales/pt";

/** A language's texts: groups, each a flat map from key to text. */
export type ResourceTree = Record<string, Record<string, string>>;

export const RESOURCES: Record<string, ResourceTree> = { en, pt, es, fr, de, it, nl, ja, id };

/** The keys that every language but English leaves out, so that they read in English. */
export const UNTRANSLATED: Readonly<Record<string, readonly string[] | "all">> = {
  sidebar: ["waitingForSim", "simUnavailable", "inSimNow"],
  home: "all",
  auth: ["signIn", "signInForMore"],
};
