// The page holds the user's choices of how the program lives on the desktop; the native side
// holds none of its own. At the page's start it is told what closing the window does, and once
// the first run is over a start-up entry is written again as the stored choice wants it: an
// entry written by an older page started the program hidden whatever was chosen.

import { useEffect, useRef } from "react";
import { enableAutostart, isAutostartEnabled, setCloseToTray } from "../lib/native";
import { getPreferences } from "../lib/storage";

const TAG = "[App]";

export async function applyDesktopChoices() {
  const { minimizeToTray, startMinimized, firstRunComplete } = getPreferences();
  await setCloseToTray(minimizeToTray).catch((error) => console.warn(`${TAG} Could not tell what closing the window does:`, error));
  // The wizard writes or removes the entry; before it has, there is nothing of the user's to match.
  if (!firstRunComplete) return;
  try {
    if (await isAutostartEnabled()) await enableAutostart(startMinimized);
  } catch (error) {
    console.warn(`${TAG} Could not bring the start-up entry in line with the stored choice:`, error);
  }
}

/** Applies the stored choices once per mounted root, also under StrictMode's second mount. */
export function useDesktopChoices() {
  const applied = useRef(false);
  useEffect(() => {
    if (applied.current) return;
    applied.current = true;
    void applyDesktopChoices();
  }, []);
}
