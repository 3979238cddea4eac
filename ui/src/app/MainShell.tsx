// The layout after the start screens: the sidebar and a page column with the tagged-driver
// alerts, the promotion banner, the current page and the sign-in bar. It holds no device logic:
// every device change goes to the root's operations.

import { Clock, Monitor, Settings, Users } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useFocusAfterChange } from "../components/focus";
import { useTranslation } from "react-i18next";
import { DeviceListPage } from "../devices/DeviceListPage";
import { countConnectedDevices, findHidDevice, isDeviceConnected } from "../devices/matching";
import { getMachineId } from "../lib/machineId";
import type { SettingsEdit } from "../lib/settings";
import { defaultSettings, type DeviceSettings, type PartnerConfig, type SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";
import { communitiesEnabled } from "../web/communities";
import type { TesterMode } from "../tester/useTesterMode";
import { PartnerBanner } from "./PartnerBanner";
import { AddDeviceDialog, CommunityPage, DebugPanel, DeviceDetailPage, DriversPage, PerformancePage, SessionHistoryPage, SettingsPage } from "./screens";
import type { LiveSimStatus, RecordingStatus, TaggedDriverAlert } from "../sim/types";
import { Sidebar, type NavItem, type Page } from "./Sidebar";
import { SignInPrompt } from "./SignInPrompt";
import { TaggedAlerts } from "./TaggedAlerts";
import { useAppVersion } from "./useAppVersion";

export interface MainShellProps {
  hidDevices: DeviceInfo[];
  savedDevices: SavedDevice[];
  connectedDevicePaths: string[];
  settings: Record<string, DeviceSettings>;
  liveSimStatus: LiveSimStatus;
  recording?: RecordingStatus;
  /** The session being recorded now, which the session pages leave alone. */
  activeSessionId?: string | null;
  taggedEncounterAlerts: TaggedDriverAlert[];
  orgName?: string;
  partnerConfig?: PartnerConfig;
  showLoginPrompt: boolean;
  tester: TesterMode;
  onConnectDevice: (saved: SavedDevice, hid: DeviceInfo) => void;
  onDisconnectDevice: (saved: SavedDevice) => void;
  onSaveDevice: (saved: SavedDevice) => void;
  onRemoveDevice: (saved: SavedDevice) => void;
  onUpdateSettings: (id: string, edit: SettingsEdit) => void;
  onShowDriverSetup: () => void;
  onLogin?: () => void;
  onDismissTaggedEncounterAlert: (id: string) => void;
}

/** The entry marked in the sidebar: Devices for a device's page; none for pages reached from the sessions. */
export function sidebarPage(page: Page): Page {
  return page === "device" ? "home" : page;
}

const PAGES: readonly Page[] = ["home", "device", "sessions", "settings", "performance", "drivers", "community"];
const isPage = (id: string): id is Page => (PAGES as readonly string[]).includes(id);

// Below this width an expanded sidebar leaves the page column narrower than its pages (at the
// window's least width, 480 px, it would have 224 px): the sidebar is then a rail of icons. The
// user can still expand it; crossing the width again sets it as it fits.
const NARROW_WINDOW = "(max-width: 639px)";

function narrowQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(NARROW_WINDOW) : null;
}

function useNarrowWindow(): boolean {
  return useSyncExternalStore(
    (changed) => {
      const query = narrowQuery();
      query?.addEventListener("change", changed);
      return () => query?.removeEventListener("change", changed);
    },
    () => narrowQuery()?.matches ?? false,
  );
}

