// @vitest-environment node
import { readFileSync } from "node:fs";
import { expect, it } from "vitest";
import { WEB_SERVICE_ORIGIN } from "./config";

it("takes the web service's origin from the program's built-in configuration", () => {
  const app = JSON.parse(readFileSync(new URL("../../../config/app.json", import.meta.url), "utf8"));
  expect(WEB_SERVICE_ORIGIN).toBe(app.webServiceOrigin);
});
