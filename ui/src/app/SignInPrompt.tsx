import { LogIn } from "lucide-react";
import { useTranslation } from "react-i18next";

/** The bar at the foot of the page column for a user who went on without signing in. */
export function SignInPrompt({ onLogin }: { onLogin: () => void }) {
  const { t } = useTranslation();
  return (
    <div data-testid="sign-in-prompt" className="flex items-center justify-between gap-4 border-t border-neutral-800 bg-surface/50 px-4 py-2.5">
      <span className="text-sm text-neutral-300">{t("auth.signInForMore")}</span>
      <button
        type="button"
        onClick={onLogin}
        className="inline-flex items-center gap-2 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400"
      >
        <LogIn className="h-4 w-4" aria-hidden />
        {t("auth.signIn")}
      </button>
    </div>
  );
}
