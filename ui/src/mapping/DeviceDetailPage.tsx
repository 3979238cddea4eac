// The mapping editor of one saved device: its connection and live report, the single-axis
// settings or the list of axis mappings, the shifter's mode, the button mappings and the binding
// signal. The page keeps no copy of the settings: every edit is handed to onSettingsChange as a
// function that builds a complete new record from the settings as they stand when it is applied.

import { ChevronLeft } from "lucide-react";
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { IconButton, PAGE_HEADER, Switch } from "../components";
import { deviceTypeEntry, deviceTypeIcon } from "../devices/deviceTypes";
import type { AxisMappingEntry, ButtonMappingEntry, DeviceSettings, SettingsEdit } from "../lib/settings";
import type { SavedDevice } from "../lib/storage";
import { activeOf, useLiveData } from "../devices/liveData";
import type { DeviceInfo } from "../lib/types";
import { AxisMappingRow } from "./AxisMappingRow";
import { AXIS_PRESETS, DEADZONE_RANGE, MAX_TRAVEL_RANGE, type AxisPreset } from "./axes";
import { LiveAxisLine, LiveButtonChip, LiveButtonMappingRow, LiveCurve, LivePercent } from "./LiveFigures";
import * as ops from "./operations";
import { detectButton, sendBindingSignal, useMappingTasks } from "./tasks";
import { ActiveBadge, AddButton, Card, FOCUS_RING, Slider } from "./ui";
import { useVJoyButtonCount } from "./vjoyButtons";

export interface DeviceDetailPageProps {
  device: SavedDevice;
  hidDevice?: DeviceInfo;
  isConnected: boolean;
  settings: DeviceSettings;
  /**
   * Applies the edit at once to the device's settings as they stand, which may already hold an
   * edit not yet come back as `settings`; an edit that returns them as they were changes nothing.
   */
  onSettingsChange: (edit: SettingsEdit) => void;
  onConnect: () => void;
  onDisconnect: () => void;
  onBack: () => void;
}

const SHIFTER_MODES: readonly { mode: ops.ShifterMode; icon: string; label: string; description: string }[] = [
  { mode: "analog", icon: "📊", label: "Analog", description: "Axis-based input" },
  { mode: "digital", icon: "🔘", label: "Digital", description: "Button per gear" },
  { mode: "both", icon: "⚡", label: "Both", description: "Axis + buttons" },
];

