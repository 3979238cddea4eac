import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  callInOrder,
  Channel,
  described,
  deliverChannel,
  deliverEvent,
  invoke,
  invokeInOrder,
  listen,
  onLoopbackTokenRefused,
  LoopbackTransport,
  RECONNECT_FIRST_MS,
  RECONNECT_MOST_MS,
  takeLoopbackToken,
  setTransport,
  WebkitTransport,
  type LoopbackOptions,
} from "./ipc";

afterEach(() => setTransport(null));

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
    setTransport({ invoke: async (cmd, args) => sent.push([cmd, args]), listen() {}, unlisten() {} });
    const channel = new Channel();
    await invoke("start_polling_vjoy", { onData: channel });
    expect(sent).toEqual([["start_polling_vjoy", { onData: `__CHANNEL__:${channel.id}` }]]);
  });
});

describe("listen", () => {
  it("listens on a transport put in place later to the events that have handlers", async () => {
    const listened = (name: string) => {
      const events: string[] = [];
      setTransport({ invoke: async () => null, listen: (e) => events.push(`${name}:${e}`), unlisten() {} });
      return events;
    };
    const first = listened("first");
    const stop = await listen("device-disconnected", () => {});
    const second = listened("second");
    stop();
    const third = listened("third");
    expect([first, second, third]).toEqual([["first:device-disconnected"], ["second:device-disconnected"], []]);
  });

  it("stopping the last handler with no transport in place opens no connection", async () => {
    setTransport({ invoke: async () => null, listen() {}, unlisten() {} });
    const stop = await listen("device-disconnected", () => {});
    setTransport(null);
    const opened = vi.fn();
    vi.stubGlobal("WebSocket", opened);
    try {
      stop();
    } finally {
      vi.unstubAllGlobals();
    }
    expect(opened).not.toHaveBeenCalled();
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
    setTransport(new WebkitTransport(h));
    await expect(invoke("scan_devices")).resolves.toEqual([]);
    await expect(invoke("connect_device", { path: "x" })).rejects.toMatchObject({
      name: "CommandError",
      command: "connect_device",
      value: "Device not found",
      message: "Device not found",
    });
    expect(h.posted.at(-1)).toMatchObject({ cmd: "connect_device", args: { path: "x" } });
  });

  it("matches answers to calls by key, whatever their order, and ignores keys it never sent", async () => {
    const h = { posted: [] as Message[], postMessage: vi.fn((t: unknown) => h.posted.push(JSON.parse(String(t)))) };
    const transport = new WebkitTransport(h);
    setTransport(transport);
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
      setTransport(new WebkitTransport(h));
      void invoke("scan_devices");
      return h.posted[0].id;
    });
    expect(keys[0]).not.toBe(keys[1]);
  });

  it("rejects a call whose message the window refuses", async () => {
    setTransport(new WebkitTransport({ postMessage: () => Promise.reject(new Error("InvalidAccessError")) }));
    await expect(invoke("scan_devices")).rejects.toMatchObject({ value: "InvalidAccessError", message: "InvalidAccessError" });
  });

  it("keeps a handler that throws from stopping the calls after it in the same script", async () => {
    vi.useFakeTimers();
    try {
      setTransport(new WebkitTransport({ postMessage: () => {} }));
      const seen: number[] = [];
      const failing = new Channel<number>(() => {
        throw new Error("handler failed");
      });
      const working = new Channel<number>((m) => seen.push(m));
      window.__vantorel!.channel(failing.id, 1);
      window.__vantorel!.channel(working.id, 2);
      expect(seen).toEqual([2]);
      expect(() => vi.runAllTimers()).toThrow("handler failed");
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends calls in order as one message and hands each its own answer", async () => {
    const posted: unknown[] = [];
    setTransport(
      new WebkitTransport({
        postMessage: (text: unknown) => {
          const message = JSON.parse(String(text)) as { id: string; calls: { cmd: string }[] };
          posted.push(message);
          setTimeout(() =>
            window.__vantorel!.reply(message.id, { ok: message.calls.map(({ cmd }) => (cmd === "b" ? { error: "no b" } : { ok: cmd.toUpperCase() })) }),
          );
        },
      }),
    );
    const settled = await invokeInOrder([{ cmd: "a", args: { channel: new Channel() } }, { cmd: "b" }, { cmd: "c" }]);
    expect(posted).toEqual([
      {
        id: expect.any(String),
        calls: [
          { cmd: "a", args: { channel: expect.stringMatching(/^__CHANNEL__:/) } },
          { cmd: "b", args: {} },
          { cmd: "c", args: {} },
        ],
      },
    ]);
    expect(settled).toEqual([
      { ok: true, value: "A" },
      { ok: false, error: expect.objectContaining({ name: "CommandError", command: "b", value: "no b" }) },
      { ok: true, value: "C" },
    ]);
  });

  it("fails each call of a sequence whose message fails, or whose answer does not match it", async () => {
    setTransport(new WebkitTransport({ postMessage: () => Promise.reject(new Error("InvalidAccessError")) }));
    expect(await invokeInOrder([{ cmd: "a" }, { cmd: "b" }])).toEqual([
      { ok: false, error: expect.objectContaining({ command: "a", value: "InvalidAccessError" }) },
      { ok: false, error: expect.objectContaining({ command: "b", value: "InvalidAccessError" }) },
    ]);
    setTransport(new WebkitTransport(handler(() => ({ ok: [{ ok: 1 }] }))));
    const settled = await invokeInOrder([{ cmd: "a" }, { cmd: "b" }]);
    expect(settled.map((s) => s.ok)).toEqual([false, false]);
  });

  it("receives channel messages and events through window.__vantorel", async () => {
    setTransport(new WebkitTransport(handler(() => ({ ok: null }))));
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

describe("the loopback host's transport", () => {
  // A WebSocket stand-in: the test opens it (the host's client frame) and closes it at will.
  class FakeSocket {
    static made: FakeSocket[] = [];
    readyState = 0;
    sent: unknown[] = [];
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    onclose: ((event: unknown) => void) | null = null;
    constructor(readonly url: string) {
      FakeSocket.made.push(this);
    }
    send(data: string) {
      this.sent.push(JSON.parse(data));
    }
    accept(client: string) {
      this.readyState = 1;
      this.onmessage?.({ data: JSON.stringify({ client }) });
    }
    drop() {
      this.readyState = 3;
      this.onclose?.({});
    }
    close() {
      this.drop();
    }
  }

  const posted: { cmd: string; client: string | null }[] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    FakeSocket.made = [];
    posted.length = 0;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        posted.push({ cmd: decodeURIComponent(url.split("/ipc/")[1]), client: new Headers(init.headers).get("X-Vantorel-Client") });
        return new Response("null");
      }),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const transportOf = () =>
    new LoopbackTransport({ origin: "http://127.0.0.1:1", token: "t", WebSocket: FakeSocket as unknown as LoopbackOptions["WebSocket"] });

  it("opens its socket again after it closes, listens to the events again, and calls wait for the new client", async () => {
    const transport = transportOf();
    setTransport(transport);
    const events: unknown[] = [];
    const stop = await listen("device-disconnected", (p) => events.push(p));
    FakeSocket.made[0].accept("c1");
    await invoke("scan_devices");
    expect(FakeSocket.made[0].sent).toEqual([{ listen: "device-disconnected" }]);

    FakeSocket.made[0].drop();
    const during = invoke("scan_devices");
    await vi.advanceTimersByTimeAsync(RECONNECT_FIRST_MS);
    expect(FakeSocket.made).toHaveLength(2);
    FakeSocket.made[1].accept("c2");
    await during;
    expect(FakeSocket.made[1].sent).toEqual([{ listen: "device-disconnected" }]);
    FakeSocket.made[1].onmessage?.({ data: JSON.stringify({ event: "device-disconnected", payload: 7 }) });
    expect(events).toEqual([7]);
    expect(posted).toEqual([
      { cmd: "scan_devices", client: "c1" },
      { cmd: "scan_devices", client: "c2" },
    ]);
    stop();
    transport.close();
  });

  it("waits longer after each failed try, up to its most, and a closed transport opens nothing", async () => {
    const transport = transportOf();
    const waits: number[] = [];
    for (let tries = 1; tries <= 7; tries++) {
      const before = FakeSocket.made.length;
      FakeSocket.made.at(-1)!.drop();
      let waited = 0;
      while (FakeSocket.made.length === before) {
        await vi.advanceTimersByTimeAsync(RECONNECT_FIRST_MS);
        waited += RECONNECT_FIRST_MS;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);
    FakeSocket.made.at(-1)!.accept("c9");
    await expect(transport.ready()).resolves.toBe("c9");
    transport.close();
    await vi.advanceTimersByTimeAsync(RECONNECT_MOST_MS * 2);
    expect(FakeSocket.made).toHaveLength(8);
  });

  // A socket refused before it ever opened may be the token's fault (an address without one, or
  // from an earlier run): the host is asked once, and a refusal ends the tries and tells the page.
  it("a socket refused at once asks the host about the token, and a refused token stops the tries", async () => {
    const refused = vi.fn();
    const stop = onLoopbackTokenRefused(refused);
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        posted.push({ cmd: decodeURIComponent(url.split("/ipc/")[1]), client: null });
        return new Response(JSON.stringify("invalid or missing token"), { status: 401 });
      }),
    );
    const transport = transportOf();
    FakeSocket.made[0].drop();
    await vi.advanceTimersByTimeAsync(RECONNECT_MOST_MS * 2);
    expect(refused).toHaveBeenCalledTimes(1);
    expect(posted).toEqual([{ cmd: "check_started_minimized", client: null }]);
    expect(FakeSocket.made).toHaveLength(1);
    await expect(transport.ready()).rejects.toThrow("loopback connection refused its token");
    stop();
    transport.close();
  });

  it("a host that takes the token is tried again as ever, and asked only once", async () => {
    const refused = vi.fn();
    const stop = onLoopbackTokenRefused(refused);
    const transport = transportOf();
    FakeSocket.made[0].drop();
    await vi.advanceTimersByTimeAsync(RECONNECT_FIRST_MS);
    FakeSocket.made[1].drop();
    await vi.advanceTimersByTimeAsync(RECONNECT_FIRST_MS * 2);
    expect(FakeSocket.made).toHaveLength(3);
    expect(posted).toEqual([{ cmd: "check_started_minimized", client: null }]);
    expect(refused).not.toHaveBeenCalled();
    stop();
    transport.close();
  });

  it("takes the token out of the address once read, keeping the rest of it", () => {
    window.history.replaceState({ kept: 1 }, "", "/devices?token=abc123&lang=de#top");
    expect(takeLoopbackToken()).toBe("abc123");
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe("/devices?lang=de#top");
    expect(window.history.state).toEqual({ kept: 1 });
    // A reload of the tab finds it in the tab's storage.
    expect(takeLoopbackToken()).toBe("abc123");
    window.history.replaceState(null, "", "/");
  });
});

