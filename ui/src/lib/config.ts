/**
 * The product's web service. The program hands its origin to the page before the page's script
 * runs (VANTOREL_WEB_SERVICE_ORIGIN at start, else config/app.json); a page outside the program
 * falls back to the origin built in from config/app.json.
 */
export const WEB_SERVICE_ORIGIN: string = injectedOrigin() ?? __WEB_SERVICE_ORIGIN__;

declare global {
  interface Window {
    __VANTOREL_CONFIG__?: { webServiceOrigin?: unknown };
  }
}

function injectedOrigin(): string | undefined {
  if (typeof window === "undefined") return undefined;
  const origin = window.__VANTOREL_CONFIG__?.webServiceOrigin;
  return typeof origin === "string" && /^https?:\/\/[^/?#@\s]+$/.test(origin) ? origin : undefined;
}
