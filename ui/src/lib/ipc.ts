// The one bridge between the page and the native side. It hides which backend carries a call:
// the desktop window's script message handler, or the loopback host's HTTP + WebSocket.

export type Json = unknown;

/**
 * What a native command rejected with, made once here for every backend: `value` is the
 * command's rejection value as it came (its text, or a record such as the simulator bridge's
 * error), `message` its text.
 */
export class CommandError extends Error {
  constructor(
    readonly command: string,
    readonly value: Json,
  ) {
    super(textOf(value));
    this.name = "CommandError";
  }
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The text of a failure: a command's or an exception's message, a thrown text as it is, else its JSON. */
export const errorText = (error: unknown): string => textOf(error);

export interface Transport {
  invoke(cmd: string, args: Json): Promise<Json>;
  /**
   * Several calls as one message: the native side makes each once the one before it has
   * answered, and answers them together, in order. A transport without it makes them one by one.
   */
  invokeInOrder?(calls: WireCall[]): Promise<Answer[]>;
  listen(event: string): void;
  unlisten(event: string): void;
}

/** One call of a sequence, as it travels. */
export interface WireCall {
  cmd: string;
  args: Json;
}

/** One call of a sequence: a command and its arguments. */
export interface CallRequest {
  cmd: string;
  args?: Record<string, unknown>;
}

/** How one call of a sequence ended: its value, or what it rejected with (as `invoke` rejects). */
export type Settled<T = Json> = { ok: true; value: T } | { ok: false; error: unknown };

interface ChannelSink {
  arrived: number;
  receive(index: number, message: Json): void;
  finish(index: number): void;
}

const channels = new Map<number, ChannelSink>();
const eventHandlers = new Map<string, Set<(payload: Json) => void>>();
let nextChannelId = 1;

/**
 * Hands one channel frame to its channel. `index` numbers the message when the sender numbers
 * them; `end` marks the sender's last number. Unnumbered frames count in arrival order.
 */
export function deliverChannel(id: number, message: Json, index?: number, end?: boolean) {
  const channel = channels.get(id);
  if (!channel) return;
  if (end) channel.finish(index ?? channel.arrived);
  else channel.receive(index ?? channel.arrived, message);
}

export function deliverEvent(event: string, payload: Json) {
  eventHandlers.get(event)?.forEach((handler) => handler(payload));
}

/**
 * A per-call message path from the native side; pass it as a command argument. Each message
 * reaches `onmessage` exactly once and in the order of its number: one that arrives early waits
 * until those before it have been handed over.
 */
export class Channel<T = Json> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  /** Frames seen so far; the number an unnumbered frame gets. */
  arrived = 0;
  private nextIndex = 0;
  private endIndex: number | null = null;
  private readonly early = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as unknown as ChannelSink);
  }

  receive(index: number, message: T) {
    this.arrived++;
    if (index < this.nextIndex || this.early.has(index)) return;
    this.early.set(index, message);
    while (this.early.has(this.nextIndex)) {
      const next = this.early.get(this.nextIndex) as T;
      this.early.delete(this.nextIndex);
      this.nextIndex++;
      this.onmessage(next);
    }
    this.closeWhenDone();
  }

  /** The sender sends nothing numbered `index` or later. */
  finish(index: number) {
    this.endIndex = index;
    this.closeWhenDone();
  }

  close() {
    channels.delete(this.id);
  }

  private closeWhenDone() {
    if (this.endIndex !== null && this.nextIndex >= this.endIndex) this.close();
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

interface MessageHandler {
  postMessage(message: Json): unknown;
}

type Answer = { ok?: Json; error?: Json };

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vantorel?: MessageHandler } };
    __vantorel?: {
      channel(id: number, message: Json, index?: number, end?: boolean): void;
      event(name: string, payload: Json): void;
      reply(id: string, answer: Answer): void;
    };
  }
}

/**
 * The window hands the page several of these calls in one script; a handler that throws must not
 * keep the calls after it from running, so its error is thrown again on its own.
 */
