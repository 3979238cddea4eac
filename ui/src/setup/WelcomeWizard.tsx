// The first start's questions on how the program runs on the system: launch at log-in, start
// hidden, stay in the tray. "Let's Go!" applies them (the autostart entry, with the start hidden
// only when chosen, and what closing the window does) and stores the answers; every way out marks
// the first run as complete.

import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../components";
import { useFocusAfterChange } from "../components/focus";
import { disableAutostart, enableAutostart, setCloseToTray } from "../lib/native";
import { updatePreferences, type PartnerConfig } from "../lib/storage";
import { StartScreen } from "./StartScreen";

export interface WelcomeWizardProps {
  partnerConfig?: PartnerConfig | null;
  onComplete: () => void;
}

export interface StartupToggles {
  launchOnStartup: boolean;
  startMinimized: boolean;
  minimizeToTray: boolean;
}

type ToggleKey = keyof StartupToggles;

const ROWS: { key: ToggleKey; title: string; description: string; emoji: string }[] = [
  { key: "launchOnStartup", title: "wizard.launchAtStartup", description: "wizard.launchAtStartupDesc", emoji: "🚀" },
  { key: "startMinimized", title: "wizard.startMinimized", description: "wizard.startMinimizedDesc", emoji: "📦" },
  { key: "minimizeToTray", title: "wizard.minimizeToTray", description: "wizard.minimizeToTrayDesc", emoji: "🔽" },
];

/**
 * What the summary shows as enabled. Starting hidden only happens through the autostart entry,
 * so without launch at log-in it is shown as disabled (the toggle's own value is still stored).
 */
export function summaryOf(t: StartupToggles): StartupToggles {
  return {
    launchOnStartup: t.launchOnStartup,
    startMinimized: t.startMinimized && t.launchOnStartup,
    minimizeToTray: t.minimizeToTray,
  };
}