export function DeviceDetailPage(props: DeviceDetailPageProps) {
  const { device, hidDevice, isConnected, settings, onSettingsChange, onConnect, onDisconnect, onBack } = props;
  const { t } = useTranslation();
  const [expandedAxisId, setExpandedAxisId] = useState<string | null>(null);
  const [expandedButtonId, setExpandedButtonId] = useState<string | null>(null);
  const tasks = useMappingTasks();
  const multiAxisTitleId = useId();
  const invertTitleId = useId();
  const invertCaptionId = useId();
  const buttonsTitleId = useId();

  const change = onSettingsChange;
  // An edit that opens a row: the row is known once the edit has been applied.
  const openingChange = (edit: (current: DeviceSettings) => { settings: DeviceSettings; open?: string }, open: (id: string | null) => void) => {
    let opened: string | undefined;
    change((current) => {
      const done = edit(current);
      opened = done.open;
      return done.settings;
    });
    if (opened !== undefined) open(opened);
  };

  const axes = settings.axes ?? [];
  const buttons = settings.buttons ?? [];
  const multiAxis = axes.length > 0;
  const isShifter = device.deviceType === "shifter";
  const mode = ops.shifterMode(settings);
  // The live figures subscribe to the device's reports themselves; the page draws again only
  // when the virtual controller starts or stops.
  const path = hidDevice?.path;
  const active = useLiveData(path, activeOf);
  // Asked only when a mapping names a vJoy button.
  const vjoyButtons = useVJoyButtonCount(isConnected && active && (settings.buttons ?? []).some((b) => b.outputType === "vjoy-button"));
  const type = deviceTypeEntry(device.deviceType);

  const toggleMultiAxis = () => {
    if (multiAxis) {
      change(ops.convertToSingleAxis);
      setExpandedAxisId(null);
    } else openingChange((s) => ops.convertToMultiAxis(s, Date.now()), setExpandedAxisId);
  };
  const applyPreset = (preset: AxisPreset) => openingChange((s) => ops.applyAxisPreset(s, preset, Date.now), setExpandedAxisId);
  const addAxis = () => openingChange((s) => ops.addAxis(s, Date.now()), setExpandedAxisId);
  const removeAxis = (id: string) => {
    change((s) => ops.removeAxis(s, id));
    setExpandedAxisId((open) => (open === id ? null : open));
  };
  const updateAxis = (id: string, patch: Partial<AxisMappingEntry>) => change((s) => ops.updateAxis(s, id, patch));
  const addButton = () => openingChange((s) => ops.addButton(s, Date.now()), setExpandedButtonId);
  const removeButton = (id: string) => {
    change((s) => ops.removeButton(s, id));
    setExpandedButtonId((open) => (open === id ? null : open));
  };
  const updateButton = (id: string, patch: Partial<ButtonMappingEntry>) => change((s) => ops.updateButton(s, id, patch));
  const setShifterMode = (next: ops.ShifterMode) => openingChange((s) => ops.setShifterMode(s, next, Date.now()), setExpandedAxisId);
  const applyShifterPreset = (preset: ops.ShifterPreset) => change((s) => ops.applyShifterPreset(s, preset));
  const updateSingleAxis = (patch: ops.SingleAxisPatch) => change((s) => ops.updateSettings(s, patch));

  // The detection may end after the page is gone or shown again: it then applies the detected
  // input to the device's settings as they stand at that moment, through this device's handler.
  const detect = (buttonId: string) => {
    const handOn = onSettingsChange;
    void detectButton({ deviceId: device.id, buttonId }, (found) =>
      handOn((now) => {
        if (!(now.buttons ?? []).some((b) => b.id === buttonId)) return now; // removed meanwhile
        return ops.updateButton(now, buttonId, { inputByte: found.byteIndex, inputBit: found.bitIndex });
      }),
    );
  };

  const bindingLabel = (allAxes: boolean) =>
    tasks.sending ? "⚡ Sending Signal..." : allAxes ? "🎮 Send Binding Signal (All Axes)" : "🎮 Send Binding Signal";
  const bindingButton = (allAxes: boolean) => (
    <button
      type="button"
      onClick={() => void sendBindingSignal()}
      disabled={!active || tasks.sending}
      className={`w-full rounded-lg px-4 py-2 text-sm font-medium transition-colors ${FOCUS_RING} disabled:cursor-not-allowed ${
        tasks.sending ? "bg-amber-500/20 text-amber-300" : "bg-blue-600 text-white hover:bg-blue-700 disabled:bg-neutral-800 disabled:text-neutral-500"
      }`}
    >
      {bindingLabel(allAxes)}
    </button>
  );

  const subtitle = multiAxis ? `${axes.length} axis mapping${axes.length > 1 ? "s" : ""} configured` : "Map multiple HID bytes to separate vJoy axes";

  return (
    <div className="min-h-full bg-background" data-testid="device-detail">
      <header className={`${PAGE_HEADER} flex items-center gap-3`}>
        <IconButton label={t("common.back", "Back")} icon={<ChevronLeft className="h-5 w-5" />} onClick={onBack} />
        <div
          className={`flex h-11 w-11 shrink-0 items-center justify-center rounded-lg ${
            isConnected ? "bg-green-500/15 text-green-400" : "bg-neutral-800 text-text-secondary"
          }`}
          aria-hidden
        >
          {deviceTypeIcon(type.icon, true)}
        </div>
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-lg font-semibold text-white" title={device.name}>
            {device.name}
          </h1>
          <div className="flex items-center gap-2 text-sm">
            <span className={`h-2 w-2 rounded-full ${isConnected ? "animate-pulse bg-green-500" : "bg-neutral-600"}`} aria-hidden />
            <span className={isConnected ? "text-green-400" : "text-neutral-400"} data-testid="connection-status">
              {isConnected ? t("devices.connected", "Connected") : t("devices.disconnected", "Disconnected")}
            </span>
            {multiAxis && <span className="rounded-full bg-cyan-500/15 px-2 py-0.5 text-xs font-medium text-cyan-300">Multi-Axis</span>}
          </div>
        </div>
        {isConnected ? (
          <button
            type="button"
            onClick={onDisconnect}
            className={`shrink-0 whitespace-nowrap rounded-lg bg-neutral-800 px-4 py-2 text-sm font-medium text-neutral-200 hover:bg-neutral-700 ${FOCUS_RING}`}
          >
            {t("devices.disconnect", "Disconnect")}
          </button>
        ) : (
          hidDevice && (
            <button
              type="button"
              onClick={onConnect}
              className={`shrink-0 whitespace-nowrap rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 ${FOCUS_RING}`}
            >
              {t("devices.connect", "Connect")}
            </button>
          )
        )}
      </header>

      <div className="mx-auto max-w-4xl space-y-4 px-6 py-6">
        <Card>
          <div className="flex items-center justify-between gap-4">
            <div>
              <h2 id={multiAxisTitleId} className="font-semibold text-white">
                Multi-Axis Mode
              </h2>
              <p className="text-sm text-neutral-400" data-testid="multi-axis-subtitle">
                {subtitle}
              </p>
            </div>
            <Switch checked={multiAxis} onChange={toggleMultiAxis} labelledBy={multiAxisTitleId} />
          </div>
        </Card>

        {!multiAxis && (
          <>
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
              <Card>
                <p className="text-xs font-medium uppercase tracking-wide text-neutral-400">Input</p>
                <LivePercent path={path} figure="input" />
              </Card>
              <Card>
                <p className="text-xs font-medium uppercase tracking-wide text-neutral-400">Output</p>
                <LivePercent path={path} figure="output" active={active} />
              </Card>
              <Card>
                <div className="flex items-center justify-between">
                  <p className="text-xs font-medium uppercase tracking-wide text-neutral-400">vJoy</p>
                  <ActiveBadge active={active} />
                </div>
                <p className="mt-3 text-sm text-neutral-300">{active ? "Outputting to virtual controller" : "Connect device to start"}</p>
              </Card>
            </div>
            <p className="text-xs text-neutral-400">
              Visual delay is UI only (~60fps refresh). Actual input processing runs at full HID polling rate with no added latency.
            </p>

            <Card title="Response Curve">
              <LiveCurve path={path} settings={settings} editable height={240} onChange={({ curve }) => updateSingleAxis({ curve })} />
            </Card>

            <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
              <Card>
                <Slider
                  title="Deadzone"
                  valueText={`${settings.deadzone}%`}
                  value={settings.deadzone}
                  min={DEADZONE_RANGE[0]}
                  max={DEADZONE_RANGE[1]}
                  caption="Input below this value is ignored"
                  onChange={(deadzone) => updateSingleAxis({ deadzone })}
                />
              </Card>
              <Card>
                <Slider
                  title="Max Travel"
                  valueText={`${settings.maxTravel}%`}
                  value={settings.maxTravel}
                  min={MAX_TRAVEL_RANGE[0]}
                  max={MAX_TRAVEL_RANGE[1]}
                  caption="Input at this % = 100% output"
                  onChange={(maxTravel) => updateSingleAxis({ maxTravel })}
                />
              </Card>
              <Card>
                <div className="flex items-center justify-between gap-3">
                  <div>
                    <p id={invertTitleId} className="text-sm font-medium text-neutral-200">
                      Invert Axis
                    </p>
                    <p id={invertCaptionId} className="text-xs text-neutral-400">
                      Reverse input direction
                    </p>
                  </div>
                  <Switch
                    checked={settings.invertAxis}
                    onChange={() => change((s) => ops.updateSettings(s, { invertAxis: !s.invertAxis }))}
                    labelledBy={invertTitleId}
                    describedBy={invertCaptionId}
                  />
                </div>
              </Card>
              <Card>
                <p className="mb-2 text-sm font-medium text-neutral-200">Game Binding</p>
                {bindingButton(false)}
                <p className="mt-1 text-xs text-neutral-400">Click while in game binding menu</p>
              </Card>
            </div>
          </>
        )}

        {multiAxis && (
          <>
            <Card title="Quick Presets">
              <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
                {AXIS_PRESETS.map((preset) => (
                  <button
                    key={preset.id}
                    type="button"
                    onClick={() => applyPreset(preset)}
                    className={`flex items-start gap-3 rounded-lg border border-neutral-800 bg-neutral-900 p-3 text-left transition-colors hover:border-accent/60 hover:bg-neutral-800 ${FOCUS_RING}`}
                  >
                    <span className="text-xl" aria-hidden>
                      {preset.icon}
                    </span>
                    <span>
                      <span className="block text-sm font-medium text-white">{preset.name}</span>
                      <span className="block text-xs text-neutral-400">{preset.description}</span>
                    </span>
                  </button>
                ))}
              </div>
            </Card>

            <Card title="Axis Overview" actions={<ActiveBadge active={active} />}>
              <ul className="space-y-2" data-testid="axis-overview">
                {axes.map((axis) => (
                  <LiveAxisLine key={axis.id} path={path} id={axis.id} label={axis.label} enabled={axis.enabled} active={active} />
                ))}
              </ul>
            </Card>

            <div className="space-y-2">
              {axes.map((axis, index) => (
                <AxisMappingRow
                  key={axis.id}
                  path={path}
                  axis={axis}
                  index={index}
                  isExpanded={expandedAxisId === axis.id}
                  onToggleExpand={() => setExpandedAxisId((open) => (open === axis.id ? null : axis.id))}
                  onChange={(patch) => updateAxis(axis.id, patch)}
                  onRemove={() => removeAxis(axis.id)}
                />
              ))}
            </div>

            <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
              <AddButton label="Add Axis" onClick={addAxis} />
              {bindingButton(true)}
            </div>
          </>
        )}

        {isShifter && (
          <Card>
            <h2 className="font-semibold text-white">Shifter Mode</h2>
            <p className="mb-3 text-sm text-neutral-400">Choose how your shifter maps to the sim</p>
            <div className="grid grid-cols-3 gap-2" role="group" aria-label="Shifter Mode">
              {SHIFTER_MODES.map((choice) => {
                const current = choice.mode === mode;
                return (
                  <button
                    key={choice.mode}
                    type="button"
                    aria-pressed={current}
                    onClick={() => setShifterMode(choice.mode)}
                    className={`rounded-lg border p-3 text-center transition-colors ${FOCUS_RING} ${
                      current ? "border-blue-500 bg-blue-500/10" : "border-neutral-800 bg-neutral-900 hover:bg-neutral-800"
                    }`}
                  >
                    <span className="block text-xl" aria-hidden>
                      {choice.icon}
                    </span>
                    <span className={`block text-sm font-medium ${current ? "text-blue-300" : "text-white"}`}>{choice.label}</span>
                    <span className="block text-xs text-neutral-400">{choice.description}</span>
                  </button>
                );
              })}
            </div>
            {(mode === "digital" || mode === "both") && (
              <div className="mt-4">
                <p className="mb-2 text-xs font-medium uppercase tracking-wide text-neutral-400">Quick Presets</p>
                <div className="flex flex-wrap gap-2">
                  <button
                    type="button"
                    onClick={() => applyShifterPreset("sequential")}
                    className={`rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-1.5 text-sm text-neutral-200 hover:bg-neutral-800 ${FOCUS_RING}`}
                  >
                    Sequential (2 btns)
                  </button>
                  <button
                    type="button"
                    onClick={() => applyShifterPreset("h-pattern")}
                    className={`rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-1.5 text-sm text-neutral-200 hover:bg-neutral-800 ${FOCUS_RING}`}
                  >
                    H-Pattern (7 btns)
                  </button>
                </div>
              </div>
            )}
          </Card>
        )}

        <section className="space-y-3" aria-labelledby={buttonsTitleId}>
          <div className="flex items-center gap-2">
            <h2 id={buttonsTitleId} className="text-lg font-semibold text-white">
              Button Mappings
            </h2>
            {buttons.length > 0 && (
              <span className="rounded-full bg-neutral-800 px-2 py-0.5 text-xs font-medium text-neutral-300" data-testid="button-count">
                {buttons.length}
              </span>
            )}
          </div>
          {buttons.length === 0 ? (
            <div className="rounded-xl border border-dashed border-neutral-800 p-6 text-center">
              <p className="font-medium text-neutral-300">No buttons mapped yet</p>
              <p className="text-sm text-neutral-400">Map physical buttons to vJoy buttons or keyboard keys</p>
            </div>
          ) : (
            <>
              <Card title="Live Status">
                <ul className="flex flex-wrap gap-2" data-testid="button-chips">
                  {buttons.map((b) => (
                    <LiveButtonChip key={b.id} path={path} button={b} />
                  ))}
                </ul>
              </Card>
              <div className="space-y-2">
                {buttons.map((b, index) => (
                  <LiveButtonMappingRow
                    key={b.id}
                    path={path}
                    button={b}
                    index={index}
                    isExpanded={expandedButtonId === b.id}
                    onToggleExpand={() => setExpandedButtonId((open) => (open === b.id ? null : b.id))}
                    onChange={(patch) => updateButton(b.id, patch)}
                    onRemove={() => removeButton(b.id)}
                    onDetect={() => detect(b.id)}
                    isDetecting={tasks.detection?.deviceId === device.id && tasks.detection.buttonId === b.id}
                    vjoyButtons={vjoyButtons}
                  />
                ))}
              </div>
            </>
          )}
          <AddButton label="Add Button" onClick={addButton} />
        </section>
      </div>
    </div>
  );
}
