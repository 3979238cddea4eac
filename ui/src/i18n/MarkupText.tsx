// Draws a translated text that carries inline markup. Only the known tags become elements; any
// other tag, and everything else, stays plain text that React escapes.

import type { ReactNode } from "react";

const TAGS: Record<string, (children: ReactNode, key: number) => ReactNode> = {
  bold: (children, key) => (
    <strong key={key} className="font-semibold text-white">
      {children}
    </strong>
  ),
};

const PAIR = /<([a-z]+)>([^<]*)<\/\1>/g;

export function renderMarkup(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(PAIR)) {
    if (!Object.hasOwn(TAGS, match[1])) continue;
    const tag = TAGS[match[1]];
    if (match.index > last) out.push(text.slice(last, match.index));
    out.push(tag(match[2], out.length));
    last = match.index + match[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function MarkupText({ text }: { text: string }) {
  return <>{renderMarkup(text)}</>;
}
