// One saved device on the Devices page: its type, its status, and while connected its live input
// and output. The whole card opens the device; the footer's buttons act on it without opening it.
// The live figures are drawn straight into their boxes as the device's reports come (a device
// that moves reports many times a second): the card itself draws again only when its device,
// its status or the output's state change.

import { ChevronRight } from "lucide-react";
import { useTranslation } from "react-i18next";
import { getPreferences, type SavedDevice } from "../lib/storage";
import type { PollData } from "../lib/types";
import { deviceTypeEntry, deviceTypeIcon } from "./deviceTypes";
import { activeOf, inputOf, outputOf, useLiveData } from "./liveData";
import { hex4 } from "./matching";
import { LiveText, PercentBar, percentText, shownPercent, useLiveMeter } from "./meters";

export interface DeviceCardProps {
  device: SavedDevice;
  isConnected: boolean;
  /** The path of the device's scanned match, whose reports the live figures show. */
  path?: string;
  onClick: () => void;
  onConnect: () => void;
  onDisconnect: () => void;
  onRemove: () => void;
}

export const FOCUS_RING = "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500";

const shownText = (value: number) => percentText(shownPercent(value));

function LiveBar({ path, select, label, active }: { path?: string; select: (d: PollData | undefined) => number; label: string; active: boolean }) {
  const { value, textRef, meterRef } = useLiveMeter(path, select, shownText);
  return (
    <div>
      <div className="mb-1 flex items-center justify-between text-xs">
        <span className="text-text-secondary">{label}</span>
        <LiveText size="h-4 w-10" textClass={`text-right font-medium tabular-nums ${active ? "text-accent" : "text-neutral-400"}`} textRef={textRef}>
          {shownText(value)}
        </LiveText>
      </div>
      <PercentBar value={value} label={label} fill={active ? "bg-accent" : "bg-neutral-500"} meterRef={meterRef} />
    </div>
  );
}

export function DeviceCard({ device, isConnected, path, onClick, onConnect, onDisconnect, onRemove }: DeviceCardProps) {
  const { t } = useTranslation();
  const type = deviceTypeEntry(device.deviceType);
  // Read at every drawing: the preference is switched elsewhere, without a state of its own here.
  const testerMode = getPreferences().testerMode === true;
  const vcActive = useLiveData(path, activeOf);

  return (
    <article
      data-testid="device-card"
      data-connected={isConnected}
      className={`group relative flex w-full flex-col rounded-xl border p-4 transition-colors hover:bg-surface-elevated ${
        isConnected ? "border-green-500/40 bg-green-500/5" : "border-border/40 bg-surface"
      }`}
    >
      {/* The card's own action, stretched over it; the footer's buttons sit above it. */}
      <button type="button" onClick={onClick} aria-label={device.name} className={`absolute inset-0 rounded-xl ${FOCUS_RING}`} />
      <div className="pointer-events-none flex items-start gap-3">
        <div
          className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${
            isConnected ? "bg-green-500/15 text-green-400" : "bg-neutral-800 text-text-secondary"
          }`}
          aria-hidden="true"
        >
          {deviceTypeIcon(type.icon)}
        </div>
        <div className="min-w-0 flex-1">
          <h3 className="line-clamp-2 break-words font-medium text-white" title={device.name}>
            {device.name}
          </h3>
          <p className="truncate text-sm text-text-secondary">{type.label}</p>
          {testerMode && (
            <p className="mt-0.5 truncate font-mono text-xs text-neutral-400" data-testid="device-ids">
              {`VID:${hex4(device.vendorId)} PID:${hex4(device.productId)}`}
              {device.serialNumber ? ` SN:${device.serialNumber}` : ""}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1.5 text-xs" data-testid="card-status">
          <span className={`h-2 w-2 rounded-full ${isConnected ? "animate-pulse bg-green-500" : "bg-neutral-600"}`} aria-hidden="true" />
          <span className={isConnected ? "text-green-400" : "text-neutral-400"}>
            {isConnected ? t("devices.active", "Active") : t("devices.offline", "Offline")}
          </span>
          <ChevronRight className="h-4 w-4 text-text-secondary opacity-0 transition-opacity group-hover:opacity-100" aria-hidden="true" />
        </div>
      </div>

      {isConnected && (
        <div className="pointer-events-none mt-4 space-y-3">
          <LiveBar path={path} select={inputOf} label={t("devices.input", "Input")} active />
          <LiveBar path={path} select={outputOf} label={t("devices.output", "Output")} active={vcActive} />
        </div>
      )}

      {/* Only the buttons take a press: the room above and between them opens the card. */}
      <div className="pointer-events-none relative z-10 mt-auto flex gap-2 pt-4">
        <button
          type="button"
          onClick={isConnected ? onDisconnect : onConnect}
          className={`pointer-events-auto flex-1 rounded-lg px-3 py-1.5 text-sm font-medium transition-colors ${FOCUS_RING} ${
            isConnected ? "bg-neutral-800 text-neutral-200 hover:bg-neutral-700" : "bg-blue-600 text-white hover:bg-blue-700"
          }`}
        >
          {isConnected ? t("devices.disconnect", "Disconnect") : t("devices.connect", "Connect")}
        </button>
        <button
          type="button"
          onClick={onRemove}
          className={`pointer-events-auto rounded-lg px-3 py-1.5 text-sm text-neutral-400 transition-colors hover:bg-rose-700/10 hover:text-rose-400 ${FOCUS_RING}`}
        >
          {t("common.remove")}
        </button>
      </div>
    </article>
  );
}
