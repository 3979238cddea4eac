// The page's own native client (ui/src/lib/native.ts) in the test process, speaking to a program
// over its loopback host as the page does: a test calls the commands the page calls and holds
// the data channel the way the page holds it.

import WebSocket from "ws";
import { LoopbackTransport, setTransport } from "../../ui/src/lib/ipc";
import type { Program } from "./program";

/** Runs `body` with the client connected to `program`; the client closes when it ends. */
export async function withClient(program: Program, body: () => Promise<void>) {
  const transport = new LoopbackTransport({
    origin: program.origin,
    token: program.token,
    WebSocket: WebSocket as unknown as ConstructorParameters<typeof LoopbackTransport>[0]["WebSocket"],
  });
  setTransport(transport);
  try {
    await transport.ready();
    await body();
  } finally {
    transport.close();
    setTransport(null);
  }
}
