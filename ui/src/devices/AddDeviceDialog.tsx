// Turns one scanned game controller into a saved device: choose it, name it, give it a type. The
// list follows the App root's scans while the dialog is open; a device chosen is kept as it was
// when chosen, even if it drops out of a later scan.

import { ChevronRight, Gamepad2, Plus, TriangleAlert, X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { IconButton, Modal } from "../components";
import { count } from "../lib/count";
import type { SavedDevice } from "../lib/storage";
import type { DeviceInfo } from "../lib/types";
import { FOCUS_RING } from "./DeviceCard";
import { DEVICE_TYPE_LIST, deviceTypeIcon, type DeviceType } from "./deviceTypes";
import { hex4, isInterfaceOfSaved, matchDevices } from "./matching";

export interface AddDeviceDialogProps {
  hidDevices: DeviceInfo[];
  savedDevices: SavedDevice[];
  onComplete: (device: SavedDevice) => void;
  onCancel: () => void;
}

type Step = "select-device" | "configure";

/** The name a chosen device starts with: its product text, else its ids in lower-case hex. */
export function suggestedName(device: DeviceInfo): string {
  return device.product ? device.product : `Device ${device.vendorId.toString(16)}:${device.productId.toString(16)}`;
}

export function AddDeviceDialog({ hidDevices, savedDevices, onComplete, onCancel }: AddDeviceDialogProps) {
  const { t } = useTranslation();
  const [step, setStep] = useState<Step>("select-device");
  const [chosen, setChosen] = useState<DeviceInfo | null>(null);
  const [name, setName] = useState("");
  const [deviceType, setDeviceType] = useState<DeviceType>("custom");
  const titleId = useId();
  const nameId = useId();
  const typeLabelId = useId();
  // Focus starts on the first choice (a candidate, else Cancel), not on the close button.
  const firstChoice = useRef<HTMLButtonElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const choiceButtons = useRef(new Map<string, HTMLButtonElement>());
  // The control pressed goes with its step: the keyboard goes on from the next step's name field,
  // or, back on the list, from the device that was chosen.
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    if (step === "configure") nameField.current?.focus();
    else (choiceButtons.current.get(chosen?.path ?? "") ?? firstChoice.current)?.focus();
  }, [step, chosen]);

  // What a saved device matches is not offered again, nor another interface of a saved unit; a
  // second board of the same make is.
  const matched = new Set(matchDevices(savedDevices, hidDevices).values());
  const candidates = hidDevices.filter((d) => !matched.has(d) && !isInterfaceOfSaved(d, savedDevices));
  // Devices of the same make read alike: the lines of two boards, or of two interfaces of one,
  // tell them apart by interface and serial number, and where those are the same by the socket the
  // system names (else by path).
  // The socket (or path) goes to a line of its own when the line is too narrow, not cut at a hyphen.
  const detail = (device: DeviceInfo) => {
    const twins = candidates.filter((d) => d.vendorId === device.vendorId && d.productId === device.productId);
    if (twins.length < 2) return { text: "", place: "" };
    const serial = device.serialNumber ? ` | SN: ${device.serialNumber}` : "";
    const alike = twins.some((d) => d !== device && d.interfaceNumber === device.interfaceNumber && (d.serialNumber || "") === (device.serialNumber || ""));
    return { text: ` | IF: ${device.interfaceNumber}${serial}${alike || !serial ? " | " : ""}`, place: alike || !serial ? device.port || device.path : "" };
  };
  const unknown = t("devices.unknown", "Unknown Device");
  const trimmed = name.trim();

  const choose = (device: DeviceInfo) => {
    setChosen(device);
    setName(suggestedName(device));
    setStep("configure");
  };

  const add = () => {
    if (!chosen || trimmed === "") return;
    onComplete({
      id: globalThis.crypto.randomUUID(),
      vendorId: chosen.vendorId,
      productId: chosen.productId,
      name: trimmed,
      ...(chosen.serialNumber ? { serialNumber: chosen.serialNumber } : {}),
      interfaceNumber: chosen.interfaceNumber,
      path: chosen.path,
      ...(chosen.port ? { port: chosen.port } : {}),
      lastConnected: Date.now(),
      deviceType,
    });
  };

  return (
    <Modal open onClose={onCancel} labelledBy={titleId} widthClass="max-w-lg" initialFocus={firstChoice}>
      <div className="flex shrink-0 items-start gap-3 border-b border-neutral-800 px-5 py-4">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-accent/10 text-blue-400" aria-hidden="true">
          <Plus className="h-5 w-5" />
        </div>
        <div className="min-w-0 flex-1">
          <h2 id={titleId} className="text-lg font-semibold text-white">
            {t("devices.wizard.title", "Add Device")}
          </h2>
          <p className="text-sm text-text-secondary">
            {step === "select-device"
              ? t("devices.wizard.stepSelect", "Select a connected device")
              : t("devices.wizard.stepConfigure", "Configure device settings")}
          </p>
        </div>
        <IconButton label={t("common.close")} icon={<X className="h-4 w-4" />} onClick={onCancel} />
      </div>

      {step === "select-device" ? (
        <>
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
            {candidates.length === 0 ? (
              <div className="flex flex-col items-center py-8 text-center" data-testid="no-candidates">
                <TriangleAlert className="mb-3 h-10 w-10 text-amber-400" aria-hidden="true" />
                <p className="font-medium text-white">{t("devices.wizard.noDevicesFound", "No new devices found")}</p>
                <p className="mt-1 max-w-xs text-sm text-text-secondary">
                  {t("devices.wizard.noDevicesHint", "Make sure your device is connected and not already added.")}
                </p>
                {savedDevices.length > 0 && (
                  <p className="mt-3 text-xs text-neutral-400">
                    {t("devices.wizard.devicesConfigured", {
                      count: savedDevices.length,
                      defaultValue: `You have ${count(savedDevices.length, "device")} already configured.`,
                    })}
                  </p>
                )}
              </div>
            ) : (
              <ul className="space-y-2">
                {candidates.map((device, index) => {
                  const { text, place } = detail(device);
                  return (
                    <li key={device.path}>
                      <button
                        ref={(element) => {
                          if (index === 0) firstChoice.current = element;
                          if (element) choiceButtons.current.set(device.path, element);
                          else choiceButtons.current.delete(device.path);
                        }}
                        type="button"
                        onClick={() => choose(device)}
                        className={`flex w-full items-center gap-3 rounded-lg border border-neutral-800 bg-neutral-800/50 px-3 py-3 text-left transition-colors hover:border-accent/60 hover:bg-neutral-800 ${FOCUS_RING}`}
                      >
                        <Gamepad2 className="h-5 w-5 shrink-0 text-text-secondary" aria-hidden="true" />
                        <span className="min-w-0 flex-1">
                          <span className="block truncate font-medium text-white">{device.product || unknown}</span>
                          <span className="block font-mono text-xs text-neutral-400">
                            {`VID: ${hex4(device.vendorId)} | PID: ${hex4(device.productId)}${text}`}
                            {place && <span className="whitespace-nowrap">{place}</span>}
                          </span>
                        </span>
                        <ChevronRight className="h-4 w-4 shrink-0 text-text-secondary" aria-hidden="true" />
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
          <div className="flex shrink-0 justify-end border-t border-neutral-800 px-5 py-3">
            <button
              ref={candidates.length === 0 ? firstChoice : undefined}
              type="button"
              onClick={onCancel}
              className={`rounded-lg bg-neutral-800 px-4 py-2 text-sm font-medium text-neutral-200 hover:bg-neutral-700 ${FOCUS_RING}`}
            >
              {t("common.cancel")}
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="min-h-0 flex-1 space-y-5 overflow-y-auto px-5 py-4">
            {chosen && (
              <div className="flex items-center gap-3 rounded-lg border border-neutral-800 bg-neutral-800/50 px-3 py-3" data-testid="chosen-device">
                <Gamepad2 className="h-5 w-5 shrink-0 text-blue-400" aria-hidden="true" />
                <span className="min-w-0 flex-1 truncate font-medium text-white">{chosen.product || unknown}</span>
                <span className="font-mono text-xs text-neutral-400">{`${hex4(chosen.vendorId)}:${hex4(chosen.productId)}`}</span>
              </div>
            )}
            <div>
              <label htmlFor={nameId} className="mb-1.5 block text-sm font-medium text-neutral-300">
                {t("devices.wizard.deviceName", "Device Name")}
              </label>
              <input
                ref={nameField}
                id={nameId}
                type="text"
                value={name}
                onChange={(event) => setName(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") add();
                }}
                placeholder={t("devices.wizard.deviceNamePlaceholder", "e.g. My Pedals")}
                className="w-full rounded-lg border border-neutral-700 bg-surface px-3 py-2 text-sm text-white placeholder:text-neutral-400 focus:border-accent focus:outline-none"
              />
            </div>
            <div>
              <p id={typeLabelId} className="mb-1.5 text-sm font-medium text-neutral-300">
                {t("devices.wizard.deviceType", "Device Type")}
              </p>
              <div className="grid grid-cols-2 gap-2" role="group" aria-labelledby={typeLabelId}>
                {DEVICE_TYPE_LIST.map((entry) => {
                  const selected = entry.type === deviceType;
                  return (
                    <button
                      key={entry.type}
                      type="button"
                      aria-pressed={selected}
                      onClick={() => setDeviceType(entry.type)}
                      className={`flex items-start gap-2 rounded-lg border px-3 py-2.5 text-left transition-colors ${FOCUS_RING} ${
                        selected
                          ? "border-blue-500 bg-blue-500/10 text-white"
                          : "border-neutral-800 bg-neutral-800/50 text-neutral-300 hover:border-neutral-700"
                      }`}
                    >
                      <span className={selected ? "text-blue-400" : "text-text-secondary"} aria-hidden="true">
                        {deviceTypeIcon(entry.icon)}
                      </span>
                      <span className="min-w-0">
                        <span className="block text-sm font-medium">{entry.label}</span>
                        <span className="block text-xs text-neutral-400">{entry.description}</span>
                      </span>
                    </button>
                  );
                })}
              </div>
            </div>
          </div>
          <div className="flex shrink-0 justify-between gap-2 border-t border-neutral-800 px-5 py-3">
            <button
              type="button"
              onClick={() => setStep("select-device")}
              className={`rounded-lg bg-neutral-800 px-4 py-2 text-sm font-medium text-neutral-200 hover:bg-neutral-700 ${FOCUS_RING}`}
            >
              {t("common.back")}
            </button>
            <button
              type="button"
              onClick={add}
              disabled={trimmed === ""}
              className={`rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50 ${FOCUS_RING}`}
            >
              {t("devices.wizard.addDevice", "Add Device")}
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
