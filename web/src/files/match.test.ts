import { describe, expect, test } from "vitest";

import { patternMatcher } from "../format/format";
import { filterPick } from "../views/filter";
import { highlighter, markParts, quickMatcher } from "./match";

// Every printable ASCII character and a few beyond: each must be taken literally by every pattern
// made from typed text, never end in a syntax error.
const PRINTABLE = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).filter((c) => c !== " ");
const OTHERS = ["é", "ß", "ø", "İ", "ı", "漢", "😀", "\u00a0", "\u2013", "\u0301", "Ω", "ﬁ"];
const CHARACTERS = [...PRINTABLE, ...OTHERS];

describe("patterns made from typed text take every character literally", () => {
  test.each(CHARACTERS.map((c) => [c]))("%j", (c) => {
    const name = `a${c}b`;
    // The typed filter: the character alone, and inside a word.
    expect(quickMatcher(c)(name)).toBe(true);
    expect(quickMatcher(`a${c}`)(name)).toBe(true);
    if (/[^\p{L}\s]/u.test(c)) expect(quickMatcher(c)("plain name")).toBe(false);
    // The entry a filter picks: the one that begins with it.
    expect(filterPick(["---", `${c}x`, name], c)).toBe(c === "-" || /\s/u.test(c) ? 0 : 1);
    // Select by pattern: literal except "*" and "?".
    if (c === "*" || c === "?") return;
    expect(patternMatcher(`a${c}b`)(name)).toBe(true);
    expect(patternMatcher(`a${c}b`)("axb")).toBe(c.toLowerCase() === "x");
  });

  test.each(CHARACTERS.map((c) => [c]))("the filter %j is marked in names", (c) => {
    const parts = markParts(`·${c}·`, highlighter(c));
    if (/\s/u.test(c)) expect(parts).toEqual([{ text: `·${c}·`, marked: false }]);
    else expect(parts.filter((p) => p.marked).map((p) => p.text.toLowerCase())).toEqual([c.toLowerCase()]);
  });

  test("marking: every word, case and accents ignored", () => {
    expect(markParts("Résumé final-Draft", highlighter("resume draft"))).toEqual([
      { text: "Résumé", marked: true },
      { text: " final-", marked: false },
      { text: "Draft", marked: true },
    ]);
  });

  test("wildcards and accents still work", () => {
    expect(patternMatcher("IMG_????.png")("img_0001.PNG")).toBe(true);
    expect(patternMatcher("*.tar-gz")("a.tar-gz")).toBe(true);
    expect(patternMatcher("*.tar-gz")("a.targz")).toBe(false);
    expect(quickMatcher("resume -final")("Résumé -final.pdf")).toBe(true);
    expect(quickMatcher("a-b")("a_b")).toBe(false);
  });
});
