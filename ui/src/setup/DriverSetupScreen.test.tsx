import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations } from "../i18n";
import { setTransport } from "../lib/ipc";
import { DriverSetupScreen } from "./DriverSetupScreen";
import { driverStatus, installScriptedNative, rejectWith, type ScriptedNative, refusal } from "../testing/scriptedNative";

beforeAll(() => {
  createTranslations("en");
});

let native: ScriptedNative;
beforeEach(() => {
  vi.useFakeTimers();
  native = installScriptedNative();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
});

// Lets the answered commands and `ms` of timers run.
const run = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function show(status = driverStatus(), props: { onComplete?: () => void; onSkip?: () => void } = {}) {
  native.answer("drivers_check_status", () => status);
  const onComplete = props.onComplete ?? vi.fn();
  const onSkip = props.onSkip ?? vi.fn();
  const view = render(<DriverSetupScreen onComplete={onComplete} onSkip={onSkip} />);
  await run();
  return { ...view, onComplete, onSkip };
}

const phase = () => document.querySelector("main")!.getAttribute("data-phase");
const statusLine = () => screen.getByTestId("setup-status").textContent;
const button = (name: string) => screen.getByRole("button", { name });
const noButton = (name: string) => expect(screen.queryByRole("button", { name })).toBeNull();

