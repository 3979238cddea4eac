// The full-window screen that makes sure vJoy (required) and HidHide (optional) are present:
// it detects both, installs what is missing, guides the manual vJoy configuration step and
// recognises an installation that needs a restart first.

import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Modal, Spinner } from "../components";
import { focusableIn, focusLost } from "../components/focus";
import { checkDriverStatus, installHidHide, installVJoy, openDriverDownloadPage, openVJoyConfig } from "../lib/native";
import type { DriverName, InstallResult } from "../lib/types";
import {
  AUTO_COMPLETE_MS,
  CONFIGURE_STEPS,
  decideCheck,
  DOWNLOAD_PAUSE_MS,
  NOT_DETECTED,
  RESTART_MARKER,
  STATUS,
  stepRows,
  type DriverProgress,
  type InstallStep,
  type SetupPhase,
  type StepRow,
} from "./driverSetup";
import { StartScreen } from "./StartScreen";

export interface DriverSetupScreenProps {
  onComplete: () => void;
  onSkip?: () => void;
}

const pause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// A download page that cannot be opened is not worth a message: the buttons are a convenience.
const openPage = (driver: DriverName) => void openDriverDownloadPage(driver).catch(() => {});

export function DriverSetupScreen({ onComplete, onSkip }: DriverSetupScreenProps) {
  const [phase, setPhase] = useState<SetupPhase>("checking");
  const [vjoy, setVjoy] = useState<DriverProgress>(NOT_DETECTED);
  const [hidhide, setHidhide] = useState<DriverProgress>(NOT_DETECTED);
  const [step, setStep] = useState<InstallStep>(0);
  const [status, setStatus] = useState<string>(STATUS.checking);
  const [checking, setChecking] = useState(false);
  const [restartNotice, setRestartNotice] = useState(false);

  // A panel replaced under the control that was pressed takes the focus to its own first way on
  // (the install's website button, a failure's download), never leaving it on the page's body.
  const panelRef = useRef<HTMLElement>(null);
  const shownPhase = useRef(phase);
  useEffect(() => {
    if (shownPhase.current === phase) return;
    shownPhase.current = phase;
    if (focusLost() && panelRef.current) focusableIn(panelRef.current)[0]?.focus();
  }, [phase]);

  const mounted = useRef(false);
  const completeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onCompleteRef = useRef(onComplete);
  onCompleteRef.current = onComplete;

  // The current panel stays up while the check runs; only its answer changes the phase.
  const check = useCallback(async () => {
    setChecking(true);
    try {
      const outcome = decideCheck(await checkDriverStatus());
      if (!mounted.current) return;
      setVjoy(outcome.vjoy);
      setHidhide(outcome.hidhide);
      setPhase(outcome.phase);
      setStatus(outcome.status);
      if (outcome.phase === "complete") {
        clearTimeout(completeTimer.current);
        completeTimer.current = setTimeout(() => onCompleteRef.current(), AUTO_COMPLETE_MS);
      }
    } catch (error) {
      console.error("Failed to check drivers:", error);
      if (!mounted.current) return;
      setPhase("error");
      setStatus(STATUS.checkFailed);
    } finally {
      if (mounted.current) setChecking(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void check();
    return () => {
      mounted.current = false;
      clearTimeout(completeTimer.current);
    };
  }, [check]);

  // One driver's download pause and install; none when the screen went away meanwhile.
  const installDriver = async (
    setDriver: (change: (d: DriverProgress) => DriverProgress) => void,
    downloading: string,
    installing: string,
    run: () => Promise<InstallResult>,
  ): Promise<InstallResult | null> => {
    setPhase("downloading");
    setStatus(downloading);
    setDriver((d) => ({ ...d, downloading: true }));
    await pause(DOWNLOAD_PAUSE_MS);
    if (!mounted.current) return null;
    setStatus(installing);
    setDriver((d) => ({ ...d, downloading: false, installing: true }));
    setPhase("installing");
    const result = await run();
    if (!mounted.current) return null;
    setDriver((d) => ({ ...d, installed: d.installed || result.success, installing: false }));
    return result;
  };

  // One installation at a time: its button exists only in phase "ready", and nothing else
  // changes the phase until it ends. The driver states are those of the check before it.
  const install = async () => {
    const needVJoy = !vjoy.installed;
    const needHidHide = !hidhide.installed;
    setPhase("downloading");
    setStep(1);
    if (needVJoy) {
      const result = await installDriver(setVjoy, STATUS.downloadingVJoy, STATUS.installingVJoy, installVJoy);
      if (!result) return;
      if (!result.success) {
        const restart = result.message.includes(RESTART_MARKER);
        setPhase(restart ? "restart-required" : "error");
        setStatus(restart ? STATUS.restart : result.message);
        return;
      }
    }
    setStep(2);
    // HidHide is optional: its failure is neither shown nor does it stop the installation.
    if (needHidHide && !(await installDriver(setHidhide, STATUS.downloadingHidHide, STATUS.installingHidHide, installHidHide))) return;
    setStep(3);
    setStatus(STATUS.verifying);
    await check();
  };

  const openConfig = async () => {
    try {
      await openVJoyConfig();
      setStatus(STATUS.configOpened);
    } catch {
      setStatus(STATUS.configFailed);
    }
  };

  const skip = onSkip ? (label: string) => <SecondaryButton onClick={onSkip}>{label}</SecondaryButton> : () => null;
  const checkAgain = (label: string) => (
    <SecondaryButton onClick={() => void check()} busy={checking}>
      {label}
    </SecondaryButton>
  );

  let panel: ReactNode;
  switch (phase) {
    case "checking":
      panel = (
        <div className="flex flex-col items-center gap-4 py-8 text-neutral-300" role="status">
          <Spinner size="lg" />
          <p>Detecting installed drivers...</p>
        </div>
      );
      break;
    case "ready":
      panel = (
        <div className="space-y-4">
          <DriverCard
            emoji="🕹️"
            title="vJoy Virtual Joystick"
            subtitle="Required for sim racing input"
            installed={vjoy.installed}
            missingText="Not installed"
          />
          <DriverCard emoji="👻" title="HidHide" subtitle="Optional - hides original device" installed={hidhide.installed} missingText="Optional" />
          <div className="flex flex-col gap-2 pt-2">
            <PrimaryButton onClick={() => void install()}>Install Required Drivers</PrimaryButton>
            {skip("Skip for now")}
          </div>
        </div>
      );
      break;
    case "downloading":
    case "installing":
      panel = <InstallProgress phase={phase} status={status} rows={stepRows(step, vjoy, hidhide)} />;
      break;
    case "configuring":
      panel = (
        <div className="space-y-4">
          <div className="rounded-lg border border-yellow-500/40 bg-yellow-500/10 p-4">
            <h2 className="font-semibold text-yellow-300">vJoy Configuration Required</h2>
            <p className="mt-1 text-sm text-yellow-100/80">vJoy is installed but needs to be configured. You need to create a virtual joystick device.</p>
            <ol className="mt-3 list-decimal space-y-1 pl-5 text-sm text-neutral-200">
              {CONFIGURE_STEPS.map((text) => (
                <li key={text}>{text}</li>
              ))}
            </ol>
          </div>
          <div className="flex flex-col gap-2">
            <PrimaryButton onClick={() => void openConfig()}>Open vJoy Config</PrimaryButton>
            {checkAgain("Check Again")}
            {skip("Skip for now (limited functionality)")}
          </div>
        </div>
      );
      break;
    case "complete":
      panel = (
        <div className="flex flex-col items-center gap-3 py-6 text-center">
          <span aria-hidden="true" className="flex h-16 w-16 items-center justify-center rounded-full bg-green-500/15 text-4xl text-green-400">
            ✓
          </span>
          <h2 className="text-xl font-semibold text-white">All Set!</h2>
          <p className="text-neutral-400">Drivers are installed and configured.</p>
          <PrimaryButton onClick={onComplete}>Continue to App →</PrimaryButton>
        </div>
      );
      break;
    case "error":
      panel = (
        <div className="space-y-4">
          <div className="rounded-lg border border-red-500/40 bg-red-500/10 p-4" role="alert">
            <h2 className="font-semibold text-red-300">Installation Failed</h2>
            <p className="mt-1 break-words text-sm text-red-100" data-testid="setup-error">
              {status}
            </p>
            <p className="mt-2 text-sm text-neutral-400">Try running the installer manually or check if antivirus is blocking.</p>
          </div>
          <div className="flex flex-col gap-2">
            <PrimaryButton onClick={() => openPage("vjoy")}>Download vJoy Manually</PrimaryButton>
            {checkAgain("Retry")}
            {skip("Skip for now")}
          </div>
        </div>
      );
      break;
    case "restart-required":
      panel = (
        <div className="space-y-4">
          <div className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-4">
            <h2 className="font-semibold text-amber-300">Restart Required</h2>
            <p className="mt-1 text-sm text-amber-100/90">vJoy has been installed, but your computer needs to restart to complete the driver setup.</p>
            <p className="mt-2 text-sm text-neutral-400">After restarting, open Vantorel again to continue setup.</p>
          </div>
          <div className="flex flex-col gap-2">
            {checkAgain("Check Again")}
            <PrimaryButton onClick={() => setRestartNotice(true)}>Restart Now</PrimaryButton>
            {skip("Continue anyway (may not work)")}
          </div>
        </div>
      );
      break;
  }

  // A failure is said in its panel, under "Installation Failed"; the line under the title would
  // only say it a second time.
  return (
    <StartScreen title="Vantorel Setup" subtitle={phase === "error" ? "" : status} statusId="setup-status" width="max-w-lg" data={{ "data-phase": phase }}>
      <section ref={panelRef} className="rounded-xl border border-neutral-800 bg-neutral-900 p-6 shadow-xl">
        {panel}
      </section>
      <p className="mt-4 text-center text-xs text-neutral-400">These drivers are required to convert your HID device input to virtual joystick output.</p>
      <RestartNotice open={restartNotice} onClose={() => setRestartNotice(false)} />
    </StartScreen>
  );
}

function InstallProgress({ phase, status, rows }: { phase: "downloading" | "installing"; status: string; rows: StepRow[] }) {
  return (
    <div className="space-y-5">
      <ol className="space-y-3" aria-label="Installation steps">
        {rows.map((row) => (
          <StepItem key={row.number} row={row} />
        ))}
      </ol>
      <div className="rounded-lg border border-neutral-800 bg-neutral-950/60 p-4" role="status">
        <div className="flex items-center gap-2 text-sm text-neutral-200">
          <Spinner size="sm" />
          <span>{status}</span>
        </div>
        {phase === "downloading" && (
          <div className="mt-3 h-1.5 w-full overflow-hidden rounded-full bg-neutral-800" aria-hidden="true">
            <div className="h-full w-3/5 animate-pulse rounded-full bg-blue-500" />
          </div>
        )}
        <p className="mt-2 text-xs text-neutral-400">
          {phase === "downloading" ? "Downloading from official source..." : 'A Windows UAC prompt may appear. Please click "Yes" to continue.'}
        </p>
      </div>
      <div className="border-t border-neutral-800 pt-4">
        <p className="mb-2 text-xs text-neutral-400">Having trouble? Download manually:</p>
        <div className="flex gap-2">
          <SmallButton onClick={() => openPage("vjoy")}>📥 vJoy Website</SmallButton>
          <SmallButton onClick={() => openPage("hidhide")}>📥 HidHide Website</SmallButton>
        </div>
      </div>
    </div>
  );
}

const BADGE = {
  done: "bg-green-500 text-white",
  current: "animate-pulse bg-blue-600 text-white",
  waiting: "bg-neutral-800 text-neutral-400",
} as const;
const LABEL = { done: "text-green-400", current: "text-white", waiting: "text-neutral-400" } as const;

function StepItem({ row }: { row: StepRow }) {
  return (
    <li className="flex items-center gap-3" data-look={row.look} aria-current={row.look === "current" ? "step" : undefined}>
      <span className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-full text-sm font-semibold ${BADGE[row.look]}`}>
        {row.look === "done" ? "✓" : row.number}
      </span>
      <span className={`text-sm ${LABEL[row.look]}`}>{row.label}</span>
    </li>
  );
}

function DriverCard(props: { emoji: string; title: string; subtitle: string; installed: boolean; missingText: string }) {
  const { emoji, title, subtitle, installed, missingText } = props;
  return (
    <div
      className={`flex items-center gap-4 rounded-lg border p-4 ${installed ? "border-green-500/40 bg-green-500/10" : "border-neutral-800 bg-neutral-800/40"}`}
      data-installed={installed}
    >
      <span aria-hidden="true" className="text-3xl">
        {emoji}
      </span>
      <div className="min-w-0 flex-1">
        <h2 className="font-medium text-white">{title}</h2>
        <p className="text-xs text-neutral-400">{subtitle}</p>
      </div>
      <span className={`shrink-0 text-sm ${installed ? "text-green-400" : "text-neutral-400"}`}>{installed ? "✓ Installed" : missingText}</span>
    </div>
  );
}

function RestartNotice({ open, onClose }: { open: boolean; onClose: () => void }) {
  const textId = useId();
  return (
    <Modal open={open} onClose={onClose} labelledBy={textId} role="alertdialog" closeButton={false}>
      <div className="p-5">
        <p id={textId} className="text-sm text-neutral-200">
          Please restart your computer manually, then reopen Vantorel.
        </p>
        <div className="mt-4 flex justify-end">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
          >
            OK
          </button>
        </div>
      </div>
    </Modal>
  );
}

const FOCUS = "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-900";

function PrimaryButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`w-full rounded-lg bg-blue-600 px-4 py-2.5 font-medium text-white transition-colors hover:bg-blue-700 ${FOCUS}`}
    >
      {children}
    </button>
  );
}

function SecondaryButton({ onClick, children, busy = false }: { onClick: () => void; children: ReactNode; busy?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={busy}
      aria-busy={busy || undefined}
      className={`inline-flex w-full items-center justify-center gap-2 rounded-lg border border-neutral-700 px-4 py-2.5 text-sm text-neutral-200 transition-colors hover:bg-neutral-800 disabled:cursor-wait disabled:opacity-60 ${FOCUS}`}
    >
      {busy && <Spinner size="sm" />}
      {children}
    </button>
  );
}

function SmallButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`rounded-md border border-neutral-700 px-3 py-1.5 text-xs text-neutral-300 transition-colors hover:bg-neutral-800 ${FOCUS}`}
    >
      {children}
    </button>
  );
}
