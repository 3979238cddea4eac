// Joining a community: a display name and an invite code (typed in capitals), sent together.

import { ArrowLeft, Plus, Users } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../../components";
import { WebServiceUnreachable } from "../client";

export interface JoinViewProps {
  /** Whether a community is joined already, to go back to. */
  canGoBack: boolean;
  onBack: () => void;
  joining: boolean;
  /** Why the last join failed; none while one runs or when it went through. */
  error: unknown;
  onJoin: (inviteCode: string, displayName: string) => void;
}

export function JoinView({ canGoBack, onBack, joining, error, onJoin }: JoinViewProps) {
  const { t } = useTranslation();
  const [inviteCode, setInviteCode] = useState("");
  const [displayName, setDisplayName] = useState("");
  const code = inviteCode.trim();
  const name = displayName.trim();
  // The service's own refusal is shown as it says it; an unreachable service gets the page's text.
  const refusal = error instanceof Error && !(error instanceof WebServiceUnreachable) ? error.message : "";
  const errorText = error ? refusal || t("community.joinFailed") : "";

  return (
    <div className="mx-auto w-full max-w-md p-6" data-testid="community-join">
      {canGoBack && <BackLink onClick={onBack}>{t("community.back")}</BackLink>}
      <div className="mt-4 flex flex-col items-center text-center">
        <span className="mb-3 flex h-14 w-14 items-center justify-center rounded-full bg-blue-500/15 text-blue-400">
          <Users className="h-7 w-7" aria-hidden />
        </span>
        <h1 className="text-xl font-semibold text-white">{t("community.joinTitle")}</h1>
        <p className="mt-1 text-sm text-neutral-400">{t("community.joinDescription")}</p>
      </div>
      <form
        className="mt-6 flex flex-col gap-3"
        onSubmit={(event) => {
          event.preventDefault();
          if (code && name) onJoin(code, name);
        }}
      >
        <Field id="community-display-name" label={t("community.displayName")} value={displayName} onChange={setDisplayName} autoComplete="nickname" />
        <Field
          id="community-invite-code"
          label={t("community.inviteCodePlaceholder")}
          value={inviteCode}
          onChange={(text) => setInviteCode(text.toUpperCase())}
          autoComplete="off"
          className="font-mono uppercase tracking-wider"
        />
        {errorText && (
          <p role="alert" className="text-sm text-red-400">
            {errorText}
          </p>
        )}
        <button
          type="submit"
          disabled={!code || !name || joining}
          className="inline-flex items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2.5 text-sm font-medium text-white transition-colors hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {joining ? <Spinner size="sm" tone="white" /> : <Plus className="h-4 w-4" aria-hidden />}
          {t("community.join")}
        </button>
      </form>
    </div>
  );
}

// An input whose placeholder is its label; the label stays for screen readers once text is in.
function Field({
  id,
  label,
  value,
  onChange,
  autoComplete,
  className = "",
}: {
  id: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  autoComplete: string;
  className?: string;
}) {
  return (
    <>
      <label className="sr-only" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        placeholder={label}
        autoComplete={autoComplete}
        spellCheck={false}
        className={`rounded-lg border border-neutral-700 bg-neutral-900 px-3 py-2 text-sm text-white placeholder:text-neutral-400 focus:border-blue-500 focus:outline-none focus:ring-1 focus:ring-blue-500 ${className}`}
      />
    </>
  );
}

function BackLink({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="inline-flex items-center gap-1 rounded text-sm text-neutral-400 hover:text-white focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-500"
    >
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {children}
    </button>
  );
}
