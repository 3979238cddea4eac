import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { preloadScreens } from "./app/screens";
import { LANGUAGES, loadLanguage } from "./i18n";
import { setTransport, type Transport } from "./lib/ipc";
import { queries } from "./lib/queries";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// waitFor and findBy give a condition 10 s to hold (the default is 1 s): under a parallel run on
// a loaded machine a screen's first drawing alone can take longer. A condition that holds ends
// the wait at once, so a quiet run is no slower.
configure({ asyncUtilTimeout: 10_000 });

// Every language is there before a test draws a screen in it, as the page has the stored one
// before its first screen.
await Promise.all(LANGUAGES.map(({ code }) => loadLanguage(code)));
// And so is every screen's script, as the page has them soon after its first screen.
await preloadScreens();

// A test that puts no native side in place gets one that refuses every command, also while its
// screens unmount: otherwise the page would open the loopback host's socket, whose retries then
// fire after the test's environment is gone.
const noNativeSide: Transport = {
  invoke: async (cmd) => {
    throw `no native side in this test: ${cmd}`;
  },
  listen() {},
  unlisten() {},
};
beforeEach(() => setTransport(noNativeSide));
// Each test starts with nothing loaded, as each start of the page does.
afterEach(() => {
  setTransport(noNativeSide);
  cleanup();
  queries.clear();
});
