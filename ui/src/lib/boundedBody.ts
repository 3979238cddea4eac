// Reading the body of a reply of the web service with a bound. The service is another program
// on the network: a broken or hostile one can answer with tens of megabytes, which the page would
// take whole and then parse (40 MiB of nested "[" froze the page, then crashed it). Each request
// reads at most what its reply can sensibly be; a larger or unreadable body fails the call.

export const KIB = 1024;

export class BodyTooLarge extends Error {
  constructor(limit: number) {
    super(`The web service's reply is larger than ${Math.round(limit / KIB)} KiB`);
  }
}

/** The body as UTF-8 text, at most `limit` bytes; rejects when it is larger or not UTF-8. */
export async function readBoundedText(response: Response, limit: number): Promise<string> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => {});
    throw new BodyTooLarge(limit);
  }
  const decoder = new TextDecoder("utf-8", { fatal: true });
  if (!response.body) return decoder.decode(new Uint8Array(await response.arrayBuffer()));
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => {});
      throw new BodyTooLarge(limit);
    }
    chunks.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.byteLength;
  }
  return decoder.decode(whole);
}

/** The body parsed as JSON, at most `limit` bytes of it. */
export async function readBoundedJson(response: Response, limit: number): Promise<unknown> {
  return JSON.parse(await readBoundedText(response, limit)) as unknown;
}
