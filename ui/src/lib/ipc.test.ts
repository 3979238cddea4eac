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
  type Message = { id: string; cmd: string; args: unknown };
  // Stands in for the window: it answers each message later, through the page's bridge.
  const handler = (answer: (message: Message) => unknown) => {
    const posted: Message[] = [];
    return {
      posted,
      postMessage: vi.fn((text: unknown) => {
        const message = JSON.parse(String(text)) as Message;
        posted.push(message);
        setTimeout(() => window.__vantorel!.reply(message.id, answer(message) as never));
      }),
    };
  };

  it("resolves with ok and rejects with error, as the window answers", async () => {
    const h = handler(({ cmd }) => (cmd === "scan_devices" ? { ok: [] } : { error: "Device not found" }));
    useTransport(new WebkitTransport(h));
    await expect(invoke("scan_devices")).resolves.toEqual([]);
    await expect(invoke("connect_device", { path: "x" })).rejects.toBe("Device not found");
    expect(h.posted.at(-1)).toMatchObject({ cmd: "connect_device", args: { path: "x" } });
  });

  it("matches answers to calls by key, whatever their order, and ignores keys it never sent", async () => {
    const h = { posted: [] as Message[], postMessage: vi.fn((t: unknown) => h.posted.push(JSON.parse(String(t)))) };
    const transport = new WebkitTransport(h);
    useTransport(transport);
    const first = invoke("first");
    const second = invoke("second");
    const [a, b] = h.posted;
    expect(a.id).not.toBe(b.id);
    window.__vantorel!.reply(b.id, { ok: "two" });
    window.__vantorel!.reply("an earlier page's:1", { ok: "stale" });
    window.__vantorel!.reply(a.id, { ok: "one" });
    window.__vantorel!.reply(a.id, { ok: "again" });
    await expect(Promise.all([first, second])).resolves.toEqual(["one", "two"]);
  });

  it("gives a new page load keys of its own", () => {
    const keys = [0, 1].map(() => {
      const h = { posted: [] as Message[], postMessage: (t: unknown) => h.posted.push(JSON.parse(String(t))) };
      useTransport(new WebkitTransport(h));
      void invoke("scan_devices");
      return h.posted[0].id;
    });
    expect(keys[0]).not.toBe(keys[1]);
  });

  it("rejects a call whose message the window refuses", async () => {
    useTransport(new WebkitTransport({ postMessage: () => Promise.reject(new Error("InvalidAccessError")) }));
    await expect(invoke("scan_devices")).rejects.toBe("InvalidAccessError");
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
