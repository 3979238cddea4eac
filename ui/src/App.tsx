import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { checkDriverStatus, errorText } from "./lib/native";
import type { DriverStatus } from "./lib/types";

type Check = { state: "running" } | { state: "done"; status: DriverStatus } | { state: "failed"; error: string };

// Until the screens arrive, the page shows the native side's driver check.
export function App() {
  const { t } = useTranslation();
  const [check, setCheck] = useState<Check>({ state: "running" });

  useEffect(() => {
    checkDriverStatus()
      .then((status) => setCheck({ state: "done", status }))
      .catch((error) => {
        console.error("[App] Driver check failed:", error);
        setCheck({ state: "failed", error: errorText(error) });
      });
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 bg-background p-8">
      <img src="/logo-only.png" alt="Vantorel" width={64} height={64} />
      <h1 className="text-2xl font-semibold">{t("settings.appName")}</h1>
      <p className="text-text-secondary">{t("settings.appTagline")}</p>
      <section data-testid="driver-status" data-state={check.state} className="rounded-lg border bg-surface p-4 text-sm">
        {check.state === "running" && (
          <span className="flex items-center gap-2">
            <span className="h-4 w-4 animate-spin rounded-full border-2 border-accent border-t-transparent" />
            {t("common.loading")}
          </span>
        )}
        {check.state === "failed" && <span className="text-red-400">{check.error}</span>}
        {check.state === "done" && (
          <dl className="grid grid-cols-2 gap-x-4 gap-y-1">
            <dt>vJoy</dt>
            <dd data-testid="vjoy">{check.status.vjoy_installed ? t("settings.installedReady") : t("settings.notInstalled")}</dd>
            <dt>HidHide</dt>
            <dd data-testid="hidhide">
              {check.status.hidhide_installed ? t("settings.installedReady") : t("settings.notInstalled")}
            </dd>
          </dl>
        )}
      </section>
    </main>
  );
}
