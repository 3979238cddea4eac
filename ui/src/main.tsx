import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { App } from "./app/App";
import { LoopbackGate } from "./app/LoopbackNotice";
import { ScreenBoundary } from "./app/ScreenBoundary";
import { createTranslations, loadLanguage, readStoredLanguage } from "./i18n";
import "./index.css";
import { releaseWithoutRoot } from "./settings/factoryReset";

// The language is read from storage, and its texts loaded, before the first screen is drawn; one
// that cannot be loaded reads in English.
const language = readStoredLanguage();
await loadLanguage(language).catch(() => null);
const translations = createTranslations(language);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={translations}>
      {/* The root itself may fail (its start reads every stored record). */}
      <ScreenBoundary release={releaseWithoutRoot()}>
        {/* In a browser, only the address the program printed reaches it. */}
        <LoopbackGate>
          <App />
        </LoopbackGate>
      </ScreenBoundary>
    </I18nextProvider>
  </StrictMode>,
);
