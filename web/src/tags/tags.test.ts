import { describe, expect, it } from "vitest";

import { commonTags, tagsInUse } from "./TagsDialog";
import { directlyIn, TagMirror } from "./mirror";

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

describe("the tags dialog", () => {
  it("starts from the tags every item carries and offers the tags in use", () => {
    expect(commonTags([{ tags: ["a", "b"] }, { tags: ["b", "c"] }])).toEqual(["b"]);
    expect(commonTags([])).toEqual([]);
    expect(tagsInUse([["work", 3], ["home", 1], "junk"])).toEqual(["work", "home"]);
  });
});
