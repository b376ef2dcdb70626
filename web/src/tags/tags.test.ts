import { describe, expect, it } from "vitest";

import { directlyIn, TagMirror } from "./mirror";
import {
  addTag,
  carrying,
  draftOf,
  frequentTags,
  knownTags,
  removeTag,
  tagError,
  tagGroups,
  tagHue,
  tagOptions,
  typeText,
  type TagDraft,
} from "./model";

describe("the tag mirror", () => {
  it("replaces a folder's items, merges answers and drops emptied items", () => {
    const m = new TagMirror();
    m.setFolder("local:///d", { "local:///d/a": ["x"], "local:///d/b": ["y"] });
    m.merge({ "local:///e/c": ["z"] });
    m.setFolder("local:///d", { "local:///d/b": ["w"] });
    m.merge({ "local:///e/c": [] });
    expect([...m.getSnapshot()]).toEqual([["local:///d/b", ["w"]]]);
    expect(m.version).toBe(4);
  });

  it("keeps its map, and tells nobody, when an answer changes nothing", () => {
    const m = new TagMirror();
    let told = 0;
    m.subscribe(() => (told += 1));
    const empty = m.getSnapshot();
    // A folder without tags, listed again and again.
    m.setFolder("local:///big", {});
    m.setFolder("local:///big", { "local:///big/a": [] });
    m.merge({ "local:///big/b": [] });
    expect(m.getSnapshot()).toBe(empty);
    m.setFolder("local:///d", { "local:///d/a": ["x", "y"] });
    const tagged = m.getSnapshot();
    m.setFolder("local:///d", { "local:///d/a": ["x", "y"] });
    m.merge({ "local:///d/a": ["x", "y"] });
    expect(m.getSnapshot()).toBe(tagged);
    // The same tags in another order are a change.
    m.merge({ "local:///d/a": ["y", "x"] });
    expect(m.getSnapshot()).not.toBe(tagged);
    expect([told, m.version]).toEqual([2, 2]);
  });

  it.each([
    ["local:///d", "local:///d/a", true],
    ["local:///d/", "local:///d/a", true],
    ["local:///d", "local:///d/a/b", false],
    ["local:///d", "local:///da", false],
  ])("%s directly holds %s: %s", (folder, location, want) => {
    expect(directlyIn(folder, location)).toBe(want);
  });
});

describe("the tags of several items", () => {
  const item = (key: string, ...tags: string[]) => ({ key, name: key, tags });
  const two = [item("one", "b", "a"), item("two", "a")];

  it("keeps each item's own partial tags when saved unchanged", () => {
    const d = draftOf(two);
    expect(d).toEqual({ full: ["a"], partial: ["b"] });
    expect(tagGroups(two, d.full, d.partial)).toEqual([
      { keys: ["one"], tags: ["a", "b"] },
      { keys: ["two"], tags: ["a"] },
    ]);
    expect(carrying(two, "b")).toBe(1);
  });

  it.each([
    {
      why: "a partial tag made full goes to every item",
      change: (d: TagDraft) => addTag(d, "b"),
      want: [
        ["one", "two"],
        ["a", "b"],
      ],
    },
    { why: "a removed partial tag leaves its items", change: (d: TagDraft) => removeTag(d, "b"), want: [["one", "two"], ["a"]] },
    { why: "a removed full tag leaves every item", change: (d: TagDraft) => removeTag(d, "a"), want: [["one"], ["b"]] },
  ])("$why", ({ change, want }) => {
    const d = change(draftOf(two));
    expect(tagGroups(two, d.full, d.partial)[0]).toEqual({ keys: want[0], tags: want[1] });
  });

  it("adds the pieces before the last comma and keeps the rest typed", () => {
    const d = draftOf([item("x")]);
    expect(typeText(d, "one,two,")).toEqual({ draft: { full: ["one", "two"], partial: [] }, text: "" });
    expect(typeText(d, " one , ,thr")).toEqual({ draft: { full: ["one"], partial: [] }, text: "thr" });
  });

  it.each([
    { text: "x".repeat(65), error: "Tags are at most 64 bytes" },
    { text: "é".repeat(33), error: "Tags are at most 64 bytes" },
    { text: "é".repeat(32), error: null },
    { text: "a\tb", error: "Tags cannot contain control characters" },
    { text: "a\u0085b", error: "Tags cannot contain control characters" },
    { text: "  ", error: null },
  ])("$text: $error", ({ text, error }) => {
    const d = draftOf([item("x")]);
    expect(tagError(text, d)).toBe(error);
    expect(addTag(d, text)).toEqual(error === null && text.trim() !== "" ? { full: [text.trim()], partial: [] } : d);
  });

  it("holds at most 16 tags, and then offers nothing new", () => {
    const many = Array.from({ length: 16 }, (_, i) => `t${i}`);
    const d = draftOf([item("x", ...many)]);
    expect(tagError("new", d)).toBe("Up to 16 tags per file");
    expect(addTag(d, "new")).toBe(d);
    expect(addTag(d, "t3")).toEqual(d);
    const known: [string, number][] = [
      ["t1", 4],
      ["other", 2],
    ];
    expect(tagOptions(known, d, "")).toEqual({
      options: [
        { tag: "t1", count: 4, checked: true, disabled: false },
        { tag: "other", count: 2, checked: false, disabled: true },
      ],
      create: null,
    });
    expect(tagOptions(known, d, "new").create).toBe("new");
    expect(frequentTags(known, d)).toEqual(["other"]);
  });

  it("offers Create only for a new valid tag, and at most 12 frequent tags not present", () => {
    const d = draftOf([item("x", "work")]);
    const known = Array.from({ length: 14 }, (_, i): [string, number] => [`k${i}`, 14 - i]);
    expect(tagOptions([["Work", 1], ...known], d, "WOR")).toMatchObject({ options: [{ tag: "Work" }], create: "WOR" });
    expect(tagOptions(known, d, "work").create).toBeNull();
    expect(tagOptions([["k1", 1]], d, "k1").create).toBeNull();
    expect(frequentTags([["work", 9], ...known], d)).toEqual(known.slice(0, 12).map(([t]) => t));
  });

  it("reads the tags in use with their counts", () => {
    expect(knownTags([["work", 3], ["home", 1], "junk"])).toEqual([
      ["work", 3],
      ["home", 1],
    ]);
  });

  it("colours a tag by its hue", () => {
    expect(tagHue("")).toBe(0);
    expect(tagHue("a")).toBe(97);
    // 31 * 97 + 98
    expect(tagHue("ab")).toBe(3105 % 360);
    for (const t of ["work", "x".repeat(64), "漢字😀"]) expect(tagHue(t)).toBeGreaterThanOrEqual(0);
  });
});