describe("calls in order", () => {
  it("are made one at a time, each once the one before it has ended, where the carrier has no sequences", async () => {
    const events: string[] = [];
    let finish: (() => void) | undefined;
    setTransport({
      invoke: (cmd) => {
        events.push(`start ${cmd}`);
        return new Promise((resolve, reject) => (finish = () => (events.push(`end ${cmd}`), cmd === "b" ? reject("no b") : resolve(cmd))));
      },
      listen() {},
      unlisten() {},
    });
    const running = invokeInOrder([{ cmd: "a" }, { cmd: "b" }, { cmd: "c" }]);
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(events).toHaveLength(2 * i + 1));
      finish!();
    }
    expect(await running).toEqual([
      { ok: true, value: "a" },
      { ok: false, error: expect.objectContaining({ command: "b", value: "no b" }) },
      { ok: true, value: "c" },
    ]);
    expect(events).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
  });

  it("go as one sequence when every operation says its call, else operation by operation", async () => {
    const sequences: unknown[] = [];
    const invoked: string[] = [];
    setTransport({
      invoke: async (cmd) => (invoked.push(cmd), cmd),
      invokeInOrder: async (calls) => (sequences.push(calls), calls.map(({ cmd }) => ({ ok: cmd }))),
      listen() {},
      unlisten() {},
    });
    const a = described<[number], string>((n) => ({ cmd: "a", args: { n } }));
    const b = described<[], string>(() => ({ cmd: "b" }));
    expect(await callInOrder([{ op: a, args: [1] }, { op: b }])).toEqual([
      { ok: true, value: "a" },
      { ok: true, value: "b" },
    ]);
    expect(sequences).toEqual([
      [
        { cmd: "a", args: { n: 1 } },
        { cmd: "b", args: {} },
      ],
    ]);
    const scripted = async () => "scripted";
    expect(await callInOrder([{ op: a, args: [2] }, { op: scripted }])).toEqual([
      { ok: true, value: "a" },
      { ok: true, value: "scripted" },
    ]);
    expect(sequences).toHaveLength(1);
    expect(invoked).toEqual(["a"]);
  });
});
