// The communities joined, in the order of joining, each opening its member view.

import { ChevronRight, Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { JoinedCommunity } from "../communities";

export interface CommunityListProps {
  communities: readonly JoinedCommunity[];
  onOpen: (communityId: string) => void;
  onJoin: () => void;
}

export function CommunityList({ communities, onOpen, onJoin }: CommunityListProps) {
  const { t } = useTranslation();
  return (
    <div className="mx-auto w-full max-w-2xl p-6" data-testid="community-list">
      <div className="flex items-center justify-between gap-4">
        <div>
          <h1 className="text-xl font-semibold text-white">{t("community.title")}</h1>
          <p className="text-sm text-neutral-400">
            {communities.length} {communities.length === 1 ? "community" : "communities"}
          </p>
        </div>
        <button
          type="button"
          onClick={onJoin}
          className="inline-flex items-center gap-2 rounded-lg bg-blue-600 px-3 py-2 text-sm font-medium text-white hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
        >
          <Plus className="h-4 w-4" aria-hidden />
          {t("community.join")}
        </button>
      </div>
      <ul className="mt-4 flex flex-col gap-2">
        {communities.map((c) => (
          <li key={c.communityId}>
            <button
              type="button"
              onClick={() => onOpen(c.communityId)}
              className="flex w-full items-center justify-between gap-3 rounded-lg border border-neutral-800 bg-neutral-900 px-4 py-3 text-left hover:border-neutral-700 hover:bg-neutral-800 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
            >
              <span className="min-w-0">
                <span className="block truncate font-medium text-white">{c.communityName}</span>
                <span className="block truncate text-xs text-neutral-400">{c.displayName}</span>
              </span>
              <ChevronRight className="h-4 w-4 shrink-0 text-neutral-400" aria-hidden />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