function alone<A extends unknown[]>(deliver: (...args: A) => void): (...args: A) => void {
  return (...args) => {
    try {
      deliver(...args);
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  };
}

/**
 * The desktop window: each call is posted with a key, and the window answers by calling
 * reply(key, {"ok": value} or {"error": value}) on the page's bridge, on the same ordered path as
 * channel messages and events.
 */
export class WebkitTransport implements Transport {
  private readonly pending = new Map<string, { resolve(value: Json): void; reject(reason: Json): void }>();
  // Keys differ from one page load to the next, so an answer meant for the page before a reload
  // matches no call of this one.
  private readonly load = `${Date.now().toString(36)}.${Math.random().toString(36).slice(2)}`;
  private next = 1;

  constructor(private readonly handler: MessageHandler) {
    window.__vantorel = {
      channel: alone(deliverChannel),
      event: alone(deliverEvent),
      reply: alone((id: string, answer: Answer) => this.settle(id, answer)),
    };
  }

  invoke(cmd: string, args: Json): Promise<Json> {
    return this.send({ cmd, args });
  }

  async invokeInOrder(calls: WireCall[]): Promise<Answer[]> {
    const answers = await this.send({ calls });
    if (!Array.isArray(answers) || answers.length !== calls.length) throw new Error("the window's answer to a sequence of calls does not match it");
    return answers as Answer[];
  }

  private send(message: Record<string, Json>): Promise<Json> {
    const id = `${this.load}:${this.next++}`;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const fail = (error: unknown) => {
        this.pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      };
      try {
        // A handler that refuses the message rejects what it returns; the answer itself never
        // comes that way.
        Promise.resolve(this.handler.postMessage(JSON.stringify({ id, ...message }))).catch(fail);
      } catch (error) {
        fail(error);
      }
    });
  }

  private settle(id: string, answer: Answer) {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    if (answer && "error" in answer) call.reject(answer.error);
    else call.resolve(answer?.ok ?? null);
  }

  // The window delivers every event to the page; the handlers pick theirs.
  listen() {}
  unlisten() {}
}

interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
}

export interface LoopbackOptions {
  /** "http://127.0.0.1:<port>"; the page's own origin in a browser. */
  origin: string;
  token: string;
  /** The WebSocket class; the browser's own by default. */
  WebSocket?: new (url: string) => SocketLike;
}

const OPEN = 1;

interface Frame {
  client?: string;
  channel?: number;
  message?: Json;
  index?: number;
  end?: boolean;
  event?: string;
  payload?: Json;
}

// The pages told when the loopback host refuses the page's token.
const refusedHandlers = new Set<() => void>();

/**
 * Calls `handler` once the loopback host refuses this page's token: the page was opened at an
 * address without one, or at one of an earlier run. Returns the function that stops it.
 */
export function onLoopbackTokenRefused(handler: () => void): () => void {
  refusedHandlers.add(handler);
  return () => refusedHandlers.delete(handler);
}

// A command that any token the host takes may call; its answer tells nothing but the status.
const TOKEN_PROBE = "check_started_minimized";

/** The first wait before the WebSocket is opened again, doubled after each failed try up to the most. */
export const RECONNECT_FIRST_MS = 250;
export const RECONNECT_MOST_MS = 5_000;

/**
 * The loopback host: POST /ipc/<command> with the session token, and its WebSocket for messages.
 * A socket that closes (the host restarted its listener, a proxy or the browser dropped it) is
 * opened again, and the events are listened to again on it; calls wait for the new connection.
 */
export class LoopbackTransport implements Transport {
  private socket: SocketLike | null = null;
  private client!: Promise<string>;
  // The calls that wait for a connection: settled by the next client frame, or a failed try.
  private waiting: { resolve(client: string): void; reject(error: Error): void } | null = null;
  private readonly listened = new Set<string>();
  private retryMs = RECONNECT_FIRST_MS;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private closing = false;
  private tokenAsked = false;

  constructor(private readonly options: LoopbackOptions) {
    this.awaitClient();
    this.open();
  }

  private awaitClient() {
    this.client = new Promise((resolve, reject) => (this.waiting = { resolve, reject }));
    // Callers that never wait for the socket must not see an unhandled rejection.
    this.client.catch(() => {});
  }

