// The Devices page: every saved device as a card with its live values, the way to add one, and
// the question before one is removed. It holds no connection logic: its actions are the App
// root's handlers, passed down by the main shell.

import { Monitor, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog, PAGE_HEADER } from "../components";
import { focusHeading } from "../components/focus";
import type { SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";
import { DeviceCard, FOCUS_RING } from "./DeviceCard";
import { countConnectedDevices, findHidDevice, isDeviceConnected } from "./matching";

export interface DeviceListPageProps {
  savedDevices: SavedDevice[];
  hidDevices: DeviceInfo[];
  connectedDevicePaths: string[];
  onDeviceSelect: (device: SavedDevice) => void;
  onDeviceConnect: (device: SavedDevice, hid: DeviceInfo) => void;
  onDeviceDisconnect: (device: SavedDevice) => void;
  onDeviceRemove: (device: SavedDevice) => void;
  onAddDevice: () => void;
}

export function DeviceListPage({
  savedDevices,
  hidDevices,
  connectedDevicePaths,
  onDeviceSelect,
  onDeviceConnect,
  onDeviceDisconnect,
  onDeviceRemove,
  onAddDevice,
}: DeviceListPageProps) {
  const { t } = useTranslation();
  const [removing, setRemoving] = useState<SavedDevice | null>(null);
  const connected = countConnectedDevices(savedDevices, hidDevices, connectedDevicePaths);
  const page = useRef<HTMLDivElement>(null);
  // The device being removed and its place in the list: once it has left the list (the root may
  // first disconnect it), the keyboard goes on from the card that took its place, else the one
  // before it, else the page's heading, not from the window's start.
  const removed = useRef<{ id: string; index: number } | null>(null);
  useEffect(() => {
    const pending = removed.current;
    if (!pending || savedDevices.some((d) => d.id === pending.id)) return;
    removed.current = null;
    const cards = page.current?.querySelectorAll<HTMLElement>("[data-testid=device-card] > button") ?? [];
    const next = cards[Math.min(pending.index, cards.length - 1)];
    if (next) next.focus();
    else focusHeading(page.current, "h1");
  }, [savedDevices]);

  return (
    <div ref={page} className="min-h-full bg-background">
      <header className={`${PAGE_HEADER} flex items-center justify-between gap-4`}>
        <div>
          <h1 className="text-xl font-semibold text-white">{t("devices.title")}</h1>
          <p className="text-sm text-text-secondary" data-testid="connected-count">
            {t("devices.connectedOf", { connected, total: savedDevices.length })}
          </p>
        </div>
        <button
          type="button"
          onClick={onAddDevice}
          className={`inline-flex items-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-blue-700 ${FOCUS_RING}`}
        >
          <Plus className="h-4 w-4" aria-hidden="true" />
          {t("devices.addDevice")}
        </button>
      </header>

      {savedDevices.length === 0 ? (
        <div className="flex flex-col items-center justify-center px-6 py-24 text-center">
          <div className="mb-4 flex h-16 w-16 items-center justify-center rounded-2xl bg-accent/10 text-blue-400" aria-hidden="true">
            <Monitor className="h-8 w-8" />
          </div>
          <h2 className="text-lg font-semibold text-white">{t("devices.noDevicesConfigured")}</h2>
          <p className="mt-2 max-w-sm text-sm text-text-secondary">{t("devices.addDescription")}</p>
          <button
            type="button"
            onClick={onAddDevice}
            className={`mt-6 inline-flex items-center gap-2 rounded-lg bg-blue-600 px-5 py-2.5 text-sm font-medium text-white transition-colors hover:bg-blue-700 ${FOCUS_RING}`}
          >
            <Plus className="h-4 w-4" aria-hidden="true" />
            {t("devices.addFirstDevice")}
          </button>
        </div>
      ) : (
        // As many cards to a row as the page's own width holds, each wide enough for a name, its
        // type and its status side by side.
        <ul className="grid grid-cols-[repeat(auto-fill,minmax(18rem,1fr))] gap-4 p-6" aria-label={t("devices.title")}>
          {savedDevices.map((device) => {
            const hid = findHidDevice(device, hidDevices, savedDevices);
            return (
              <li key={device.id} className="flex">
                <DeviceCard
                  path={hid?.path}
                  device={device}
                  isConnected={isDeviceConnected(device, hidDevices, connectedDevicePaths, savedDevices)}
                  onClick={() => onDeviceSelect(device)}
                  onConnect={() => {
                    if (hid) onDeviceConnect(device, hid);
                  }}
                  onDisconnect={() => onDeviceDisconnect(device)}
                  onRemove={() => setRemoving(device)}
                />
              </li>
            );
          })}
          <li className="flex">
            <button
              type="button"
              onClick={onAddDevice}
              className={`flex min-h-[9rem] flex-1 flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-neutral-700 text-text-secondary transition-colors hover:border-accent/60 hover:text-white ${FOCUS_RING}`}
            >
              <Plus className="h-6 w-6" aria-hidden="true" />
              <span className="text-sm font-medium">{t("devices.addDevice")}</span>
            </button>
          </li>
        </ul>
      )}

      <ConfirmDialog
        open={removing !== null}
        title={
          <span className="flex items-center gap-2">
            <Trash2 className="h-5 w-5 text-rose-400" aria-hidden="true" />
            {t("devices.removeTitle")}
          </span>
        }
        message={
          <>
            <p className="font-medium text-white">{removing?.name}</p>
            <p className="mt-1">{t("devices.removeConfirm")}</p>
          </>
        }
        confirmLabel={t("common.remove")}
        destructive
        onCancel={() => setRemoving(null)}
        onConfirm={() => {
          if (removing) {
            removed.current = { id: removing.id, index: savedDevices.findIndex((d) => d.id === removing.id) };
            onDeviceRemove(removing);
          }
          setRemoving(null);
        }}
      />
    </div>
  );
}
