import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

// The web service's origin is a build setting of the program's built-in configuration.
const appConfig = JSON.parse(readFileSync(fileURLToPath(new URL("../config/app.json", import.meta.url)), "utf8")) as {
  webServiceOrigin?: unknown;
};
if (typeof appConfig.webServiceOrigin !== "string" || !/^https?:\/\/[^/]+$/.test(appConfig.webServiceOrigin))
  throw new Error("config/app.json: webServiceOrigin must be an origin such as https://example.org");
const webServiceOrigin = appConfig.webServiceOrigin;

// The remote style sheet of the two type faces; the page falls back to system faces without it.
const fontStylesheet =
  process.env.VANTOREL_FONT_STYLESHEET ??
  "https://fonts.googleapis.com/css2?family=Inter:wght@300;400;500;600;700&family=JetBrains+Mono:wght@400;500;600&display=swap";

function fontStylesheetSetting(): Plugin {
  return {
    name: "vantorel-font-stylesheet",
    transformIndexHtml(html) {
      return html.replace("__FONT_STYLESHEET__", fontStylesheet.replaceAll("&", "&amp;"));
    },
  };
}

// The front end's tests run in Berlin's zone, as users run the page in theirs: east of UTC, with
// summer time, so a time read or shown in UTC (or a day counted as 24 hours) is wrong there. Set
// in this process before any test worker starts, so every worker, thread or process, has it.
if (process.env.VITEST) process.env.TZ = "Europe/Berlin";

export default defineConfig({
  plugins: [fontStylesheetSetting(), react()],
  define: { __WEB_SERVICE_ORIGIN__: JSON.stringify(webServiceOrigin) },
  server: { port: 5299, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        // Three kinds of script: what the first screen needs, in one file; the other screens, in
        // one file loaded once the first screen is up; and each language but English, alone,
        // loaded when it is chosen.
        codeSplitting: {
          groups: [
            { name: "start", tags: ["$initial"], priority: 2 },
            { name: "screens", test: (id: string) => !/[\\/]i18n[\\/]locales[\\/]/.test(id), priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-setup.ts"],
    // A loaded machine runs the style-sheet generator and the screens far slower than a quiet one.
    testTimeout: 30_000,
    // A worker per core: Vitest's default leaves one core out, which on a two-core machine runs
    // the files one after another.
    maxWorkers: availableParallelism(),
  },
});
