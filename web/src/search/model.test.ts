import { describe, expect, it } from "vitest";

import { file } from "../test/records";
import {
  arrange,
  collapsibleKeys,
  dateClassStart,
  defaultQuery,
  highlightPattern,
  listingFilter,
  nameMatcher,
  sizeClassOf,
  splitMatches,
  summary,
  type Hit,
} from "./model";

function hit(path: string, extra: Partial<Hit> = {}, isDir = false): Hit {
  const parent = path.slice(0, path.lastIndexOf("/"));
  return {
    file: file(path, { is_dir: isDir }),
    parent,
    reference: "@search/op/" + path,
    lines: [],
    more: 0,
    score: 0,
    ...extra,
  };
}

describe("name matching", () => {
  it.each([
    ["resume", "contains", false, "Résumé.pdf", true],
    ["resume", "contains", true, "Résumé.pdf", false],
    ["*.txt", "glob", false, "a.txt", true],
    ["*.txt", "glob", false, "a.txt.bak", false],
    ["q3 resume", "contains", false, "Q3-Résumé.pdf", true],
    ["(", "regex", false, "(", false],
  ])("%s (%s, case %s) on %s", (text, mode, cs, name, want) => {
    expect(nameMatcher({ text, mode, case_sensitive: cs })(name)).toBe(want);
  });

  it("filters a listing by tags, kind, extensions and hidden entries", () => {
    const q = { ...defaultQuery(), text: "tag:work" };
    const tags = (e: { name: string }) => (e.name === "a.txt" ? ["Homework"] : []);
    expect(listingFilter(q, false, tags)(file("/x/" + "a.txt"))).toBe(true);
    expect(listingFilter(q, false, tags)(file("/x/" + "b.txt"))).toBe(false);
    const pdf = { ...defaultQuery(), extensions: ["pdf"], kind: "files" };
    expect(listingFilter(pdf, false)(file("/x/" + "X.PDF"))).toBe(true);
    expect(listingFilter(pdf, false)({ ...file("/x/" + "x.pdf"), is_dir: true })).toBe(false);
    expect(listingFilter(defaultQuery(), false)({ ...file("/x/" + ".h"), hidden: true })).toBe(false);
    expect(listingFilter(defaultQuery(), true)({ ...file("/x/" + ".h"), hidden: true })).toBe(true);
  });
});

describe("filters", () => {
  it("names size classes and date classes", () => {
    expect(sizeClassOf({ min_size: 16_384, max_size: 1_048_575 })).toBe("small");
    expect(sizeClassOf({ min_size: 100, max_size: 200 })).toBe("custom");
    const now = new Date(2026, 0, 10, 15, 30);
    expect(dateClassStart("today", now)).toBe(new Date(2026, 0, 10).getTime());
    expect(dateClassStart("week", now)).toBe(now.getTime() - 7 * 86_400_000);
  });
});

describe("highlight", () => {
  it("marks the words of the text in a line, folded", () => {
    const re = highlightPattern({ mode: "contains", case_sensitive: false }, "resume q3");
    expect(splitMatches("my Résumé for Q3", re)).toEqual([
      { text: "my ", match: false },
      { text: "Résumé", match: true },
      { text: " for ", match: false },
      { text: "Q3", match: true },
    ]);
    expect(highlightPattern({ mode: "contains", case_sensitive: false }, "tag:x")).toBeNull();
    expect(splitMatches("abc", highlightPattern({ mode: "regex", case_sensitive: false }, "("))).toEqual([
      { text: "abc", match: false },
    ]);
  });
});

describe("arrangement", () => {
  const hits = [hit("/r/a/b/c/x.txt"), hit("/r/a/b/c/y.txt"), hit("/r/z.txt"), hit("/r/d", {}, true), hit("/r/d/in.txt")];

  it("shows a chain of single folders as one row", () => {
    const rows = arrange(hits.slice(0, 2), "tree", "names", "/r", new Set());
    expect(rows.map((r) => r.kind)).toEqual(["dir", "hit", "hit"]);
    expect(rows[0]).toMatchObject({ label: ["a", "b", "c"], count: 2, depth: 0 });
  });

  it("makes a folder hit the row of its own node, and collapses", () => {
    const rows = arrange(hits, "tree", "names", "/r", new Set());
    const own = rows.find((r) => r.kind === "hit" && r.hit.file.path === "/r/d");
    expect(own).toMatchObject({ key: "tree:/d", count: 2 });
    const shut = arrange(hits, "tree", "names", "/r", new Set(["tree:/d"]));
    expect(shut.some((r) => r.kind === "hit" && r.hit.file.name === "in.txt")).toBe(false);
    expect(collapsibleKeys(hits, "/r", "names")).toContain("tree:/d");
  });

  it("groups names by folder and contents by file", () => {
    const grouped = arrange(hits, "grouped", "names", "/r", new Set(["/r"]));
    expect(grouped.filter((r) => r.kind === "folder").map((r) => (r as { path: string }).path)).toEqual([
      "/r/a/b/c",
      "/r",
      "/r/d",
    ]);
    expect(grouped.filter((r) => r.kind === "hit").length).toBe(3);
    const withLines = hit("/r/n.txt", { lines: [{ line: 3, text: "x" }], more: 2 });
    expect(arrange([withLines], "grouped", "contents", "/r", new Set()).map((r) => r.kind)).toEqual(["hit", "line", "more"]);
    expect(arrange([withLines], "flat", "contents", "/r", new Set()).map((r) => r.kind)).toEqual(["hit"]);
    expect(summary([withLines, hits[0]])).toEqual({ results: 2, folders: 2, lines: 3 });
  });
});
