import type { Page } from "@playwright/test";

/**
 * Refuses every request that leaves the program's own host, as on a machine without a network:
 * the remote font style sheet fails at once (the page falls back to system faces) instead of
 * holding up the screenshots, which wait for the fonts.
 */
export async function offline(page: Page) {
  await page.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort());
}
