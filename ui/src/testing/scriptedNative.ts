// A native side for unit tests: each command answers from a table (an unknown one rejects with
// its name, as the shell does), and every call is recorded in order.

import type { Json, Transport } from "../lib/ipc";

export class ScriptedNative implements Transport {
  calls: { cmd: string; args: Json }[] = [];
  constructor(private readonly replies: Record<string, (args: Json) => Json> = {}) {}
  async invoke(cmd: string, args: Json) {
    this.calls.push({ cmd, args });
    const reply = this.replies[cmd];
    if (!reply) throw `unknown command ${cmd}`;
    return reply(args);
  }
  listen() {}
  unlisten() {}
  count(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }
}
