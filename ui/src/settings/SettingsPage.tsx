// The main shell's settings: launch at log-in with the wizard's two other choices (start hidden,
// close to the tray), the interface language, the drivers' state with a way back to the driver
// set-up, developer options with the factory reset, and the about box. Created afresh on every
// visit, so the requests of its opening repeat each time.

import { useEffect, useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Globe, Info, Power, RefreshCw, Settings as Gear, SquareTerminal, TriangleExclamationPoint } from "lucide-react";
import { ConfirmDialog, Modal, PAGE_HEADER, Switch } from "../components";
import { MarkupText } from "../i18n/MarkupText";
import { checkDriverStatus, disableAutostart, enableAutostart, isAutostartEnabled, isTrayShown, setCloseToTray } from "../lib/native";
import { getAppVersion } from "../lib/platform";
import { getPreferences, updatePreferences } from "../lib/storage";
import { LanguageChoice } from "../setup/LanguageChoice";
import { useFactoryReset } from "./factoryReset";

export interface SettingsPageProps {
  onShowDriverSetup: () => void;
}

interface Drivers {
  hidhide: boolean;
  vjoy: boolean;
  vjoyConfigured: boolean;
}

export function SettingsPage({ onShowDriverSetup }: SettingsPageProps) {
  const { t, i18n } = useTranslation();
  const [autostart, setAutostart] = useState(false);
  const [autostartBusy, setAutostartBusy] = useState(true);
  const [language, setLanguage] = useState(() => getPreferences().language || "en");
  const [drivers, setDrivers] = useState<Drivers>({ hidhide: false, vjoy: false, vjoyConfigured: false });
  const [version, setVersion] = useState("...");
  const [devToolsNotice, setDevToolsNotice] = useState(false);
  const [startMinimized, setStartMinimized] = useState(() => getPreferences().startMinimized);
  const [closeToTray, setCloseToTrayChoice] = useState(() => getPreferences().minimizeToTray);
  // Unknown until asked: no note is drawn for a tray that may well be there.
  const [trayShown, setTrayShown] = useState<boolean | null>(null);
  const reset = useFactoryReset();

  // Three independent requests: none waits for another, and each failure leaves only its own part.
  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    isAutostartEnabled()
      .then((enabled) => live && setAutostart(enabled))
      .catch(() => {})
      .finally(() => live && setAutostartBusy(false));
    checkDriverStatus().then(
      (s) => live && setDrivers({ hidhide: s.hidhide_installed, vjoy: s.vjoy_installed, vjoyConfigured: s.vjoy_device_configured }),
      (error) => console.error("Failed to check driver status:", error),
    );
    isTrayShown().then(
      (shown) => live && setTrayShown(shown),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  // The switch changes the system's entry only; the stored wizard answer stays as it was. After a
  // failure it shows what the entry really is, which need not be what was shown before.
  const toggleAutostart = async () => {
    if (autostartBusy) return;
    setAutostartBusy(true);
    try {
      if (autostart) {
        await disableAutostart();
        setAutostart(false);
      } else {
        await enableAutostart(startMinimized);
        setAutostart(true);
      }
    } catch (error) {
      console.error("Failed to toggle autostart:", error);
      try {
        setAutostart(await isAutostartEnabled());
      } catch {
        // Nothing better is known than what the switch shows.
      }
    } finally {
      setAutostartBusy(false);
    }
  };

  // Starting hidden is the start-up entry's argument: it is written again with the new choice,
  // and the choice is stored only once the entry carries it. The switch shows the new choice from
  // the click on (held, while the entry is written), since the entry carries it before its answer
  // comes back; a failure puts the old one back.
  const toggleStartMinimized = async () => {
    if (autostartBusy || !autostart) return;
    setAutostartBusy(true);
    const next = !startMinimized;
    setStartMinimized(next);
    try {
      await enableAutostart(next);
      updatePreferences({ startMinimized: next });
    } catch (error) {
      console.error("Failed to change the start-up entry:", error);
      setStartMinimized(!next);
    } finally {
      setAutostartBusy(false);
    }
  };

  const toggleCloseToTray = (next: boolean) => {
    setCloseToTrayChoice(next);
    updatePreferences({ minimizeToTray: next });
    setCloseToTray(next).catch((error) => console.error("Failed to apply the close choice:", error));
  };

  const chooseLanguage = (code: string) => {
    setLanguage(code);
    void i18n.changeLanguage(code);
    updatePreferences({ language: code });
  };

  // The web view of this program offers no developer tools (they are switched off in the window,
  // and no command opens them), so the button says so instead of promising an inspector.
  const inspect = () => setDevToolsNotice(true);

  const vjoyState = drivers.vjoy
    ? drivers.vjoyConfigured
      ? { dot: "bg-green-500", text: t("settings.installedConfigured"), tone: "text-green-400" }
      : { dot: "bg-amber-500", text: t("settings.needsConfiguration"), tone: "text-amber-400" }
    : { dot: "bg-red-500", text: t("settings.notInstalled"), tone: "text-red-400" };
  const hidhideState = drivers.hidhide
    ? { dot: "bg-green-500", text: t("settings.installedReady"), tone: "text-green-400" }
    : { dot: "bg-amber-500", text: t("settings.notInstalled"), tone: "text-amber-400" };

  return (
    <div className="min-h-full bg-background">
      <header className={PAGE_HEADER}>
        <h1 className="text-xl font-semibold text-white">{t("settings.title")}</h1>
        <p className="text-sm text-text-secondary">{t("settings.subtitle")}</p>
      </header>

      <div className="mx-auto max-w-2xl space-y-6 px-6 py-6">
        <Section icon={<Power className="h-5 w-5" />} title={t("settings.startup")}>
          <SwitchRow
            title={t("settings.runAtStartup")}
            description={t("settings.runAtStartupDesc")}
            checked={autostart}
            onChange={() => void toggleAutostart()}
            disabled={autostartBusy}
          />
          {/* Only a start at log-in can start hidden: the row belongs to the one above. */}
          <div className="border-l-2 border-neutral-800 pl-4">
            <SwitchRow
              title={t("wizard.startMinimized")}
              description={t("wizard.startMinimizedDesc")}
              checked={startMinimized}
              onChange={() => void toggleStartMinimized()}
              disabled={autostartBusy || !autostart}
            />
          </div>
          <SwitchRow title={t("settings.minimizeToTray")} description={t("settings.minimizeToTrayDesc")} checked={closeToTray} onChange={toggleCloseToTray} />
          {trayShown === false && (
            <InfoBox icon={<Info className="h-4 w-4 text-amber-400" />} title={t("settings.noTrayTitle")} testId="no-tray">
              {t("settings.noTray")}
            </InfoBox>
          )}
        </Section>

        <Section icon={<Globe className="h-5 w-5" />} title={t("settings.language")}>
          <div>
            <p className="text-sm font-medium text-white">{t("settings.language")}</p>
            <p className="text-sm text-neutral-400">{t("settings.languageDesc")}</p>
          </div>
          <LanguageChoice selected={language} onChoose={chooseLanguage} label={t("settings.language")} size="small" />
        </Section>

        <Section icon={<Gear className="h-5 w-5" />} title={t("settings.drivers")}>
          <div className="grid grid-cols-2 gap-3">
            <DriverTile name="HidHide" state={hidhideState} testId="driver-hidhide" />
            <DriverTile name="vJoy" state={vjoyState} testId="driver-vjoy" />
          </div>
          <button
            type="button"
            onClick={onShowDriverSetup}
            className={`flex w-full items-center justify-center gap-2 rounded-lg border border-neutral-700 bg-neutral-800 px-4 py-2.5 text-sm font-medium text-white transition-colors hover:bg-neutral-700 ${FOCUS}`}
          >
            <RefreshCw className="h-4 w-4" aria-hidden="true" />
            {t("settings.rerunDriverSetup")}
          </button>
          <InfoBox icon={<TriangleExclamationPoint className="h-4 w-4 text-amber-400" />} title={t("settings.aboutDrivers")}>
            <MarkupText text={t("settings.driversExplanation")} />
          </InfoBox>
        </Section>

        <Section icon={<SquareTerminal className="h-5 w-5" />} title="Developer Options" danger>
          <div className="flex items-center justify-between gap-4">
            <div>
              <p className="font-medium text-white">Open Dev Tools</p>
              <p className="text-sm text-neutral-400">View console logs and application state</p>
            </div>
            <button
              type="button"
              onClick={inspect}
              className={`shrink-0 rounded-lg border border-neutral-700 px-4 py-2 text-sm text-neutral-200 hover:bg-neutral-800 ${FOCUS}`}
            >
              Inspect UI
            </button>
          </div>
          <div className="border-t border-neutral-800 pt-4">
            <div className="flex items-center justify-between gap-4">
              <div>
                <p className="font-medium text-rose-400">Reset Application Storage</p>
                <p className="text-sm text-neutral-400">Wipes the cached devices and configurations stored by the app.</p>
              </div>
              <button
                type="button"
                onClick={reset.ask}
                className={`shrink-0 rounded-lg bg-rose-600 px-4 py-2 text-sm font-medium text-white hover:bg-rose-700 ${FOCUS}`}
              >
                Factory Reset
              </button>
            </div>
            {reset.error && (
              <p role="alert" className="mt-3 rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-200">
                {reset.error}
              </p>
            )}
          </div>
        </Section>

        <Section icon={<Info className="h-5 w-5" />} title={t("settings.about")}>
          <div className="flex items-center gap-4">
            <img src="/logo-only.png" alt="" width={48} height={48} className="h-12 w-12 rounded-lg" />
            <div>
              <p className="font-semibold text-white">{t("settings.appName")}</p>
              <p className="text-sm text-neutral-400" data-testid="app-version">
                {t("settings.appVersion", { version })}
              </p>
              <p className="text-sm text-neutral-400">{t("settings.appTagline")}</p>
            </div>
          </div>
          <p className="border-t border-neutral-800 pt-4 text-sm text-neutral-400">{t("settings.appDescription")}</p>
        </Section>
      </div>

      <ConfirmDialog
        open={reset.asking}
        title="Factory Reset"
        message={
          <>
            <p className="font-medium text-white">Are you sure you want to reset all application data?</p>
            <p className="mt-2">All device configurations and saved devices will be cleared; connected devices are released first. The app will restart.</p>
          </>
        }
        confirmLabel="Factory Reset"
        destructive
        busy={reset.running}
        onConfirm={() => void reset.confirm()}
        onCancel={reset.cancel}
      />
      <DevToolsNotice open={devToolsNotice} onClose={() => setDevToolsNotice(false)} />
    </div>
  );
}

const FOCUS = "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-900";

function Section({ icon, title, danger = false, children }: { icon: ReactNode; title: string; danger?: boolean; children: ReactNode }) {
  const headingId = useId();
  return (
    <section aria-labelledby={headingId} className={`rounded-xl border bg-neutral-900 ${danger ? "border-rose-500/40" : "border-neutral-800"}`}>
      <h2
        id={headingId}
        className={`flex items-center gap-2 border-b px-5 py-3 font-semibold ${danger ? "border-rose-500/30 text-rose-400" : "border-neutral-800 text-white"}`}
      >
        <span aria-hidden="true" className={danger ? "text-rose-400" : "text-accent"}>
          {icon}
        </span>
        {title}
      </h2>
      <div className="space-y-4 p-5">{children}</div>
    </section>
  );
}

// A setting's title and description beside its switch, which they name and describe.
function SwitchRow(props: { title: string; description: string; checked: boolean; onChange: (checked: boolean) => void; disabled?: boolean }) {
  const titleId = useId();
  const descriptionId = useId();
  return (
    <div className="flex items-center justify-between gap-4">
      <div>
        <p id={titleId} className="font-medium text-white">
          {props.title}
        </p>
        <p id={descriptionId} className="text-sm text-neutral-400">
          {props.description}
        </p>
      </div>
      <Switch checked={props.checked} onChange={props.onChange} disabled={props.disabled} labelledBy={titleId} describedBy={descriptionId} />
    </div>
  );
}

function InfoBox({ icon, title, testId, children }: { icon: ReactNode; title: string; testId?: string; children: ReactNode }) {
  return (
    <div className="flex gap-3 rounded-lg border border-neutral-800 bg-neutral-950/60 p-3" data-testid={testId}>
      <span aria-hidden="true" className="mt-0.5 shrink-0">
        {icon}
      </span>
      <div>
        <p className="text-sm font-medium text-white">{title}</p>
        <p className="text-sm text-neutral-400">{children}</p>
      </div>
    </div>
  );
}

function DriverTile({ name, state, testId }: { name: string; state: { dot: string; text: string; tone: string }; testId: string }) {
  return (
    <div className="rounded-lg border border-neutral-800 bg-neutral-800/40 p-3" data-testid={testId}>
      <p className="text-sm font-medium text-white">{name}</p>
      <p className={`mt-1 flex items-center gap-2 text-sm ${state.tone}`}>
        <span aria-hidden="true" className={`h-2 w-2 rounded-full ${state.dot}`} data-dot />
        {state.text}
      </p>
    </div>
  );
}

function DevToolsNotice({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal open={open} onClose={onClose} title="Open Dev Tools">
      <div className="space-y-2 px-5 py-4 text-sm text-neutral-300">
        <p className="font-medium text-white">DevTools are disabled in this build.</p>
        <p>
          This window has no inspector. To inspect the interface, start Vantorel with VANTOREL_BACKEND=loopback and open the address it prints in a browser,
          whose own developer tools then work on the page.
        </p>
      </div>
      <div className="flex justify-end border-t border-neutral-800 px-5 py-3">
        <button type="button" onClick={onClose} className={`rounded-lg bg-neutral-800 px-4 py-2 text-sm text-white hover:bg-neutral-700 ${FOCUS}`}>
          {t("common.close")}
        </button>
      </div>
    </Modal>
  );
}
