// The check that every language holds English's keys with the same placeholders and markup.

import { UNTRANSLATED, type ResourceTree } from "./resources";

const PLACEHOLDER = /\{\{\s*([^}]*?)\s*\}\}/g;
const MARKUP = /<\/?[a-zA-Z][^>]*>/g;

const sorted = (values: Iterable<string>) => [...values].sort();
const placeholders = (text: string) => sorted(new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1])));
const markup = (text: string) => sorted(text.match(MARKUP) ?? []);
const same = (a: string[], b: string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function untranslated(group: string, key: string): boolean {
  const rule = UNTRANSLATED[group];
  return rule === "all" || (Array.isArray(rule) && rule.includes(key));
}

/** One line per fault; an empty list when every language is complete. */
export function checkTranslations(resources: Record<string, ResourceTree>, reference = "en"): string[] {
  const english = resources[reference];
  const problems: string[] = [];
  for (const [code, tree] of Object.entries(resources)) {
    if (code === reference) continue;
    for (const [group, texts] of Object.entries(english)) {
      for (const [key, text] of Object.entries(texts)) {
        const name = `${code}: ${group}.${key}`;
        const translated = tree[group]?.[key];
        if (untranslated(group, key)) {
          if (translated !== undefined) problems.push(`${name} is translated but should read in English`);
          continue;
        }
        if (typeof translated !== "string" || translated.trim() === "") {
          problems.push(`${name} is missing`);
          continue;
        }
        if (!same(placeholders(text), placeholders(translated)))
          problems.push(`${name} has placeholders ${placeholders(translated).join(",")} instead of ${placeholders(text).join(",")}`);
        if (!same(markup(text), markup(translated))) problems.push(`${name} has markup ${markup(translated).join("")} instead of ${markup(text).join("")}`);
      }
    }
    for (const [group, texts] of Object.entries(tree)) {
      for (const key of Object.keys(texts ?? {})) {
        if (english[group]?.[key] === undefined) problems.push(`${code}: ${group}.${key} is not an English key`);
      }
    }
  }
  return problems;
}
