// The desktop shell's HTTP client: a request made by the native side within the HTTP scope, for
// the calls that must not come from the page's own origin (the sign-in's token exchange and
// session refresh). "fetch" checks the address and keeps the request, "fetch_send" carries it
// out, "fetch_read_body" hands over the body once, as a base64 text.

import { invoke } from "./ipc";

export interface ShellRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  /** The most of a reply the caller can use; a longer one fails the request (the shell's bound when absent). */
  maxBodyBytes?: number;
  /** How long the whole request may take, redirects and body included (the shell's bound when absent). */
  timeoutMs?: number;
}

export interface ShellResponse {
  status: number;
  ok: boolean;
  headers: [string, string][];
  url: string;
  /** The body as text (UTF-8); read once. */
  text(): Promise<string>;
}

interface SentReply {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
  rid: number;
}

/** The bytes of a base64 text, as "fetch_read_body" hands a body over. */
export function fromBase64(encoded: string): Uint8Array {
  const binary = atob(encoded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Rejects with the shell's text when the address is outside the scope or the request fails. */
export async function shellFetch(url: string, request: ShellRequest = {}): Promise<ShellResponse> {
  const clientConfig = {
    method: request.method ?? "GET",
    url,
    headers: Object.entries(request.headers ?? {}),
    data: request.body ?? null,
    maxBodyBytes: request.maxBodyBytes ?? null,
    timeout: request.timeoutMs ?? null,
  };
  const rid = await invoke<number>("plugin:http|fetch", { clientConfig });
  const sent = await invoke<SentReply>("plugin:http|fetch_send", { rid });
  let read = false;
  return {
    status: sent.status,
    ok: sent.status >= 200 && sent.status <= 299,
    headers: sent.headers,
    url: sent.url,
    async text() {
      if (read) throw new Error("the body was read already");
      read = true;
      const encoded = await invoke<string>("plugin:http|fetch_read_body", { rid: sent.rid });
      return new TextDecoder().decode(fromBase64(encoded));
    },
  };
}
