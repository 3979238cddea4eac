import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, deliverChannel, deliverEvent, invoke, listen, useTransport, WebkitTransport } from "./ipc";

afterEach(() => useTransport(null));

describe("Channel", () => {
  it("hands numbered messages over once each, in number order", () => {
    const seen: number[] = [];
    const channel = new Channel<number>((m) => seen.push(m));
    for (const index of [2, 0, 3, 0, 1, 5, 4]) deliverChannel(channel.id, index * 10, index);
    expect(seen).toEqual([0, 10, 20, 30, 40, 50]);
  });

  it("keeps arrival order for unnumbered messages", () => {
    const seen: string[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    ["a", "b", "c"].forEach((m) => deliverChannel(channel.id, m));
    expect(seen).toEqual(["a", "b", "c"]);
  });

  it("unregisters once the end marker has been passed, not before", () => {
    const seen: string[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    deliverChannel(channel.id, "b", 1);
    deliverChannel(channel.id, null, 2, true);
    deliverChannel(channel.id, "a", 0);
    deliverChannel(channel.id, "late", 2);
    expect(seen).toEqual(["a", "b"]);
  });

  it("stands in the arguments as its identifier", async () => {
    const sent: unknown[] = [];
    useTransport({ invoke: async (cmd, args) => sent.push([cmd, args]), listen() {}, unlisten() {} });
    const channel = new Channel();
    await invoke("start_polling_vjoy", { onData: channel });
    expect(sent).toEqual([["start_polling_vjoy", { onData: `__CHANNEL__:${channel.id}` }]]);
  });
});

describe("listen", () => {
  it("listens on a transport put in place later to the events that have handlers", async () => {
    const listened = (name: string) => {
      const events: string[] = [];
      useTransport({ invoke: async () => null, listen: (e) => events.push(`${name}:${e}`), unlisten() {} });
      return events;
    };
    const first = listened("first");
    const stop = await listen("device-disconnected", () => {});
    const second = listened("second");
    stop();
    const third = listened("third");
    expect([first, second, third]).toEqual([["first:device-disconnected"], ["second:device-disconnected"], []]);
  });
});

describe("the desktop window's bridge", () => {
  const handler = (reply: (message: { cmd: string; args: unknown }) => unknown) => ({
    postMessage: vi.fn(async (text: unknown) => JSON.stringify(reply(JSON.parse(String(text))))),
  });

  it("resolves with ok and rejects with error, as the window answers", async () => {
    const h = handler(({ cmd }) => (cmd === "scan_devices" ? { ok: [] } : { error: "Device not found" }));
    useTransport(new WebkitTransport(h));
    await expect(invoke("scan_devices")).resolves.toEqual([]);
    await expect(invoke("connect_device", { path: "x" })).rejects.toBe("Device not found");
    expect(h.postMessage).toHaveBeenLastCalledWith(JSON.stringify({ cmd: "connect_device", args: { path: "x" } }));
  });

  it("receives channel messages and events through window.__vantorel", async () => {
    useTransport(new WebkitTransport(handler(() => ({ ok: null }))));
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    window.__vantorel!.channel(channel.id, { n: 1 });
    const stop = await listen("device-disconnected", (p) => seen.push(["event", p]));
    window.__vantorel!.event("device-disconnected", null);
    stop();
    deliverEvent("device-disconnected", null);
    expect(seen).toEqual([{ n: 1 }, ["event", null]]);
  });
});
