// The web service's promotion strip above the page. Its texts are drawn as text, never as markup,
// and its link opens in the system browser, only for an http(s) address.

import { CircleCheck, ExternalLink, Info, Megaphone, TriangleAlert, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { IconButton } from "../components/IconButton";
import { readBoundedJson } from "../lib/boundedBody";
import { getMachineId } from "../lib/machineId";
import { openUrl } from "../lib/platform";
import { dismissBanner, isWebUrl, pickBanner, PROMOTIONS_REPLY_LIMIT, promotionsUrl, readPromotions, type PromotionBanner } from "./banner";

const STYLES = {
  promo: { strip: "border-purple-500/30 bg-purple-500/10 text-purple-200", icon: "text-purple-400", Icon: Megaphone },
  warning: { strip: "border-amber-500/30 bg-amber-500/10 text-amber-200", icon: "text-amber-400", Icon: TriangleAlert },
  success: { strip: "border-green-500/30 bg-green-500/10 text-green-200", icon: "text-green-400", Icon: CircleCheck },
  info: { strip: "border-blue-500/30 bg-blue-500/10 text-blue-200", icon: "text-blue-400", Icon: Info },
} as const;

const styleOf = (bannerStyle: string) =>
  bannerStyle === "promo" || bannerStyle === "warning" || bannerStyle === "success" ? STYLES[bannerStyle] : STYLES.info;

export function PartnerBanner() {
  const { t } = useTranslation();
  const [banner, setBanner] = useState<PromotionBanner | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const hardwareId = await getMachineId();
        const response = await fetch(promotionsUrl(hardwareId));
        if (!response.ok) return;
        const banners = readPromotions(await readBoundedJson(response, PROMOTIONS_REPLY_LIMIT));
        // The list is read after the request, so a dismissal stored meanwhile holds.
        if (live) setBanner(pickBanner(banners));
      } catch (error) {
        console.warn("[PartnerBanner] Failed to fetch:", error);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  if (!banner) return null;
  const style = styleOf(banner.bannerStyle);
  const link = banner.ctaUrl && isWebUrl(banner.ctaUrl) ? banner.ctaUrl : null;

  return (
    <div data-testid="partner-banner" data-style={banner.bannerStyle} className={`flex items-center gap-3 border-b px-4 py-2.5 text-sm ${style.strip}`}>
      <style.Icon className={`h-4 w-4 shrink-0 ${style.icon}`} aria-hidden />
      <p className="min-w-0 flex-1">
        {banner.title && <span className="font-semibold">{banner.title}: </span>}
        <span>{banner.description}</span>
        {link && (
          <a
            href={link}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(event) => {
              // The page never leaves its window: the system browser opens the address.
              event.preventDefault();
              openUrl(link).catch((error) => console.warn("[PartnerBanner] Failed to open link:", error));
            }}
            className="ml-2 inline-flex items-center gap-1 font-medium underline underline-offset-2 hover:no-underline"
          >
            {banner.ctaText ?? t("common.learnMore")}
            <ExternalLink className="h-3.5 w-3.5" aria-hidden />
          </a>
        )}
      </p>
      <IconButton
        label={t("common.close")}
        icon={<X className="h-4 w-4" />}
        tooltip="left"
        onClick={() => {
          dismissBanner(banner.id);
          setBanner(null);
        }}
      />
    </div>
  );
}
