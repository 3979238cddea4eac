// The embedded front end in chromium, served by the program's loopback host.

import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

// Nothing leaves the machine: the remote font sheet is refused, as without a network.
async function offline(page: Page) {
  await page.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
}

test("the page loads and shows the native driver check", async ({ page, program }) => {
  await offline(page);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(program.url);
  await expect(page).toHaveTitle("Vantorel - Transform USB Devices");
  const status = page.getByTestId("driver-status");
  await expect(status).toHaveAttribute("data-state", "done");

  const answer = await program.post("drivers_check_status");
  expect(answer.status).toBe(200);
  const { vjoy_installed, hidhide_installed } = answer.body as { vjoy_installed: boolean; hidhide_installed: boolean };
  const shown = (installed: boolean) => (installed ? "Installed & Ready" : "Not installed");
  await expect(page.getByTestId("vjoy")).toHaveText(shown(vjoy_installed));
  await expect(page.getByTestId("hidhide")).toHaveText(shown(hidhide_installed));
  expect(errors).toEqual([]);
});

test("the theme paints the palette, with fallback faces when the fonts cannot be fetched", async ({ page, program }) => {
  await offline(page);
  await page.goto(program.url);
  await expect(page.getByTestId("driver-status")).toHaveAttribute("data-state", "done");
  const look = await page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const main = getComputedStyle(document.querySelector("main")!);
    const tile = getComputedStyle(document.querySelector("[data-testid=driver-status]")!);
    return {
      body: body.backgroundColor,
      text: body.color,
      main: main.backgroundColor,
      border: tile.borderTopColor,
      font: getComputedStyle(document.documentElement).fontFamily,
    };
  });
  expect(look).toEqual({
    body: "rgb(10, 10, 14)",
    text: "rgb(255, 255, 255)",
    main: "rgb(10, 10, 14)",
    border: "rgba(32, 32, 44, 0.5)",
    font: "Inter, system-ui, -apple-system, sans-serif",
  });
});

test("a stored language is used from the first screen on", async ({ page, program }) => {
  await offline(page);
  await page.goto(program.url);
  await page.evaluate(() =>
    localStorage.setItem("vantorel-data", JSON.stringify({ version: 2, preferences: { language: "de" } })),
  );
  await page.reload();
  await expect(page.getByRole("heading")).toHaveText("Vantorel");
  await expect(page.getByText("HID-zu-Controller-Zuordnung")).toBeVisible();
});
