import { describe, expect, it } from "vitest";

import {
  applyRule,
  countsOf,
  fitName,
  markChanges,
  newName,
  newRule,
  ordered,
  replaceEverywhere,
  rowsOf,
  ruleSummary,
  splitSegments,
  type RenameItem,
  type Rule,
} from "./batch";

const file = (name: string, extra: Partial<RenameItem> = {}): RenameItem => ({
  name,
  is_dir: false,
  size: 1,
  modified: null,
  ...extra,
});
const folder = (name: string): RenameItem => ({ ...file(name), is_dir: true });
function rule<K extends Rule["kind"]>(kind: K, patch: Partial<Extract<Rule, { kind: K }>> = {}): Rule {
  return { ...newRule(kind), ...patch } as Rule;
}
const names = (rules: Rule[], items: RenameItem[]) =>
  rowsOf(items, (e) => e.name, rules, new Set(), new Map()).map((r) => r.newName);

describe("rules", () => {
  it.each([
    {
      why: "a dot to a dash keeps the extension's dot",
      rules: [rule("replace", { find: ".", replace: "-" })],
      item: file("a.b.txt"),
      want: "a-b.txt",
    },
    {
      why: "with the extension it takes the last dot too",
      rules: [rule("replace", { find: ".", replace: "-", extension: true })],
      item: file("a.b.txt"),
      want: "a-b-txt",
    },
    { why: "a plain $1 is literal", rules: [rule("replace", { find: "a", replace: "$1" })], item: file("abc"), want: "$1bc" },
    {
      why: "in expression mode $1 is the group",
      rules: [rule("replace", { find: "(b)(c)", replace: "$2$1", regex: true })],
      item: file("abc"),
      want: "acb",
    },
    {
      why: "case-insensitive unless asked",
      rules: [rule("replace", { find: "A", replace: "x" })],
      item: file("aAa"),
      want: "xxx",
    },
    {
      why: "first match only",
      rules: [rule("replace", { find: "a", replace: "x", all: false })],
      item: file("aaa"),
      want: "xaa",
    },
    {
      why: "an invalid expression changes nothing",
      rules: [rule("replace", { find: "(", replace: "x", regex: true })],
      item: file("a(b"),
      want: "a(b",
    },
    { why: "title case", rules: [rule("case", { to: "title" })], item: file("my_photo (copy).JPG"), want: "My_Photo (Copy).JPG" },
    { why: "sentence case", rules: [rule("case", { to: "sentence" })], item: file("HELLO World.txt"), want: "Hello world.txt" },
    {
      why: "a folder keeps its dots as stem",
      rules: [rule("extension", { to: "upper" })],
      item: folder("archive.old"),
      want: "archive.old",
    },
    {
      why: "extension set without leading dots",
      rules: [rule("extension", { to: "set", value: " ..jpeg " })],
      item: file("a.JPG"),
      want: "a.jpeg",
    },
    { why: "extension removed", rules: [rule("extension", { to: "remove" })], item: file("a.tar.gz"), want: "a.tar" },
    {
      why: "text at a position counts code points",
      rules: [rule("insert", { text: "-", at: "index", index: 2 })],
      item: file("😀ab.txt"),
      want: "😀-ab.txt",
    },
    { why: "remove from the end", rules: [rule("remove", { from: "end", count: 2 })], item: file("abcd.txt"), want: "ab.txt" },
    {
      why: "remove more than there is",
      rules: [rule("remove", { from: "index", index: 2, count: 99 })],
      item: file("abcd.txt"),
      want: "a.txt",
    },
    {
      why: "clean up spaces and accents",
      rules: [rule("clean", { accents: true })],
      item: file("  Café  au  lait .txt"),
      want: "Cafe au lait.txt",
    },
    {
      why: "spaces to underscores, runs of them made one",
      rules: [rule("clean", { spaces: "underscore" })],
      item: file("a  b__c.txt"),
      want: "a_b_c.txt",
    },
    { why: "a date needs a modification time", rules: [rule("date")], item: file("a.txt"), want: "a.txt" },
    {
      why: "rules apply in order",
      rules: [rule("case", { to: "upper" }), rule("insert", { text: "x", at: "end" })],
      item: file("a.txt"),
      want: "Ax.txt",
    },
    {
      why: "rules that are off do nothing",
      rules: [{ ...rule("case", { to: "upper" }), enabled: false }],
      item: file("a.txt"),
      want: "a.txt",
    },
  ])("$why", ({ rules, item, want }) => {
    expect(newName(rules, item, 0, 1)).toBe(want);
  });

  it("numbers with automatic digits, over 120 items and over 9", () => {
    const many = Array.from({ length: 120 }, (_, i) => file(`f${i}.txt`));
    const got = names([rule("number")], many);
    expect([got[0], got[9], got[119]]).toEqual(["f0 001.txt", "f9 010.txt", "f119 120.txt"]);
    expect(names([rule("number")], many.slice(0, 9))[8]).toBe("f8 9.txt");
    expect(names([rule("number", { at: "name", start: -1, increment: 1, digits: 3 })], many.slice(0, 3))).toEqual([
      "-001.txt",
      "000.txt",
      "001.txt",
    ]);
  });

  it("renumbers without a gap when an item is excluded, and typed names win", () => {
    const items = [file("a"), file("b"), file("c")];
    const rows = rowsOf(items, (e) => e.name, [rule("number", { at: "name" })], new Set(["b"]), new Map([["c", "."]]));
    expect(rows.map((r) => [r.newName, r.skipped, r.problem])).toEqual([
      ["1", false, null],
      ["b", true, null],
      [".", false, "This is not a valid name"],
    ]);
    expect(countsOf(rows)).toEqual({ renamed: 2, problems: 1, unchanged: 0, skipped: 1 });
  });

  it.each([
    ["", "The name is empty"],
    ["..", "This is not a valid name"],
    ["a/b", "Names cannot contain \u201c/\u201d"],
  ])("refuses the typed name %j", (typed, problem) => {
    const rows = rowsOf([file("x")], (e) => e.name, [], new Set(), new Map([["x", typed]]));
    expect(rows[0].problem).toBe(problem);
  });

  it("orders by name naturally, by time and size with ties by name, and reverses", () => {
    const items = [
      file("b10", { size: 1, modified: 5 }),
      file("b2", { size: 3, modified: 5 }),
      file("a", { size: 2, modified: null }),
    ];
    expect(ordered(items, "name", false).map((e) => e.name)).toEqual(["a", "b2", "b10"]);
    expect(ordered(items, "modified", false).map((e) => e.name)).toEqual(["a", "b2", "b10"]);
    expect(ordered(items, "size", true).map((e) => e.name)).toEqual(["b2", "a", "b10"]);
    expect(ordered(items, "listed", false)).toEqual(items);
  });

  it("summarises rules", () => {
    expect(ruleSummary(rule("number"))).toBe("1, 2, \u2026 at the end");
    expect(ruleSummary(rule("remove", { count: 1, from: "index", index: 3 }))).toBe("1 character from position 3");
    expect(ruleSummary(rule("clean"))).toBe("tidy spaces");
    expect(ruleSummary(rule("replace"))).toBe("Nothing to find yet");
  });

  it("splits the replaced whole name again", () => {
    expect(applyRule(rule("replace", { find: "txt", replace: "md", extension: true }), file("a.txt"), "a", ".txt", 0, 1)).toEqual(
      ["a", ".md"],
    );
  });
});

