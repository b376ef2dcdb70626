// Matching of names typed into a folder (the typed filter): words of the text, each found anywhere in
// the name, without regard to case or accents.
// Exports:
//   foldPattern(text)        a regular-expression source matching text with accents folded
//   quickMatcher(text)       name test of a typed filter (every word must occur)
//   markParts(name, text)    the name cut into parts, those matching a word of the text marked

import { escapePattern } from "../format/format";

export const ACCENT_CLASSES = [
  "aàáâãäåāăą",
  "cçćĉċč",
  "dď",
  "eèéêëēĕėęě",
  "gĝğġģ",
  "iìíîïĩīĭįı",
  "lĺļľł",
  "nñńņň",
  "oòóôõöøōŏő",
  "rŕŗř",
  "sśŝşš",
  "tţť",
  "uùúûüũūŭůűų",
  "yýÿŷ",
  "zźżž",
];

const CLASS_OF = new Map<string, string>();
for (const group of ACCENT_CLASSES) {
  for (const ch of group) CLASS_OF.set(ch, `[${group}]\\p{M}*`);
}

export function foldPattern(text: string): string {
  let out = "";
  for (const ch of text) {
    out += CLASS_OF.get(ch.toLowerCase()) ?? escapePattern(ch);
  }
  return out;
}

export function quickMatcher(text: string): (name: string) => boolean {
  const patterns = text
    .split(/\s+/u)
    .filter((w) => w.length > 0)
    .map((w) => new RegExp(foldPattern(w), "iu"));
  return (name) => patterns.every((re) => re.test(name));
}

// The parts of a name that match any word of the text (case and accents ignored), for marking.
export function highlighter(text: string): RegExp | null {
  const words = text.split(/\s+/u).filter((w) => w.length > 0);
  return words.length === 0 ? null : new RegExp(words.map(foldPattern).join("|"), "giu");
}

export function markParts(name: string, re: RegExp | null): { text: string; marked: boolean }[] {
  if (re === null) return [{ text: name, marked: false }];
  const parts: { text: string; marked: boolean }[] = [];
  let at = 0;
  for (const m of name.matchAll(re)) {
    if (m[0].length === 0) continue;
    if (m.index > at) parts.push({ text: name.slice(at, m.index), marked: false });
    parts.push({ text: m[0], marked: true });
    at = m.index + m[0].length;
  }
  if (at < name.length) parts.push({ text: name.slice(at), marked: false });
  return parts;
}
