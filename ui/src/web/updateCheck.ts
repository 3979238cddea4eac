// The update check: a few seconds after the main shell appears, the web service is asked for
// the latest version. An update is offered only for a readable version later than the running
// one, asked over https (a web service on this machine aside), and "downloading" opens its page
// in the system browser: the program installs nothing itself.

import { useCallback, useEffect, useRef, useState } from "react";
import { KIB, readBoundedJson } from "../lib/boundedBody";
import { WEB_SERVICE_ORIGIN } from "../lib/config";
import { getAppVersion, openInBrowser } from "../lib/platform";
import { isNewerVersion } from "./version";

export const UPDATE_CHECK_DELAY_MS = 3000;
/** A version and an address: more than this is not an answer. */
export const UPDATE_REPLY_LIMIT = 16 * KIB;

export interface Update {
  version: string;
  url: string;
}

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** An address the check may ask: https, or plain http to this machine only. */
export function updateServerAllowed(origin: string): boolean {
  try {
    const url = new URL(origin);
    return url.protocol === "https:" || (url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname));
  } catch {
    return false;
  }
}

/** An address the browser may be sent to: http or https only. */
export function isWebAddress(text: unknown): text is string {
  if (typeof text !== "string") return false;
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:";
  } catch {
    return false;
  }
}

const message = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function useUpdateCheck(enabled = true) {
  const [checking, setChecking] = useState(false);
  const [update, setUpdate] = useState<Update | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const updateRef = useRef<Update | null>(null);
  updateRef.current = update;

  const checkForUpdates = useCallback(async (): Promise<boolean> => {
    setChecking(true);
    setError(null);
    setDismissed(false);
    try {
      if (!updateServerAllowed(WEB_SERVICE_ORIGIN)) throw new Error("The update server is not reached over https");
      const running = await getAppVersion();
      const response = await fetch(`${WEB_SERVICE_ORIGIN}/api/update/latest?version=${encodeURIComponent(running)}`);
      if (!response.ok) throw new Error("Unable to reach update server");
      const reply = (await readBoundedJson(response, UPDATE_REPLY_LIMIT)) as { version?: unknown; url?: unknown } | null;
      const offered = reply?.version;
      const next =
        typeof offered === "string" && isNewerVersion(offered, running)
          ? { version: offered, url: isWebAddress(reply?.url) ? reply.url : WEB_SERVICE_ORIGIN }
          : null;
      setUpdate(next);
      setChecking(false);
      return next !== null;
    } catch (failure) {
      setChecking(false);
      setError(message(failure, "Failed to check for updates"));
      return false;
    }
  }, []);

  const installUpdate = useCallback(async () => {
    const offered = updateRef.current;
    if (!offered) return;
    setInstalling(true);
    setError(null);
    try {
      const url = offered.url || WEB_SERVICE_ORIGIN;
      if (!isWebAddress(url)) throw new Error("The download address is not a web address");
      await openInBrowser(url);
      setInstalling(false);
      setDismissed(true);
    } catch (failure) {
      setInstalling(false);
      setError(typeof failure === "string" && failure ? failure : message(failure, "Failed to open browser"));
    }
  }, []);

  const dismiss = useCallback(() => setDismissed(true), []);

  useEffect(() => {
    if (!enabled) return;
    const timer = setTimeout(() => void checkForUpdates(), UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [enabled, checkForUpdates]);

  return { checking, update, installing, error, dismissed, checkForUpdates, installUpdate, dismiss };
}
