import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { setTransport, type Transport } from "./lib/ipc";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// waitFor and findBy give a condition 10 s to hold (the default is 1 s): under a parallel run on
// a loaded machine a screen's first drawing alone can take longer. A condition that holds ends
// the wait at once, so a quiet run is no slower.
configure({ asyncUtilTimeout: 10_000 });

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
afterEach(() => {
  setTransport(noNativeSide);
  cleanup();
});
