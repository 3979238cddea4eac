// The community page: join communities by invite code, pick one of those joined, see who is
// online, its competitions with their leaderboards and its announcements, and leave it. Its
// views live in community/, each in a file of its own; this file chooses the one shown.

import { useTranslation } from "react-i18next";
import { Spinner } from "../components";
import { CommunityList } from "./community/CommunityList";
import { JoinView } from "./community/JoinView";
import { MemberDetail } from "./community/MemberDetail";
import { useCommunityPage } from "./community/useCommunityPage";

export { randomDisplayName } from "./community/useCommunityPage";

export interface CommunityPageProps {
  competitionEnabled?: boolean;
  publicCommunityId?: string;
  publicCommunityName?: string;
}

export function CommunityPage({ competitionEnabled = true, publicCommunityId, publicCommunityName }: CommunityPageProps) {
  const { t } = useTranslation();
  const page = useCommunityPage(publicCommunityId, publicCommunityName);

  if (page.loading) {
    return (
      <div className="flex h-full min-h-[50vh] items-center justify-center" aria-busy="true">
        <Spinner size="lg" label={t("common.loading")} />
      </div>
    );
  }
  if (page.view === "join") {
    return <JoinView canGoBack={page.communities.length > 0} onBack={page.goBack} joining={page.joining} error={page.joinError} onJoin={page.join} />;
  }
  if (page.view === "list") {
    return <CommunityList communities={page.communities} onOpen={(id) => void page.openCommunity(id)} onJoin={page.showJoin} />;
  }
  const { memberView } = page;
  if (!memberView) return null;
  return (
    <MemberDetail
      memberView={memberView}
      competitionEnabled={competitionEnabled}
      canGoBack={page.communities.length > 1}
      onBack={page.goBack}
      onLeave={() => page.leave(memberView.community.id)}
    />
  );
}
