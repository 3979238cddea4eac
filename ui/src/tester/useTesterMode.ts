// The hidden tester mode: typing the activation code with Shift held turns it on, and it stays on
// across restarts until the tester leaves it. Ctrl+Shift+D then toggles the debug panel.

import { useCallback, useEffect, useRef, useState } from "react";
import { getPreferences, updatePreferences } from "../lib/storage";
import { DEFAULT_FEATURE_FLAGS, loadFeatureFlags, saveFeatureFlags, type FeatureFlag, type FeatureFlags } from "./featureFlags";

/** Six upper-case letters; no text of the application shows it. */
export const TESTER_ACTIVATION_CODE = "TRUVEX";
/** A pause this long after a counted key starts the typed code over. */
export const KEY_BUFFER_RESET_MS = 3000;

export interface TesterMode {
  testerMode: boolean;
  debugPanelOpen: boolean;
  setDebugPanelOpen: (open: boolean) => void;
  featureFlags: FeatureFlags;
  updateFeatureFlag: (flag: FeatureFlag, value: boolean) => void;
  activateTesterMode: () => void;
  deactivateTesterMode: () => void;
}

export function useTesterMode(code: string = TESTER_ACTIVATION_CODE): TesterMode {
  const [testerMode, setTesterMode] = useState(() => getPreferences().testerMode === true);
  const [debugPanelOpen, setDebugPanelOpen] = useState(false);
  const [featureFlags, setFeatureFlags] = useState(loadFeatureFlags);
  const buffer = useRef("");
  const resetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const activateTesterMode = useCallback(() => {
    setTesterMode(true);
    updatePreferences({ testerMode: true });
    setDebugPanelOpen(true);
    console.log("[TesterMode] Activated! Press Ctrl+Shift+D to toggle debug panel.");
  }, []);

  const deactivateTesterMode = useCallback(() => {
    setTesterMode(false);
    setDebugPanelOpen(false);
    updatePreferences({ testerMode: false });
    const flags = { ...DEFAULT_FEATURE_FLAGS };
    saveFeatureFlags(flags);
    setFeatureFlags(flags);
    console.log("[TesterMode] Deactivated.");
  }, []);

  const updateFeatureFlag = useCallback((flag: FeatureFlag, value: boolean) => {
    setFeatureFlags((current) => {
      const next = { ...current, [flag]: value };
      saveFeatureFlags(next);
      return next;
    });
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (testerMode && event.ctrlKey && event.shiftKey && event.key === "D") {
        event.preventDefault();
        setDebugPanelOpen((open) => !open);
        return;
      }
      if (!event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || event.key.length !== 1) return;
      if (resetTimer.current !== null) clearTimeout(resetTimer.current);
      resetTimer.current = setTimeout(() => {
        buffer.current = "";
        resetTimer.current = null;
      }, KEY_BUFFER_RESET_MS);
      buffer.current = (buffer.current + event.key.toUpperCase()).slice(-code.length);
      if (buffer.current !== code) return;
      buffer.current = "";
      if (!testerMode) activateTesterMode();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [testerMode, code, activateTesterMode]);

  useEffect(
    () => () => {
      if (resetTimer.current !== null) clearTimeout(resetTimer.current);
    },
    [],
  );

  return { testerMode, debugPanelOpen, setDebugPanelOpen, featureFlags, updateFeatureFlag, activateTesterMode, deactivateTesterMode };
}
