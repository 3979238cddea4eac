// Browser mode is reached at the address the program printed on its start, which carries the
// token of its run. A page opened without it (the bare address, a bookmark) or with the token of
// an earlier run would only draw screens whose every call fails; it says where to go instead.

import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { onLoopbackTokenRefused, takeLoopbackToken } from "../lib/ipc";
import { StartScreen } from "../setup/StartScreen";

type Refusal = "missing" | "refused";

/** In a browser, whether the page has a token at all; the window's own bridge needs none. */
function missingToken(): boolean {
  return !window.webkit?.messageHandlers?.vantorel && takeLoopbackToken() === "";
}

export function LoopbackGate({ children, onRefused = onLoopbackTokenRefused }: { children: ReactNode; onRefused?: typeof onLoopbackTokenRefused }) {
  const [refusal, setRefusal] = useState<Refusal | null>(() => (missingToken() ? "missing" : null));
  useEffect(() => onRefused(() => setRefusal("refused")), [onRefused]);
  return refusal ? <LoopbackNotice refusal={refusal} /> : children;
}

function LoopbackNotice({ refusal }: { refusal: Refusal }) {
  const { t } = useTranslation();
  const line = `loopback: ${window.location.origin}/?token=…`;
  return (
    <StartScreen title={t("loopback.title")} subtitle="" width="max-w-xl">
      <section className="space-y-3 rounded-xl border border-neutral-800 bg-neutral-900 p-6 text-neutral-300" role="alert">
        <p>{t(refusal === "missing" ? "loopback.missing" : "loopback.refused")}</p>
        <p>{t("loopback.where")}</p>
        <p className="rounded-lg bg-neutral-950 px-3 py-2 font-mono text-sm text-white">{line}</p>
      </section>
    </StartScreen>
  );
}