describe("the check", () => {
  it.each([
    ["vJoy ready", driverStatus({ vjoy_installed: true, vjoy_device_configured: true }), "complete", "All drivers ready!", "All Set!"],
    ["vJoy not configured, HidHide missing", driverStatus({ vjoy_installed: true }), "configuring", "vJoy needs configuration", "vJoy Configuration Required"],
    ["vJoy missing, HidHide present", driverStatus({ hidhide_installed: true }), "ready", "Ready to install drivers", "vJoy Virtual Joystick"],
  ])("%s", async (_, status, expected, line, shown) => {
    await show(status);
    expect(phase()).toBe(expected);
    expect(statusLine()).toBe(line);
    expect(screen.getByText(shown)).toBeTruthy();
    // HidHide is installed from the ready panel only, and only together with vJoy.
    if (expected !== "ready") noButton("Install Required Drivers");
  });

  it("shows the detecting panel until the first answer arrives", async () => {
    const check = native.hold("drivers_check_status");
    render(<DriverSetupScreen onComplete={vi.fn()} onSkip={vi.fn()} />);
    await run();
    expect(phase()).toBe("checking");
    expect(statusLine()).toBe("Checking system...");
    expect(screen.getByText("Detecting installed drivers...")).toBeTruthy();
    check.release(driverStatus());
    await run();
    expect(phase()).toBe("ready");
  });

  it("completes by itself 1000 ms after a ready check, and the button completes too", async () => {
    const { onComplete } = await show(driverStatus({ vjoy_installed: true, vjoy_device_configured: true }));
    await run(999);
    expect(onComplete).not.toHaveBeenCalled();
    await run(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Continue to App →"));
    expect(onComplete).toHaveBeenCalledTimes(2);
  });

  it("never completes after the screen is gone", async () => {
    const { onComplete, unmount } = await show(driverStatus({ vjoy_installed: true, vjoy_device_configured: true }));
    unmount();
    await run(5000);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it("a failing check shows the error panel; Retry checks again and does not install", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    native.answer("drivers_check_status", rejectWith("Lock error: poisoned"));
    render(<DriverSetupScreen onComplete={vi.fn()} onSkip={vi.fn()} />);
    await run();
    expect(phase()).toBe("error");
    expect(screen.getByTestId("setup-error").textContent).toBe("Failed to check driver status");
    expect(errors).toHaveBeenCalledWith("Failed to check drivers:", refusal("Lock error: poisoned"));

    native.answer("drivers_check_status", () => driverStatus());
    fireEvent.click(button("Retry"));
    await run();
    expect(phase()).toBe("ready");
    expect(native.calls).toEqual(["drivers_check_status", "drivers_check_status"]);
  });

  it("keeps the current panel while a repeated check is under way", async () => {
    await show(driverStatus({ vjoy_installed: true }));
    const check = native.hold("drivers_check_status");
    fireEvent.click(button("Check Again"));
    await run();
    expect(phase()).toBe("configuring");
    expect(screen.getByText("vJoy Configuration Required")).toBeTruthy();
    check.release(driverStatus({ vjoy_installed: true, vjoy_device_configured: true }));
    await run();
    expect(phase()).toBe("complete");
  });
});

describe("installation", () => {
  it("installs both drivers with their pauses, then verifies", async () => {
    await show(driverStatus());
    const vjoy = native.hold("drivers_install_vjoy");
    const hidhide = native.hold("drivers_install_hidhide");
    fireEvent.click(button("Install Required Drivers"));
    await run();
    expect(phase()).toBe("downloading");
    expect(statusLine()).toBe("Downloading vJoy driver...");
    expect(screen.getByText("Downloading vJoy...")).toBeTruthy();
    // Nothing but the installation changes the panel now: no install button, no way to skip.
    noButton("Install Required Drivers");
    noButton("Skip for now");

    await run(499);
    expect(native.calls).not.toContain("drivers_install_vjoy");
    await run(1);
    expect(phase()).toBe("installing");
    expect(statusLine()).toBe("Installing vJoy driver (UAC prompt may appear)...");
    expect(screen.getByText('A Windows UAC prompt may appear. Please click "Yes" to continue.')).toBeTruthy();
    expect(native.calls).toEqual(["drivers_check_status", "drivers_install_vjoy"]);

    vjoy.release();
    await run();
    expect(phase()).toBe("downloading");
    expect(statusLine()).toBe("Downloading HidHide driver...");
    const rows = () => [...document.querySelectorAll("li[data-look]")].map((li) => [li.getAttribute("data-look"), li.textContent]);
    expect(rows()).toEqual([
      ["done", "✓vJoy driver"],
      ["current", "2Downloading HidHide..."],
      ["waiting", "3Verifying installation"],
    ]);

    await run(500);
    expect(statusLine()).toBe("Installing HidHide driver (UAC prompt may appear)...");
    native.answer("drivers_check_status", () => driverStatus({ vjoy_installed: true, vjoy_device_configured: true, hidhide_installed: true }));
    hidhide.release();
    await run();
    expect(native.calls).toEqual(["drivers_check_status", "drivers_install_vjoy", "drivers_install_hidhide", "drivers_check_status"]);
    expect(phase()).toBe("complete");
  });

  it("with HidHide present goes from vJoy straight to verification", async () => {
    await show(driverStatus({ hidhide_installed: true }));
    const check = native.hold("drivers_check_status");
    fireEvent.click(button("Install Required Drivers"));
    await run(500);
    await run();
    expect(statusLine()).toBe("Checking configuration...");
    expect(native.calls).toEqual(["drivers_check_status", "drivers_install_vjoy", "drivers_check_status"]);
    check.release(driverStatus({ hidhide_installed: true, vjoy_installed: true }));
    await run();
    expect(phase()).toBe("configuring");
  });

  it.each([
    ["needs a restart", "RESTART_REQUIRED: vJoy installed but requires a system restart to complete setup.", "restart-required", "System restart required"],
    ["is cancelled", "Installation cancelled by user", "error", "Installation cancelled by user"],
    ["fails otherwise", "Installer failed: exit code 2: no space left", "error", "Installer failed: exit code 2: no space left"],
  ])("a vJoy install that %s stops before HidHide", async (_, text, expected, line) => {
    await show(driverStatus());
    native.answer("drivers_install_vjoy", rejectWith(text));
    fireEvent.click(button("Install Required Drivers"));
    await run(500);
    await run();
    expect(phase()).toBe(expected);
    // A failure is said once, in its panel, not also under the title.
    if (expected === "error") {
      expect(screen.getByTestId("setup-error").textContent).toBe(text);
      expect(statusLine()).toBe("");
      expect(screen.getAllByText(text)).toHaveLength(1);
    } else expect(statusLine()).toBe(line);
    await run(5000);
    expect(native.calls).toEqual(["drivers_check_status", "drivers_install_vjoy"]);
  });

  // The control pressed goes with its panel: the keyboard goes on from the next panel's first way
  // on, never from the page's body.
  it("the focus moves with the panels: the install's website button, then the failure's first way on", async () => {
    await show(driverStatus());
    native.answer("drivers_install_vjoy", rejectWith("Installation cancelled by user"));
    button("Install Required Drivers").focus();
    fireEvent.click(button("Install Required Drivers"));
    await run();
    expect(document.activeElement).toBe(button("📥 vJoy Website"));
    await run(500);
    await run();
    expect(phase()).toBe("error");
    expect(document.activeElement).toBe(button("Download vJoy Manually"));
  });

  it("a failing HidHide install is ignored and the verification still runs", async () => {
    await show(driverStatus());
    native.answer("drivers_install_hidhide", rejectWith("HidHide installation could not be verified. A system restart may be required."));
    fireEvent.click(button("Install Required Drivers"));
    native.answer("drivers_check_status", () => driverStatus({ vjoy_installed: true, vjoy_device_configured: true }));
    await run(500);
    await run(500);
    await run();
    expect(native.calls).toEqual(["drivers_check_status", "drivers_install_vjoy", "drivers_install_hidhide", "drivers_check_status"]);
    expect(phase()).toBe("complete");
  });

  it("Retry after a failed install checks; with vJoy still missing the ready panel offers the install again", async () => {
    await show(driverStatus());
    native.answer("drivers_install_vjoy", rejectWith("Installation cancelled by user"));
    fireEvent.click(button("Install Required Drivers"));
    await run(500);
    await run();
    fireEvent.click(button("Retry"));
    await run();
    expect(phase()).toBe("ready");
    expect(button("Install Required Drivers")).toBeTruthy();
    expect(native.calls).toEqual(["drivers_check_status", "drivers_install_vjoy", "drivers_check_status"]);
  });
});

describe("the panels' other buttons", () => {
  it.each([
    ["opens", () => null, 'Configure vJoy then click "Check Again"'],
    [
      "cannot open",
      rejectWith("vJoy configuration tool not found. Please ensure vJoy is installed correctly."),
      "Could not open vJoy config. Try manually from Start Menu.",
    ],
  ])("the vJoy configurator %s", async (_, answer, line) => {
    await show(driverStatus({ vjoy_installed: true }));
    native.answer("drivers_open_vjoy_config", answer);
    fireEvent.click(button("Open vJoy Config"));
    await run();
    expect(statusLine()).toBe(line);
  });

  it("download pages name their driver, and a failure shows nothing", async () => {
    await show(driverStatus());
    native.hold("drivers_install_vjoy");
    native.answer("drivers_open_download_page", rejectWith("Failed to open browser: no handler"));
    fireEvent.click(button("Install Required Drivers"));
    await run(500);
    fireEvent.click(button("📥 vJoy Website"));
    fireEvent.click(button("📥 HidHide Website"));
    await run();
    expect(native.args.filter(([c]) => c === "drivers_open_download_page").map(([, a]) => a)).toEqual([{ driver: "vjoy" }, { driver: "hidhide" }]);
    expect(statusLine()).toBe("Installing vJoy driver (UAC prompt may appear)...");
  });

  it("the restart panel's Restart Now only tells the user to restart, and its skip goes on", async () => {
    const { onSkip } = await show(driverStatus());
    native.answer("drivers_install_vjoy", rejectWith("RESTART_REQUIRED: vJoy installed but requires a system restart to complete setup."));
    fireEvent.click(button("Install Required Drivers"));
    await run(500);
    await run();
    const before = native.calls.length;
    fireEvent.click(button("Restart Now"));
    expect(screen.getByRole("alertdialog", { name: "Please restart your computer manually, then reopen Vantorel." })).toBeTruthy();
    expect(native.calls.length).toBe(before);
    fireEvent.click(button("OK"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.click(button("Continue anyway (may not work)"));
    expect(onSkip).toHaveBeenCalledTimes(1);
  });

  it("offers no skip when the root gives none", async () => {
    native.answer("drivers_check_status", () => driverStatus());
    render(<DriverSetupScreen onComplete={vi.fn()} />);
    await run();
    expect(button("Install Required Drivers")).toBeTruthy();
    noButton("Skip for now");
  });
});