  private open() {
    const Socket = this.options.WebSocket ?? (globalThis.WebSocket as unknown as new (url: string) => SocketLike);
    const url = `${this.options.origin.replace(/^http/, "ws")}/ws?token=${encodeURIComponent(this.options.token)}`;
    const socket = new Socket(url);
    this.socket = socket;
    socket.onmessage = (e) => {
      let frame: Frame;
      try {
        frame = JSON.parse(String(e.data)) as Frame;
      } catch {
        return;
      }
      if (typeof frame.client === "string") {
        opened = true;
        this.listened.forEach((name) => socket.send(JSON.stringify({ listen: name })));
        this.retryMs = RECONNECT_FIRST_MS;
        this.waiting?.resolve(frame.client);
        this.waiting = null;
      } else if (typeof frame.channel === "number") deliverChannel(frame.channel, frame.message, frame.index, frame.end);
      else if (typeof frame.event === "string") deliverEvent(frame.event, frame.payload);
    };
    let failed = false;
    let opened = false;
    const lost = (error: Error) => {
      if (failed || this.socket !== socket) return;
      failed = true;
      // The calls waiting for this try fail; those made from now on wait for the next one.
      this.waiting?.reject(error);
      this.awaitClient();
      if (this.closing) return;
      if (!opened && !this.tokenAsked) {
        // A socket refused at once may be the token's doing, which no retry mends: asked once.
        this.tokenAsked = true;
        void this.tokenRefused().then((refused) => {
          if (!refused) return;
          this.closing = true;
          if (this.retry !== null) clearTimeout(this.retry);
          this.waiting?.reject(new Error("loopback connection refused its token"));
          refusedHandlers.forEach((handler) => handler());
        });
      }
      this.retry = setTimeout(() => {
        this.retry = null;
        this.open();
      }, this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, RECONNECT_MOST_MS);
    };
    socket.onerror = () => lost(new Error("loopback connection failed"));
    socket.onclose = () => lost(new Error("loopback connection closed"));
  }

  async invoke(cmd: string, args: Json): Promise<Json> {
    const client = await this.client;
    const response = await fetch(`${this.options.origin}/ipc/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${this.options.token}`,
        "X-Vantorel-Client": client,
      },
      body: JSON.stringify(args ?? {}),
    });
    const text = await response.text();
    let body: Json = text;
    try {
      body = JSON.parse(text);
    } catch {
      // A refusal that is not JSON is passed on as its text.
    }
    if (!response.ok) throw body;
    return body;
  }

  // Whether the host answers the page's token with 401; a host that cannot be reached says nothing.
  private async tokenRefused(): Promise<boolean> {
    try {
      const response = await fetch(`${this.options.origin}/ipc/${encodeURIComponent(TOKEN_PROBE)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${this.options.token}` },
        body: "{}",
      });
      return response.status === 401;
    } catch {
      return false;
    }
  }

  /** Resolves once the socket is open, so channels and events can reach this client. */
  ready(): Promise<string> {
    return this.client;
  }

  /** Closes the socket for good: it is not opened again. */
  close() {
    this.closing = true;
    if (this.retry !== null) clearTimeout(this.retry);
    (this.socket as unknown as { close?: () => void })?.close?.();
  }

  listen(event: string) {
    this.listened.add(event);
    if (this.socket?.readyState === OPEN) this.socket.send(JSON.stringify({ listen: event }));
  }

  unlisten(event: string) {
    this.listened.delete(event);
    if (this.socket?.readyState === OPEN) this.socket.send(JSON.stringify({ unlisten: event }));
  }
}

const TOKEN_KEY = "vantorel-loopback-token";

/**
 * The loopback host hands its token in the address once. It is kept for reloads of the tab and
 * taken out of the address at once, so that it is not left in the address bar, the history or a
 * copied link.
 */
export function takeLoopbackToken(): string {
  const address = new URL(window.location.href);
  const fromUrl = address.searchParams.get("token");
  if (fromUrl) {
    sessionStorage.setItem(TOKEN_KEY, fromUrl);
    address.searchParams.delete("token");
    window.history.replaceState(window.history.state, "", `${address.pathname}${address.search}${address.hash}`);
  }
  return fromUrl ?? sessionStorage.getItem(TOKEN_KEY) ?? "";
}

function pageLoopback(): LoopbackTransport {
  return new LoopbackTransport({ origin: window.location.origin, token: takeLoopbackToken() });
}

let transport: Transport | null = null;

/**
 * Puts a transport in place, for a page outside both backends (tests, tools). The events that
 * already have handlers are listened to on it, or they would never reach those handlers again.
 */
export function setTransport(next: Transport | null) {
  transport = next;
  if (next) eventHandlers.forEach((_, event) => next.listen(event));
}

