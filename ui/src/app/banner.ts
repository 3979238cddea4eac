// The promotion banner's choice and its dismissal list. Everything the web service sends is
// untrusted: the banner draws its texts as text, and follows its link only when it is http(s).

import { KIB } from "../lib/boundedBody";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { STORAGE_KEYS } from "../lib/storage";

export interface PromotionBanner {
  id: string;
  title?: string;
  description: string;
  bannerStyle: string;
  ctaUrl?: string;
  ctaText?: string;
}

/** A few banners' texts: a longer reply is not read. */
export const PROMOTIONS_REPLY_LIMIT = 64 * KIB;

/** The dismissed list never holds more than this many ids, oldest dropped first. */
export const DISMISSED_LIMIT = 50;

export function readDismissedBanners(): string[] {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage.getItem(STORAGE_KEYS.dismissedBanners) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function dismissBanner(id: string): void {
  const stored = readDismissedBanners();
  if (stored.includes(id)) return;
  const next = [...stored.slice(-(DISMISSED_LIMIT - 1)), id];
  try {
    globalThis.localStorage.setItem(STORAGE_KEYS.dismissedBanners, JSON.stringify(next));
  } catch {
    // A full or refused storage only means the banner may show again next time.
  }
}

/** The procedure call's address: GET with input = {"json": {"hardwareId": ...}}. */
export function promotionsUrl(hardwareId: string, origin: string = WEB_SERVICE_ORIGIN): string {
  const input = encodeURIComponent(JSON.stringify({ json: { hardwareId } }));
  return `${origin}/api/trpc/promotions.getActive?input=${input}`;
}

const isText = (value: unknown): value is string => typeof value === "string";
const optionalText = (value: unknown) => value === undefined || value === null || isText(value);

// An entry is taken only with the fields the banner draws, each of the right kind.
function readBanner(value: unknown): PromotionBanner | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (!isText(v.id) || !isText(v.description) || !isText(v.bannerStyle) || v.bannerStyle === "") return null;
  if (!optionalText(v.title) || !optionalText(v.ctaUrl) || !optionalText(v.ctaText)) return null;
  return {
    id: v.id,
    description: v.description,
    bannerStyle: v.bannerStyle,
    ...(isText(v.title) && v.title !== "" ? { title: v.title } : {}),
    ...(isText(v.ctaUrl) && v.ctaUrl !== "" ? { ctaUrl: v.ctaUrl } : {}),
    ...(isText(v.ctaText) && v.ctaText !== "" ? { ctaText: v.ctaText } : {}),
  };
}

/** The banners of the reply's result.data.json in the service's order; throws on another shape. */
export function readPromotions(reply: unknown): PromotionBanner[] {
  const list = (reply as { result?: { data?: { json?: unknown } } } | null)?.result?.data?.json;
  if (!Array.isArray(list)) throw new TypeError("promotions reply without result.data.json list");
  return list.map(readBanner).filter((b): b is PromotionBanner => b !== null);
}

/** The first banner not dismissed, read from storage now. */
export const pickBanner = (banners: readonly PromotionBanner[], dismissed: readonly string[] = readDismissedBanners()) =>
  banners.find((b) => !dismissed.includes(b.id)) ?? null;

/** Only web addresses leave the window, in the system browser; anything else is not followed. */
export function isWebUrl(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" || parsed.protocol === "http:";
  } catch {
    return false;
  }
}
