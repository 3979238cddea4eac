// The collapsible navigation rail: logo and name, the device and simulator status, the page
// entries, and in the footer the tester badge and the name line.

import { Bug, ChevronsLeft, ChevronsRight } from "lucide-react";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { IconButton } from "../components/IconButton";
import { simulatorDisplayName } from "../store/simulators";
import { RECORDING_WORKS, type LiveSimStatus, type RecordingStatus } from "../sim/types";
import { useAppVersion } from "./useAppVersion";

export type Page = "home" | "device" | "sessions" | "settings" | "performance" | "drivers" | "community";

export interface NavItem {
  id: Page;
  label: string;
  icon: ReactNode;
  badge?: string;
}

export interface SidebarProps {
  navItems: NavItem[];
  currentPage: Page;
  onNavigate: (id: Page) => void;
  collapsed: boolean;
  onToggleCollapse: () => void;
  connectedCount: number;
  totalDevices: number;
  liveSimStatus: LiveSimStatus;
  /** Whether the store takes what is recorded; the simulator box says when it does not. */
  recording?: RecordingStatus;
  orgName?: string;
  partnerLogoUrl?: string;
  partnerAppName?: string;
  testerMode: boolean;
}

export interface SimStatusView {
  tone: "live" | "error" | "idle";
  text: string;
  detail: string | null;
}

/**
 * What the simulator box says: a store that takes no writes comes first (with its reason), then
 * the simulator test, then the error test. For a moment after the store took what was kept, the
 * box says that recording works again.
 */
export function simStatusView(
  status: LiveSimStatus,
  t: (key: string, options?: Record<string, unknown>) => string,
  recording: RecordingStatus = RECORDING_WORKS,
): SimStatusView {
  if (recording.failing !== null) return { tone: "error", text: t("sidebar.recordingFailing"), detail: recording.failing };
  const simulator = status.simulator !== null ? (simulatorDisplayName(status.simulator) ?? status.simulator) : null;
  const inSim = status.state === "connected" && simulator !== null && status.trackName !== null;
  if (recording.resumed) return { tone: "live", text: t("sidebar.recordingAgain"), detail: inSim ? status.trackName : null };
  if (inSim) return { tone: "live", text: t("sidebar.inSimNow", { simulator }), detail: status.trackName };
  const error = status.state === "error";
  // Connected, a simulator's error says why nothing is recorded (its page stands still).
  const detail = (error || status.state === "connected") && status.lastError ? status.lastError : null;
  const tone = error ? "error" : "idle";
  if (simulator !== null) return { tone, text: t("home.simInsightsActive", { simulator }), detail };
  if (error) return { tone, text: t("sidebar.simUnavailable"), detail };
  return { tone, text: t("sidebar.waitingForSim"), detail };
}

const SIM_TONES = {
  live: { box: "border-green-500/30 bg-green-500/10", dot: "bg-green-400 animate-pulse" },
  error: { box: "border-red-500/30 bg-red-500/10", dot: "bg-red-400" },
  idle: { box: "border-neutral-800 bg-neutral-900/60", dot: "bg-neutral-500" },
} as const;

