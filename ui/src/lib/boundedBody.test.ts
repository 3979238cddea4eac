import { describe, expect, it } from "vitest";
import { BodyTooLarge, readBoundedJson, readBoundedText } from "./boundedBody";

const encoder = new TextEncoder();

/** A body sent in chunks of `chunk` bytes, `total` of them in all (endless without), counting what was pulled. */
function streamed(chunk: string, total = Infinity) {
  const pulled = { bytes: 0, cancelled: false };
  const bytes = encoder.encode(chunk);
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (pulled.bytes >= total) return controller.close();
      pulled.bytes += bytes.byteLength;
      controller.enqueue(bytes);
    },
    cancel() {
      pulled.cancelled = true;
    },
  });
  return { response: new Response(body), pulled };
}

describe("a bounded body", () => {
  it.each([
    ["a body within the limit", () => new Response('{"a":[1,2]}'), 64, { ok: '{"a":[1,2]}' }],
    ["a body of exactly the limit", () => new Response("x".repeat(64)), 64, { ok: "x".repeat(64) }],
    ["a body one byte over", () => new Response("x".repeat(65)), 64, { fails: BodyTooLarge }],
    ["a declared length over the limit", () => new Response("x", { headers: { "Content-Length": "999999" } }), 64, { fails: BodyTooLarge }],
    ["bytes that are not UTF-8", () => new Response(new Uint8Array([0x7b, 0xff, 0x7d])), 64, { fails: TypeError }],
    ["no body", () => new Response(null, { status: 204 }), 64, { ok: "" }],
  ])("%s", async (_, response, limit, expected) => {
    const read = readBoundedText(response(), limit);
    if ("ok" in expected) await expect(read).resolves.toBe(expected.ok);
    else await expect(read).rejects.toBeInstanceOf(expected.fails);
  });

  it("stops reading an endless stream of brackets at its limit and cancels it", async () => {
    const { response, pulled } = streamed("[".repeat(4096));
    await expect(readBoundedJson(response, 64 * 1024)).rejects.toThrow("The web service's reply is larger than 64 KiB");
    expect(pulled.bytes).toBeLessThanOrEqual(64 * 1024 + 4096 * 2);
    expect(pulled.cancelled).toBe(true);
  });

  it("parses a JSON body read in chunks", async () => {
    const { response } = streamed('{"k":1}', 7);
    await expect(readBoundedJson(response, 100)).resolves.toEqual({ k: 1 });
  });
});