describe("markChanges", () => {
  it.each([
    { before: "IMG_001.jpg", after: "Holiday 001.jpg", old: ["IMG_", "001.jpg"], new: ["Holiday ", "001.jpg"] },
    { before: "abc", after: "abc", old: ["abc"], new: ["abc"] },
    { before: "report.txt", after: "report 1.txt", old: ["report.txt"], new: ["report", " 1", ".txt"] },
  ])("$before → $after", ({ before, after, old, new: nw }) => {
    const m = markChanges(before, after);
    expect(m.old.map((s) => s.text)).toEqual(old);
    expect(m.new.map((s) => s.text)).toEqual(nw);
    expect(
      m.new
        .filter((s) => s.changed)
        .map((s) => s.text)
        .join(""),
    ).toBe(nw.length > 1 ? nw.find((_, i) => m.new[i].changed) : "");
  });
});

describe("fitting a long name into a cell", () => {
  it.each([
    // 36 characters show whole.
    ["abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789", ""],
    // No separator near the tail's start: the last 18 characters.
    ["abcdefghijklmnopqrstuvwxyz0123456789X", "abcdefghijklmnopqrs", "tuvwxyz0123456789X"],
    // The tail starts just after the first separator within 8 characters of its start.
    ["Holiday in the mountains 2024 day-one photo.jpg", "Holiday in the mountains 2024 ", "day-one photo.jpg"],
    ["IMG_20240101_123456_vacation_best.jpeg", "IMG_20240101_123456_", "vacation_best.jpeg"],
    // A separator further than 8 characters in is not used.
    [`${"x".repeat(30)}abcdefgh_ijklmnopq`, "x".repeat(30), "abcdefgh_ijklmnopq"],
    // Characters are what the user sees: a flag and an accented letter made of two code points count once.
    [`${"🇫🇷".repeat(30)}e\u0301${"é".repeat(17)}`, "🇫🇷".repeat(30), `e\u0301${"é".repeat(17)}`],
  ])("%s", (name, head, tail) => {
    const fit = fitName(name);
    expect(fit).toEqual({ head, tail });
    expect(fit.head + fit.tail).toBe(name);
  });

  it("cuts marked segments where the tail begins", () => {
    const segments = [
      { text: "abc", changed: false },
      { text: "def", changed: true },
      { text: "gh", changed: false },
    ];
    expect(splitSegments(segments, 4)).toEqual([
      [
        { text: "abc", changed: false },
        { text: "d", changed: true },
      ],
      [
        { text: "ef", changed: true },
        { text: "gh", changed: false },
      ],
    ]);
    expect(splitSegments(segments, 6)).toEqual([segments.slice(0, 2), segments.slice(2)]);
  });
});

describe("replace in all names", () => {
  const replace = (find: string, enabled = true) => ({ ...newRule("replace"), find, enabled }) as Rule;
  it("fills the first enabled replace rule that finds nothing yet", () => {
    const rules = [replace("x"), replace("", false), newRule("case"), replace(""), replace("")];
    const { rules: next, focus } = replaceEverywhere(rules, "IMG_");
    expect(focus).toBe(rules[3].id);
    expect(next.map((r) => (r.kind === "replace" ? r.find : r.kind))).toEqual(["x", "", "case", "IMG_", ""]);
  });

  it("adds a replace rule when every one finds something", () => {
    const rules = [replace("x"), newRule("number")];
    const { rules: next, focus } = replaceEverywhere(rules, "a.b");
    expect(next).toHaveLength(3);
    expect(next[2]).toMatchObject({ id: focus, kind: "replace", find: "a.b", regex: false, enabled: true });
    // A plain find: the dot is a dot.
    expect(newName([{ ...(next[2] as Rule), replace: "-" } as Rule], file("a.b and axb.txt"), 0, 1)).toBe("- and axb.txt");
  });
});