export function Sidebar({
  navItems,
  currentPage,
  onNavigate,
  collapsed,
  onToggleCollapse,
  connectedCount,
  totalDevices,
  liveSimStatus,
  recording,
  orgName,
  partnerLogoUrl,
  partnerAppName,
  testerMode,
}: SidebarProps) {
  const { t } = useTranslation();
  const version = useAppVersion();
  const appName = partnerAppName || t("settings.appName");
  const deviceText =
    connectedCount > 0
      ? t("sidebar.connectedCount", { connected: connectedCount, total: totalDevices })
      : totalDevices > 0
        ? t("sidebar.noDevicesConnected")
        : t("sidebar.noDevicesConfigured");
  const sim = simStatusView(liveSimStatus, t, recording);
  const simWords = sim.detail ? `${sim.text}: ${sim.detail}` : sim.text;
  const simTone = SIM_TONES[sim.tone];
  // The collapse button and the expand button are two buttons in two places: the one pressed is
  // gone after the press, and the focus goes to the other.
  const collapseButton = useRef<HTMLButtonElement>(null);
  const expandButton = useRef<HTMLButtonElement>(null);
  const toggledHere = useRef(false);
  const toggle = () => {
    toggledHere.current = true;
    onToggleCollapse();
  };
  useLayoutEffect(() => {
    if (!toggledHere.current) return;
    toggledHere.current = false;
    (collapsed ? expandButton : collapseButton).current?.focus();
  }, [collapsed]);

  return (
    <aside
      data-testid="sidebar"
      data-collapsed={collapsed}
      className={`flex h-screen shrink-0 flex-col overflow-hidden border-r border-neutral-800 bg-neutral-950 transition-[width] duration-300 ${
        collapsed ? "w-16" : "w-64"
      }`}
    >
      <div className={`flex items-center gap-3 border-b border-neutral-800 py-4 ${collapsed ? "justify-center px-2" : "px-4"}`}>
        <img src={partnerLogoUrl || "/logo-only.png"} alt="" width={32} height={32} className="h-8 w-8 shrink-0 rounded-lg object-contain" />
        {!collapsed && (
          <>
            <div className="min-w-0 flex-1">
              <div className="truncate text-sm font-semibold text-white">{appName}</div>
              <div className="truncate text-xs text-neutral-400" data-testid="sidebar-subtitle">
                {orgName ? `by ${orgName}` : `v${version}`}
              </div>
            </div>
            <IconButton ref={collapseButton} label={t("sidebar.collapseSidebar")} icon={<ChevronsLeft className="h-4 w-4" />} onClick={toggle} />
          </>
        )}
      </div>

      <div className={`space-y-2 py-3 ${collapsed ? "px-2" : "px-3"}`}>
        <div
          data-testid="device-status"
          className={`flex items-start gap-2 rounded-lg border border-neutral-800 bg-neutral-900/60 py-2 ${collapsed ? "justify-center px-0" : "px-3"}`}
          title={collapsed ? deviceText : undefined}
        >
          <span
            aria-hidden
            className={`h-2 w-2 shrink-0 rounded-full ${collapsed ? "" : "mt-1"} ${connectedCount > 0 ? "animate-pulse bg-green-400" : "bg-neutral-600"}`}
          />
          {/* A status wraps to a second line rather than losing its end (some languages say it
              at length), and both lines are kept whether used or not: a box that grew when the
              status changed moved the navigation under the pointer. */}
          {!collapsed && (
            <span className="line-clamp-2 h-8 min-w-0 break-words text-xs leading-4 text-neutral-300" title={deviceText}>
              {deviceText}
            </span>
          )}
        </div>
        <div
          data-testid="sim-status"
          data-tone={sim.tone}
          // Read out when it changes: recording failing among the rest.
          aria-live="polite"
          className={`flex items-start gap-2 rounded-lg border py-2 ${simTone.box} ${collapsed ? "justify-center px-0" : "px-3"}`}
          title={collapsed ? simWords : undefined}
        >
          <span aria-hidden className={`mt-1.5 h-2 w-2 shrink-0 rounded-full ${simTone.dot}`} />
          {/* Collapsed, the box shows a dot alone: its words are still read out. */}
          {collapsed && <span className="sr-only">{simWords}</span>}
          {!collapsed && (
            <div className="min-w-0">
              <div className="line-clamp-2 h-8 break-words text-xs leading-4 text-neutral-200" title={sim.text}>
                {sim.text}
              </div>
              <div className="h-4 truncate text-[11px] leading-4 text-neutral-400" title={sim.detail ?? undefined} data-testid="sim-detail">
                {sim.detail}
              </div>
            </div>
          )}
        </div>
      </div>

      <nav aria-label={appName} className={`flex-1 space-y-1 overflow-y-auto ${collapsed ? "px-2" : "px-3"}`}>
        {navItems.map((item) => {
          const current = item.id === currentPage;
          const classes = `flex w-full items-center gap-3 rounded-lg py-2 text-sm font-medium transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500 ${
            collapsed ? "justify-center px-0" : "px-3"
          } ${current ? "bg-blue-500/15 text-blue-400" : "text-neutral-400 hover:bg-neutral-800/70 hover:text-white"}`;
          if (collapsed)
            return (
              <IconButton
                key={item.id}
                label={item.label}
                icon={item.icon}
                tooltip="right"
                aria-current={current ? "page" : undefined}
                onClick={() => onNavigate(item.id)}
                className={`w-full ${current ? "bg-blue-500/15 !text-blue-400" : ""}`}
              />
            );
          return (
            <button key={item.id} type="button" aria-current={current ? "page" : undefined} onClick={() => onNavigate(item.id)} className={classes}>
              <span aria-hidden className="inline-flex shrink-0">
                {item.icon}
              </span>
              <span className="truncate">{item.label}</span>
              {item.badge && <span className="ml-auto rounded bg-neutral-800 px-1.5 text-xs text-neutral-300">{item.badge}</span>}
            </button>
          );
        })}
      </nav>

      {collapsed ? (
        <div className="flex justify-center border-t border-neutral-800 py-3">
          <IconButton ref={expandButton} label={t("sidebar.expandSidebar")} icon={<ChevronsRight className="h-4 w-4" />} tooltip="right" onClick={toggle} />
        </div>
      ) : (
        <div className="space-y-2 border-t border-neutral-800 px-4 py-3">
          {testerMode && (
            <div data-testid="tester-badge" className="flex items-center gap-2 rounded-lg bg-amber-500/10 px-2 py-1.5 text-xs text-amber-400">
              <Bug className="h-3.5 w-3.5" aria-hidden />
              <span className="font-medium">{t("sidebar.testerMode")}</span>
              <span className="ml-auto text-amber-400/70">{t("sidebar.debugShortcut")}</span>
            </div>
          )}
          <p className="truncate text-[11px] text-neutral-400">{orgName ? `${appName} by ${orgName}` : `${appName} © ${new Date().getFullYear()}`}</p>
        </div>
      )}
    </aside>
  );
}
