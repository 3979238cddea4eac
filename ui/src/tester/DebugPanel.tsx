// The tester's floating panel: feature flags, the live HID figures of each connected device and a
// few facts about the application. Its texts are fixed English, for testers and support.

import { Bug, ChevronDown, ChevronRight, Eye, EyeOff, X, Zap } from "lucide-react";
import { useState, type ReactNode } from "react";
import { IconButton } from "../components/IconButton";
import { Switch } from "../components/Switch";
import { useLiveDataMap } from "../devices/liveData";
import { FEATURE_FLAG_LABELS, type FeatureFlag, type FeatureFlags } from "./featureFlags";

export interface DebugPanelProps {
  isOpen: boolean;
  onClose: () => void;
  featureFlags: FeatureFlags;
  onUpdateFlag: (flag: FeatureFlag, value: boolean) => void;
  onDeactivate: () => void;
  connectedDevicePaths: string[];
  /** The stable machine identifier; undefined while it is being fetched, null when it could not be. */
  hardwareId?: string | null;
  /** The application's version, when known. */
  version?: string;
}

export type DebugSection = "flags" | "hid" | "info";
export type DebugSections = Record<DebugSection, boolean>;
export const INITIAL_DEBUG_SECTIONS: Readonly<DebugSections> = Object.freeze({ flags: true, hid: false, info: false });

/** The first 20 bytes as two lower-case hex digits each, "..." after them when there are more. */
export function rawBytesLine(raw: readonly number[]): string {
  const shown = raw
    .slice(0, 20)
    .map((b) => (b & 0xff).toString(16).padStart(2, "0"))
    .join(" ");
  return raw.length > 20 ? `${shown}...` : shown;
}

/** First 8 characters, "...", last 8. */
export const shortHardwareId = (id: string) => `${id.slice(0, 8)}...${id.slice(-8)}`;

function Section({ title, icon, open, onToggle, children }: { title: string; icon: ReactNode; open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <section className="border-b border-neutral-800 last:border-b-0">
      <button
        type="button"
        aria-expanded={open}
        onClick={onToggle}
        className="flex w-full items-center gap-2 px-4 py-2.5 text-left text-sm font-medium text-neutral-200 hover:bg-neutral-800/60 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-blue-500"
      >
        {open ? <ChevronDown className="h-4 w-4 text-neutral-400" aria-hidden /> : <ChevronRight className="h-4 w-4 text-neutral-400" aria-hidden />}
        <span aria-hidden className="text-neutral-400">
          {icon}
        </span>
        {title}
      </button>
      {open && <div className="px-4 pb-3">{children}</div>}
    </section>
  );
}

export function DebugInfoRow({ label, value, mono = false }: { label: string; value?: ReactNode; mono?: boolean }) {
  return (
    <div className="flex items-center justify-between gap-4 py-1 text-xs">
      <dt className="text-neutral-400">{label}</dt>
      {value !== undefined && <dd className={`truncate text-neutral-200 ${mono ? "font-mono" : ""}`}>{value}</dd>}
    </div>
  );
}

