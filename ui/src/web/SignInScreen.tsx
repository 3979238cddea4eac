// The screen that asks for a sign-in at start, for a partner whose configuration wants one.
//
// While a sign-in waits for the browser, the card stays: its buttons remain, so a browser that
// was closed never leaves the user stuck. Pressing "Sign In with Browser" again starts a new
// sign-in (the old one's callback is no longer taken), and "Skip for now" goes on where the
// partner allows it.

import { ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../components";

export interface SignInScreenProps {
  authMode?: string;
  partnerName?: string;
  partnerLogoUrl?: string;
  partnerAppName?: string;
  user: unknown;
  isLoading: boolean;
  error: string | null;
  login: () => void;
  onContinue: () => void;
  /** A sign-in is open in the browser; the card stays with its buttons. */
  awaitingBrowser?: boolean;
}

export function signInHeading(partnerAppName?: string, partnerName?: string): string {
  if (partnerAppName) return partnerAppName;
  if (partnerName) return `${partnerName} — Vantorel`;
  return "Vantorel";
}

export function SignInScreen({
  authMode,
  partnerName,
  partnerLogoUrl,
  partnerAppName,
  user,
  isLoading,
  error,
  login,
  onContinue,
  awaitingBrowser = false,
}: SignInScreenProps) {
  const { t } = useTranslation();
  if (user) return null;

  if (isLoading && !awaitingBrowser) {
    return (
      <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-neutral-950" aria-busy="true">
        <Spinner size="lg" />
        <p className="text-sm text-neutral-400" role="status">
          {t("auth.checking")}
        </p>
      </main>
    );
  }

  return (
    <main className="flex min-h-screen items-center justify-center bg-neutral-950 px-4 py-10">
      <section aria-labelledby="sign-in-heading" className="w-full max-w-sm rounded-2xl border border-neutral-800 bg-neutral-900 p-8 text-center shadow-2xl">
        <img src={partnerLogoUrl || "/logo-only.png"} alt="" width={64} height={64} className="mx-auto mb-4 h-16 w-16 object-contain" />
        <h1 id="sign-in-heading" className="text-xl font-bold text-white">
          {signInHeading(partnerAppName, partnerName)}
        </h1>
        <p className="mt-2 text-sm text-neutral-400">{authMode === "signin_required" ? t("auth.signinRequired") : t("auth.signinOptional")}</p>

        {error && (
          <p role="alert" className="mt-4 rounded-lg border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-300">
            {error}
          </p>
        )}

        {awaitingBrowser && (
          <p role="status" className="mt-4 flex items-center justify-center gap-2 text-sm text-neutral-300">
            <Spinner size="sm" />
            {t("auth.checking")}
          </p>
        )}

        <div className="mt-6 flex flex-col gap-2">
          <button
            type="button"
            onClick={login}
            className="inline-flex w-full items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2.5 font-medium text-white transition-colors hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-900"
          >
            <ExternalLink className="h-4 w-4" aria-hidden />
            {t("auth.signInBrowser")}
          </button>
          {authMode === "signin_optional" && (
            <button
              type="button"
              onClick={onContinue}
              className="w-full rounded-lg border border-neutral-700 px-4 py-2.5 text-sm font-medium text-neutral-300 transition-colors hover:bg-neutral-800 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
            >
              {t("auth.skipForNow")}
            </button>
          )}
        </div>
        <p className="mt-4 text-xs text-neutral-400">{t("auth.redirectMessage")}</p>
      </section>
    </main>
  );
}
