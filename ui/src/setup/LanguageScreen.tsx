// The first screen of a first start: the language of the interface. A press switches the
// language at once, so the choice can be judged on screen; nothing is stored until Continue.
// Its own texts are fixed English, since the user may not read the current language.

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { getPreferences, updatePreferences } from "../lib/storage";
import { LanguageChoice } from "./LanguageChoice";
import { StartScreen } from "./StartScreen";

export interface LanguageScreenProps {
  onComplete: () => void;
}

export function LanguageScreen({ onComplete }: LanguageScreenProps) {
  const { i18n } = useTranslation();
  const [selected, setSelected] = useState(() => getPreferences().language || "en");

  const choose = (code: string) => {
    setSelected(code);
    void i18n.changeLanguage(code);
  };

  const proceed = () => {
    updatePreferences({ language: selected, languageChosen: true });
    onComplete();
  };

  return (
    <StartScreen title="Choose your language" subtitle="You can change this later in settings" width="max-w-xl">
      <LanguageChoice selected={selected} onChoose={choose} label="Languages" size="large" />
      <button
        type="button"
        onClick={proceed}
        className="mt-6 w-full rounded-lg bg-blue-600 px-4 py-2.5 font-medium text-white transition-colors hover:bg-blue-700 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-blue-400 focus-visible:ring-offset-2 focus-visible:ring-offset-neutral-950"
      >
        Continue
      </button>
    </StartScreen>
  );
}