export function MainShell(props: MainShellProps) {
  const { hidDevices, savedDevices, connectedDevicePaths, settings, partnerConfig, tester } = props;
  const { t } = useTranslation();
  const [page, setPage] = useState<Page>("home");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const narrow = useNarrowWindow();
  const [collapsed, setCollapsed] = useState(narrow);
  useEffect(() => setCollapsed(narrow), [narrow]);
  const [adding, setAdding] = useState(false);
  // undefined while asked for, null when it could not be had.
  const [machineId, setMachineId] = useState<string | null | undefined>(undefined);
  const version = useAppVersion();
  const main = useRef<HTMLElement>(null);
  // Opening a device, going back, or leaving tester mode from the debug panel removes the control
  // that was pressed: the keyboard goes on from the new page's heading.
  useFocusAfterChange(`${page}:${selectedId}:${tester.testerMode}`, main);

  useEffect(() => {
    if (!tester.testerMode) return;
    let live = true;
    setMachineId(undefined);
    getMachineId()
      .then((id) => live && setMachineId(typeof id === "string" && id !== "" ? id : null))
      .catch(() => live && setMachineId(null));
    return () => {
      live = false;
    };
  }, [tester.testerMode]);

  const navItems: NavItem[] = [
    { id: "home", label: t("sidebar.devices"), icon: <Monitor className="h-5 w-5" /> },
    { id: "sessions", label: t("sidebar.sessions"), icon: <Clock className="h-5 w-5" /> },
    ...(communitiesEnabled(partnerConfig) ? [{ id: "community" as const, label: t("sidebar.community"), icon: <Users className="h-5 w-5" /> }] : []),
    { id: "settings", label: t("sidebar.settings"), icon: <Settings className="h-5 w-5" /> },
  ];

  const navigate = (id: string) => {
    if (!isPage(id)) return;
    if (id === "home") setSelectedId(null);
    setPage(id);
  };
  const selectDevice = (saved: SavedDevice) => {
    setSelectedId(saved.id);
    setPage("device");
  };
  const backToList = () => {
    setSelectedId(null);
    setPage("home");
  };

  const selected = page === "device" && selectedId !== null ? savedDevices.find((d) => d.id === selectedId) : undefined;

  const renderPage = () => {
    switch (page) {
      case "home":
        return (
          <DeviceListPage
            savedDevices={savedDevices}
            hidDevices={hidDevices}
            connectedDevicePaths={connectedDevicePaths}
            onDeviceSelect={selectDevice}
            onDeviceConnect={props.onConnectDevice}
            onDeviceDisconnect={props.onDisconnectDevice}
            onDeviceRemove={props.onRemoveDevice}
            onAddDevice={() => setAdding(true)}
          />
        );
      case "device": {
        // A selection that names no saved device shows no detail page.
        if (!selected) return null;
        const hid = findHidDevice(selected, hidDevices, savedDevices);
        return (
          <DeviceDetailPage
            key={selected.id}
            device={selected}
            hidDevice={hid}
            isConnected={isDeviceConnected(selected, hidDevices, connectedDevicePaths, savedDevices)}
            settings={settings[selected.id] ?? defaultSettings}
            onSettingsChange={(edit) => props.onUpdateSettings(selected.id, edit)}
            onConnect={() => {
              if (hid) props.onConnectDevice(selected, hid);
            }}
            onDisconnect={() => props.onDisconnectDevice(selected)}
            onBack={backToList}
          />
        );
      }
      case "sessions":
        return <SessionHistoryPage onNavigate={navigate} activeSessionId={props.activeSessionId} />;
      case "settings":
        return <SettingsPage onShowDriverSetup={props.onShowDriverSetup} />;
      case "performance":
        return <PerformancePage />;
      case "drivers":
        return <DriversPage />;
      case "community":
        return (
          <CommunityPage
            competitionEnabled={partnerConfig?.competitionEnabled !== false}
            publicCommunityId={partnerConfig?.publicCommunityId}
            publicCommunityName={partnerConfig?.publicCommunityName}
          />
        );
    }
  };

  return (
    <div className="flex h-screen overflow-hidden bg-background">
      <Sidebar
        navItems={navItems}
        currentPage={sidebarPage(page)}
        onNavigate={navigate}
        collapsed={collapsed}
        onToggleCollapse={() => setCollapsed((c) => !c)}
        connectedCount={countConnectedDevices(savedDevices, hidDevices, connectedDevicePaths)}
        totalDevices={savedDevices.length}
        liveSimStatus={props.liveSimStatus}
        recording={props.recording}
        orgName={props.orgName ?? partnerConfig?.partnerName}
        partnerLogoUrl={partnerConfig?.partnerIconUrl ?? partnerConfig?.partnerLogoUrl}
        partnerAppName={partnerConfig?.partnerAppName}
        testerMode={tester.testerMode}
      />
      <div data-testid="page-column" className="relative flex min-w-0 flex-1 flex-col bg-background">
        <TaggedAlerts alerts={props.taggedEncounterAlerts} onDismiss={props.onDismissTaggedEncounterAlert} />
        <PartnerBanner />
        <main ref={main} data-testid="page" data-page={page} className="min-h-0 flex-1 overflow-y-auto">
          {renderPage()}
        </main>
        {props.showLoginPrompt && props.onLogin && <SignInPrompt onLogin={props.onLogin} />}
      </div>

      {adding && (
        <AddDeviceDialog
          hidDevices={hidDevices}
          savedDevices={savedDevices}
          onComplete={(saved) => {
            props.onSaveDevice(saved);
            setAdding(false);
          }}
          onCancel={() => setAdding(false)}
        />
      )}
      {tester.testerMode && (
        <DebugPanel
          isOpen={tester.debugPanelOpen}
          onClose={() => tester.setDebugPanelOpen(false)}
          featureFlags={tester.featureFlags}
          onUpdateFlag={tester.updateFeatureFlag}
          onDeactivate={tester.deactivateTesterMode}
          connectedDevicePaths={connectedDevicePaths}
          hardwareId={machineId}
          version={version === "..." ? undefined : version}
        />
      )}
    </div>
  );
}
