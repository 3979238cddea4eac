// The one bridge between the page and the native side. It hides which backend carries a call:
// the desktop window's script message handler, or the loopback host's HTTP + WebSocket.

type Json = unknown;

interface Transport {
  invoke(cmd: string, args: Json): Promise<Json>;
  listen(event: string): void;
  unlisten(event: string): void;
}

const channelHandlers = new Map<number, (message: Json) => void>();
const eventHandlers = new Map<string, Set<(payload: Json) => void>>();
let nextChannelId = 1;

function deliverChannel(id: number, message: Json) {
  channelHandlers.get(id)?.(message);
}

function deliverEvent(event: string, payload: Json) {
  eventHandlers.get(event)?.forEach((handler) => handler(payload));
}

/** A per-call message path from the native side; pass it as a command argument. */
export class Channel<T = Json> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channelHandlers.set(this.id, (m) => this.onmessage(m as T));
  }

  close() {
    channelHandlers.delete(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

interface WebkitBridge {
  messageHandlers?: { vantorel?: { postMessage(message: Json): Promise<Json> } };
}

declare global {
  interface Window {
    webkit?: WebkitBridge;
    __vantorel?: { channel(id: number, message: Json): void; event(name: string, payload: Json): void };
  }
}

// The desktop window answers each message with {"ok": value} or {"error": value}.
class WebkitTransport implements Transport {
  constructor(private readonly handler: { postMessage(message: Json): Promise<Json> }) {
    window.__vantorel = { channel: deliverChannel, event: deliverEvent };
  }

  async invoke(cmd: string, args: Json): Promise<Json> {
    const reply = (await this.handler.postMessage(JSON.stringify({ cmd, args }))) as string;
    const parsed = JSON.parse(reply) as { ok?: Json; error?: Json };
    if ("error" in parsed) throw parsed.error;
    return parsed.ok ?? null;
  }

  listen() {}
  unlisten() {}
}

const TOKEN_KEY = "vantorel-loopback-token";

class LoopbackTransport implements Transport {
  private readonly token: string;
  private socket: WebSocket | null = null;
  private client: Promise<string>;
  private readonly listened = new Set<string>();

  constructor() {
    const fromUrl = new URLSearchParams(window.location.search).get("token");
    if (fromUrl) sessionStorage.setItem(TOKEN_KEY, fromUrl);
    this.token = fromUrl ?? sessionStorage.getItem(TOKEN_KEY) ?? "";
    this.client = this.connect();
  }

  private connect(): Promise<string> {
    return new Promise((resolve, reject) => {
      const url = `${window.location.origin.replace(/^http/, "ws")}/ws?token=${encodeURIComponent(this.token)}`;
      const socket = new WebSocket(url);
      this.socket = socket;
      socket.onmessage = (e) => {
        const frame = JSON.parse(String(e.data)) as { client?: string; channel?: number; message?: Json; event?: string; payload?: Json };
        if (frame.client !== undefined) {
          this.listened.forEach((name) => socket.send(JSON.stringify({ listen: name })));
          resolve(frame.client);
        } else if (frame.channel !== undefined) deliverChannel(frame.channel, frame.message);
        else if (frame.event !== undefined) deliverEvent(frame.event, frame.payload);
      };
      socket.onerror = () => reject(new Error("loopback connection failed"));
    });
  }

  async invoke(cmd: string, args: Json): Promise<Json> {
    const client = await this.client;
    const response = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${this.token}`,
        "X-Vantorel-Client": client,
      },
      body: JSON.stringify(args ?? {}),
    });
    const body = (await response.json()) as Json;
    if (!response.ok) throw body;
    return body;
  }

  listen(event: string) {
    this.listened.add(event);
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify({ listen: event }));
  }

  unlisten(event: string) {
    this.listened.delete(event);
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify({ unlisten: event }));
  }
}

let transport: Transport | null = null;

function current(): Transport {
  if (!transport) {
    const handler = window.webkit?.messageHandlers?.vantorel;
    transport = handler ? new WebkitTransport(handler) : new LoopbackTransport();
  }
  return transport;
}

/** Calls a native command; rejects with the command's rejection value. */
export function invoke<T = Json>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // Channels serialise themselves to their identifiers.
  return current().invoke(cmd, JSON.parse(JSON.stringify(args))) as Promise<T>;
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
      current().unlisten(event);
    }
  };
}