function current(): Transport {
  if (!transport) {
    const handler = window.webkit?.messageHandlers?.vantorel;
    transport = handler ? new WebkitTransport(handler) : pageLoopback();
  }
  return transport;
}

/** Calls a native command; rejects with a `CommandError` holding the command's rejection value. */
export async function invoke<T = Json>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    // Channels serialise themselves to their identifiers.
    return (await current().invoke(cmd, JSON.parse(JSON.stringify(args)))) as T;
  } catch (value) {
    // An exception is the transport's own failure (no connection, a refused message), kept as it is.
    throw value instanceof Error ? value : new CommandError(cmd, value);
  }
}

/**
 * Makes the calls one after the other, each once the one before it has answered, and resolves
 * with how each ended; a failed call does not stop the ones after it. The desktop window gets
 * them as one message and answers them as one.
 */
export async function invokeInOrder(calls: readonly CallRequest[]): Promise<Settled[]> {
  const settle = (cmd: string, call: () => Promise<Json>) =>
    call().then(
      (value): Settled => ({ ok: true, value }),
      (value: unknown): Settled => ({ ok: false, error: value instanceof Error ? value : new CommandError(cmd, value) }),
    );
  const carrier = current();
  if (!carrier.invokeInOrder) return oneByOne(calls, ({ cmd, args }) => settle(cmd, () => invoke(cmd, args)));
  const wire = calls.map(({ cmd, args }) => ({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) as Json }));
  let answers: Answer[];
  try {
    answers = await carrier.invokeInOrder(wire);
  } catch (value) {
    // The message itself failed: so did each of its calls, as each would have alone.
    return Promise.all(calls.map(({ cmd }) => settle(cmd, () => Promise.reject(value))));
  }
  return Promise.all(
    calls.map(({ cmd }, i) => settle(cmd, async () => (answers[i] && "error" in answers[i] ? Promise.reject(answers[i].error) : (answers[i]?.ok ?? null)))),
  );
}

/** A command's wrapper that also says which call it makes, so that it can travel in a sequence. */
export type Described<A extends unknown[], T> = ((...args: A) => Promise<T>) & { request(...args: A): CallRequest };

/** The wrapper of the call that `request` describes. */
export function described<A extends unknown[], T>(request: (...args: A) => CallRequest): Described<A, T> {
  const call = (...args: A) => {
    const { cmd, args: callArgs } = request(...args);
    return invoke<T>(cmd, callArgs);
  };
  return Object.assign(call, { request });
}

/** One operation of `callInOrder` and its arguments. */
export interface Step {
  op: ((...args: never[]) => Promise<unknown>) & { request?: (...args: never[]) => CallRequest | undefined };
  args?: unknown[];
}

/**
 * The operations one after the other, each once the one before it has ended, and how each ended.
 * When every one says which call it makes (`described`), they go as one sequence of calls.
 */
export async function callInOrder(steps: readonly Step[]): Promise<Settled[]> {
  const argsOf = (step: Step) => (step.args ?? []) as never[];
  const requests = steps.map((step) => step.op.request?.(...argsOf(step)));
  if (requests.every((request): request is CallRequest => request !== undefined)) return invokeInOrder(requests);
  return oneByOne(steps, (step) =>
    step.op(...argsOf(step)).then(
      (value): Settled => ({ ok: true, value }),
      (error: unknown): Settled => ({ ok: false, error }),
    ),
  );
}

/** `run` for each item, each once the one before it has ended, and how each ended. */
async function oneByOne<T>(items: readonly T[], run: (item: T) => Promise<Settled>): Promise<Settled[]> {
  const settled: Settled[] = [];
  for (const item of items) settled.push(await run(item));
  return settled;
}

/** Listens to a native event; the returned function stops listening. */
export async function listen<T = Json>(event: string, handler: (payload: T) => void): Promise<() => void> {
  let handlers = eventHandlers.get(event);
  if (!handlers) {
    handlers = new Set();
    eventHandlers.set(event, handlers);
    current().listen(event);
  }
  const h = handler as (payload: Json) => void;
  handlers.add(h);
  return () => {
    const set = eventHandlers.get(event);
    set?.delete(h);
    if (set && set.size === 0) {
      eventHandlers.delete(event);
      // Nothing to stop without a transport; making one here would open a connection only to close it.
      transport?.unlisten(event);
    }
  };
}