export function DebugPanel({ isOpen, onClose, featureFlags, onUpdateFlag, onDeactivate, connectedDevicePaths, hardwareId, version }: DebugPanelProps) {
  // The shell keeps the panel mounted while tester mode is on, so the open sections outlive a
  // close and reopen; leaving tester mode or the shell starts them over.
  const [sections, setSections] = useState<DebugSections>({ ...INITIAL_DEBUG_SECTIONS });
  const toggle = (section: DebugSection) => setSections((open) => ({ ...open, [section]: !open[section] }));
  if (!isOpen) return null;

  return (
    <aside
      aria-label="Debug Panel"
      data-testid="debug-panel"
      className="fixed bottom-4 right-4 z-[60] flex max-h-[70vh] w-80 flex-col overflow-hidden rounded-xl border border-neutral-700 bg-neutral-900 shadow-2xl"
    >
      <header className="flex items-center gap-2 border-b border-neutral-800 px-4 py-3">
        <Bug className="h-4 w-4 text-amber-400" aria-hidden />
        <h2 className="text-sm font-semibold text-white">Debug Panel</h2>
        <span className="rounded bg-amber-500/20 px-1.5 py-0.5 text-[10px] font-semibold tracking-wide text-amber-400">TESTER</span>
        <span className="ml-auto">
          <IconButton label="Close debug panel" icon={<X className="h-4 w-4" />} onClick={onClose} tooltip="left" />
        </span>
      </header>

      <div className="flex-1 overflow-y-auto">
        <Section title="Feature Flags" icon={<Zap className="h-4 w-4" />} open={sections.flags} onToggle={() => toggle("flags")}>
          <ul className="space-y-1">
            {FEATURE_FLAG_LABELS.map(({ flag, label, description }) => (
              <li key={flag}>
                {/* The whole row is a larger target for the pointer; the keyboard uses the switch in it. */}
                <div
                  role="presentation"
                  className="flex cursor-pointer items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-neutral-800"
                  onClick={() => onUpdateFlag(flag, !featureFlags[flag])}
                >
                  <div className="min-w-0 flex-1">
                    <div id={`flag-${flag}`} className="text-sm text-neutral-200">
                      {label}
                    </div>
                    <div className="truncate text-xs text-neutral-400">{description}</div>
                  </div>
                  <Switch checked={featureFlags[flag]} onChange={(value) => onUpdateFlag(flag, value)} labelledBy={`flag-${flag}`} />
                </div>
              </li>
            ))}
          </ul>
        </Section>

        <Section title={`HID Devices (${connectedDevicePaths.length})`} icon={<Eye className="h-4 w-4" />} open={sections.hid} onToggle={() => toggle("hid")}>
          {connectedDevicePaths.length === 0 ? (
            <p className="text-xs text-neutral-400">No devices connected</p>
          ) : (
            <LiveHidFigures paths={connectedDevicePaths} showRaw={featureFlags.showRawHid} />
          )}
        </Section>

        <Section title="App Info" icon={<EyeOff className="h-4 w-4" />} open={sections.info} onToggle={() => toggle("info")}>
          <dl>
            <DebugInfoRow label="Version" value={version} />
            <DebugInfoRow label="Environment" value="Production" />
            {hardwareId !== null && <DebugInfoRow label="Hardware ID" value={hardwareId === undefined ? "…" : shortHardwareId(hardwareId)} mono />}
            <DebugInfoRow label="Devices Connected" value={connectedDevicePaths.length} />
          </dl>
        </Section>
      </div>

      <footer className="flex items-center justify-between gap-2 border-t border-neutral-800 px-4 py-2.5">
        <span className="text-xs text-neutral-400">Ctrl+Shift+D to toggle</span>
        <button
          type="button"
          onClick={onDeactivate}
          className="rounded-lg bg-rose-500/10 px-3 py-1.5 text-xs font-medium text-rose-400 hover:bg-rose-700/20 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-rose-500"
        >
          Exit Tester Mode
        </button>
      </footer>
    </aside>
  );
}

/** The live figures of each connected device; only this section draws again at each report. */
function LiveHidFigures({ paths, showRaw }: { paths: readonly string[]; showRaw: boolean }) {
  const hidDataMap = useLiveDataMap();
  return (
    <div className="space-y-2">
      {paths.map((path, index) => {
        const data = hidDataMap[path];
        if (!data) return null;
        return (
          <div key={`${path}-${index}`} data-testid="debug-hid-device" className="rounded-lg bg-neutral-800/60 p-2 text-xs">
            <div className="truncate font-mono text-neutral-400" title={path}>
              {path}
            </div>
            <div className="mt-1 grid grid-cols-2 gap-x-3 gap-y-0.5 text-neutral-300">
              <span>Raw: {data.normalizedValue.toFixed(2)}</span>
              <span>Out: {data.outputValue.toFixed(2)}</span>
              <span>vJoy: {data.virtualControllerActive ? <span className="text-green-400">Active</span> : <span className="text-red-400">Off</span>}</span>
              <span>Axes: {data.analysis.length}</span>
            </div>
            {showRaw && data.rawData.length > 0 && (
              <div data-testid="debug-raw" className="mt-1 break-all font-mono text-[11px] text-neutral-400">
                {rawBytesLine(data.rawData)}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
