import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, expect, it, vi } from "vitest";

// Read as a file from the program's configuration, the source of the built-in origin.
const builtIn = JSON.parse(readFileSync(resolve(__dirname, "../../../config/app.json"), "utf8")).webServiceOrigin;

afterEach(() => {
  delete (window as { __VANTOREL_CONFIG__?: unknown }).__VANTOREL_CONFIG__;
  vi.resetModules();
});

async function originWith(injected: unknown): Promise<string> {
  if (injected !== undefined) window.__VANTOREL_CONFIG__ = { webServiceOrigin: injected };
  vi.resetModules();
  return (await import("./config")).WEB_SERVICE_ORIGIN;
}

it("takes the origin the program hands the page, else the built-in configuration's", async () => {
  expect(await originWith(undefined)).toBe(builtIn);
  expect(await originWith("http://127.0.0.1:3005")).toBe("http://127.0.0.1:3005");
  // Anything but an origin is not taken: the page keeps talking to the built-in service.
  for (const bad of ["http://127.0.0.1:3005/path", "javascript:alert(1)", "https://user@host", 42]) expect(await originWith(bad)).toBe(builtIn);
});