export function WelcomeWizard({ partnerConfig, onComplete }: WelcomeWizardProps) {
  const { t } = useTranslation();
  const [step, setStep] = useState<0 | 1>(0);
  const [toggles, setToggles] = useState<StartupToggles>({ launchOnStartup: true, startMinimized: true, minimizeToTray: true });
  const [applying, setApplying] = useState(false);
  const headingId = useId();
  const panel = useRef<HTMLElement>(null);
  // "Continue" and "Back" leave with their step: the keyboard goes on from the new step's heading.
  useFocusAfterChange(step, panel);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const flip = (key: ToggleKey) => setToggles((current) => ({ ...current, [key]: !current[key] }));

  const apply = async () => {
    setApplying(true);
    try {
      await (toggles.launchOnStartup ? enableAutostart(toggles.startMinimized) : disableAutostart());
      updatePreferences({ ...toggles, firstRunComplete: true });
      // Closing follows the choice from now on; a native side that cannot be told keeps what the
      // page told it at its start.
      await setCloseToTray(toggles.minimizeToTray).catch((error) => console.error("Failed to apply the close choice:", error));
    } catch (error) {
      // The wizard ends either way; the settings page shows the entry's real state later.
      console.error("Failed to apply startup settings:", error);
      updatePreferences({ firstRunComplete: true });
    }
    onComplete();
    if (mounted.current) setApplying(false);
  };

  const skip = () => {
    updatePreferences({ firstRunComplete: true });
    onComplete();
  };

  const summary = summaryOf(toggles);
  const logo = partnerConfig?.partnerLogoUrl || "/logo-only.png";

  const progress = (
    <div className="mt-4 flex gap-2" aria-hidden="true" data-testid="wizard-progress">
      {[0, 1].map((dot) => (
        <span
          key={dot}
          data-state={dot === step ? "current" : dot < step ? "passed" : "coming"}
          className={`h-2 w-2 rounded-full ${dot === step ? "bg-blue-500" : dot < step ? "bg-blue-500/50" : "bg-neutral-700"}`}
        />
      ))}
    </div>
  );

  return (
    <StartScreen title={t("wizard.welcome")} subtitle={t("wizard.setupDescription")} extra={progress} logo={logo} width="max-w-lg">
      <section ref={panel} aria-labelledby={headingId} className="rounded-xl border border-neutral-800 bg-neutral-900 p-6 shadow-xl">
        {step === 0 ? (
          <>
            <h2 id={headingId} className="text-lg font-semibold text-white">
              {t("wizard.startupSettings")}
            </h2>
            <p className="mt-1 text-sm text-neutral-400">{t("wizard.startupDescription")}</p>
            <div className="mt-5 space-y-3">
              {ROWS.map((row) => (
                <ToggleRow key={row.key} title={t(row.title)} description={t(row.description)} checked={toggles[row.key]} onToggle={() => flip(row.key)} />
              ))}
            </div>
            <button type="button" onClick={() => setStep(1)} className={`mt-6 w-full ${PRIMARY}`}>
              {t("common.continue")}
            </button>
          </>
        ) : (
          <>
            <h2 id={headingId} className="text-lg font-semibold text-white">
              {t("wizard.allSet")}
            </h2>
            <p className="mt-1 text-sm text-neutral-400">{t("wizard.summaryDescription")}</p>
            <dl className="mt-5 divide-y divide-neutral-800 rounded-lg border border-neutral-800">
              {ROWS.map((row) => (
                <div key={row.key} className="flex items-center gap-3 px-4 py-3" data-testid={`summary-${row.key}`}>
                  <span aria-hidden="true" className="text-xl">
                    {row.emoji}
                  </span>
                  <dt className="flex-1 text-sm text-neutral-200">{t(row.title)}</dt>
                  <dd className={`text-sm font-medium ${summary[row.key] ? "text-blue-400" : "text-neutral-400"}`}>
                    {summary[row.key] ? t("common.enabled") : t("common.disabled")}
                  </dd>
                </div>
              ))}
            </dl>
            <p className="mt-4 text-xs text-neutral-400">{t("wizard.summaryNote")}</p>
            <div className="mt-6 flex gap-3">
              <button type="button" onClick={() => setStep(0)} disabled={applying} className={`flex-1 ${SECONDARY}`}>
                {t("common.back", "← Back")}
              </button>
              <button
                type="button"
                onClick={() => void apply()}
                disabled={applying}
                aria-busy={applying || undefined}
                className={`inline-flex flex-1 items-center justify-center gap-2 ${PRIMARY}`}
              >
                {applying ? (
                  <>
                    <Spinner size="sm" tone="white" />
                    {t("wizard.applying")}
                  </>
                ) : (
                  t("wizard.letsGo")
                )}
              </button>
            </div>
          </>
        )}
      </section>

      <div className="mt-4 text-center">
        <button
          type="button"
          onClick={skip}
          disabled={applying}
          className="rounded px-2 py-1 text-sm text-neutral-400 underline-offset-2 hover:text-neutral-300 hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 disabled:opacity-50"
        >
          {t("wizard.skipDefaults")}
        </button>
      </div>
    </StartScreen>
  );
}

// A row that is one big label: a press anywhere on it flips the tick box, as do Space and a
// click on the box itself.
function ToggleRow({ title, description, checked, onToggle }: { title: string; description: string; checked: boolean; onToggle: () => void }) {
  const titleId = useId();
  const descriptionId = useId();
  return (
    <label
      className={`flex cursor-pointer items-start gap-3 rounded-lg border px-4 py-3 transition-colors has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-blue-400 ${
        checked ? "border-blue-500/50 bg-blue-500/10" : "border-neutral-800 bg-neutral-800/40 hover:border-neutral-700"
      }`}
    >
      <input
        type="checkbox"
        checked={checked}
        onChange={onToggle}
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        className="mt-0.5 h-5 w-5 shrink-0 cursor-pointer rounded accent-blue-500 focus-visible:outline-none"
      />
      <span>
        <span id={titleId} className="block text-sm font-medium text-white">
          {title}
        </span>
        <span id={descriptionId} className="block text-xs text-neutral-400">
          {description}
        </span>
      </span>
    </label>
  );
}

const FOCUS = "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-900";
const PRIMARY = `rounded-lg bg-blue-600 px-4 py-2.5 font-medium text-white transition-colors hover:bg-blue-700 disabled:cursor-wait disabled:opacity-70 ${FOCUS}`;
const SECONDARY = `rounded-lg border border-neutral-700 px-4 py-2.5 font-medium text-neutral-200 transition-colors hover:bg-neutral-800 disabled:opacity-50 ${FOCUS}`;
