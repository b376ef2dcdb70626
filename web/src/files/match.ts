// Matching of names typed into a folder (the typed filter): words of the text, each found anywhere in
// the name, without regard to case or accents.
// Exports:
//   foldPattern(text)        a regular-expression source matching text with accents folded
//   quickMatcher(text)       name test of a typed filter (every word must occur)

import { escapePattern } from "../format/format";

const ACCENT_CLASSES = [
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
