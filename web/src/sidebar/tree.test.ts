import { describe, expect, it } from "vitest";

import type { FileMeta } from "../state/types";
import { DirCache } from "./dirCache";
import {
  drawnSiblings,
  keptRows,
  treeKey,
  treeRows,
  treeTop,
  TreeExpansion,
  TypeAhead,
  typeAheadFind,
  windowRange,
  type TreeNode,
  type TreeRow,
} from "./tree";

const folder = (path: string, over: Partial<TreeNode> = {}): TreeNode => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  kind: "folder",
  childCount: 1,
  hidden: false,
  ...over,
});
const crumbs = (...paths: string[]) => paths.map((path) => ({ path, name: path.slice(path.lastIndexOf("/") + 1) || "/" }));
const ROOTS = [
  { path: "local:///", name: "File System", kind: "root" },
  { path: "local:///home/u", name: "Home", kind: "home" },
];

describe("top of the tree", () => {
  it.each([
    ["the last crumb that is a root", crumbs("local:///", "local:///home", "local:///home/u", "local:///home/u/a"), "Home", 2],
    ["the first crumb without roots", crumbs("ssh://h/", "ssh://h/x"), "/", 2],
    ["the file system above home", crumbs("local:///", "local:///etc"), "File System", 2],
  ])("%s", (_, list, name, chainLength) => {
    const top = treeTop(list, ROOTS)!;
    expect(top.node.name).toBe(name);
    expect(top.chain).toHaveLength(chainLength);
    expect(top.chain[top.chain.length - 1]).toBe(list[list.length - 1].path);
  });

  it("has no tree on the computer", () => {
    expect(treeTop(crumbs("computer:///"), ROOTS)).toBeNull();
    expect(treeTop([], ROOTS)).toBeNull();
  });
});

describe("expansion", () => {
  it("grows by the crumbs of each new active path and folds all / restores", () => {
    const e = new TreeExpansion();
    expect(e.follow("a/b", ["a", "a/b"])).toBe(true);
    expect(e.follow("a/b", ["a", "a/b"])).toBe(false);
    e.setExpanded("x", true);
    e.toggle("a/b");
    expect([...e.paths].sort()).toEqual(["a", "x"]);
    expect(e.foldButton()).toBe("collapse");
    e.collapseAll();
    expect(e.paths.size).toBe(0);
    expect(e.foldButton()).toBe("restore");
    e.restore();
    expect([...e.paths].sort()).toEqual(["a", "x"]);
    e.collapseAll();
    // A new active path forgets what "Collapse all" kept.
    e.follow("c", ["c"]);
    expect(e.foldButton()).toBe("collapse");
    e.restore();
    expect([...e.paths]).toEqual(["c"]);
  });
});

describe("rows", () => {
  const top = { node: folder("/r", { kind: "home", childCount: null }), chain: ["/r", "/r/b"] };
  const listing: Record<string, TreeNode[]> = {
    "/r": [folder("/r/c"), folder("/r/a", { childCount: 0 }), folder("/r/.h", { hidden: true }), folder("/r/b")],
    "/r/b": [folder("/r/b/y"), folder("/r/b/x")],
  };
  const rows = (expanded: string[], over: Partial<Parameters<typeof treeRows>[0]> = {}) =>
    treeRows({
      top,
      activePath: "/r/b",
      expanded: new Set(expanded),
      childrenOf: (p) => listing[p] ?? null,
      showHidden: false,
      ...over,
    });

  it("lists expanded folders sorted, without hidden ones, with toggles where children may be", () => {
    const r = rows(["/r", "/r/b"]);
    expect(r.flat.map((x) => `${x.level}:${x.node.name}`)).toEqual(["0:r", "1:a", "1:b", "2:x", "2:y", "1:c"]);
    expect(r.flat.map((x) => x.hasToggle)).toEqual([true, false, true, true, true, true]);
    expect(r.root.size).toBe(6);
    expect(r.flat.find((x) => x.node.name === "b")?.onChain).toBe(true);
    expect(rows(["/r"], { showHidden: true }).flat.map((x) => x.node.name)).toEqual(["r", ".h", "a", "b", "c"]);
  });

  it("keeps the active path's next folder while its parent is not loaded, and asks for it", () => {
    const r = rows(["/r", "/r/b"], { childrenOf: () => null });
    expect(r.flat.map((x) => x.node.path)).toEqual(["/r", "/r/b"]);
    expect(r.missing).toEqual(["/r", "/r/b"]);
  });

  it("a hidden folder on the active path stays", () => {
    const r = treeRows({
      top: { node: folder("/r"), chain: ["/r", "/r/.h"] },
      activePath: "/r/.h",
      expanded: new Set(["/r"]),
      childrenOf: (p) => listing[p] ?? null,
      showHidden: false,
    });
    expect(r.flat.map((x) => x.node.name)).toContain(".h");
  });
});

describe("rows drawn in a large folder", () => {
  const many = Array.from({ length: 5000 }, (_, i) => folder(`/r/f${String(i).padStart(4, "0")}`, { childCount: 0 }));
  const big = treeRows({
    top: { node: folder("/r"), chain: ["/r", "/r/f4000"] },
    activePath: "/r/f4000",
    expanded: new Set(["/r"]),
    childrenOf: (p) => (p === "/r" ? many : null),
    showHidden: false,
  });

  it("draws only the rows near the view, the active row and gaps of the same size", () => {
    expect(big.large).toBe(true);
    const range = windowRange(0, 260, 26, big.flat.length);
    expect(range).toEqual({ start: 0, end: 36 });
    const drawn = drawnSiblings(big.root.children!, range, keptRows(big.flat, null));
    const rows = drawn.filter((d) => d.type === "row");
    expect(rows.length).toBeLessThan(60);
    const paths = rows.map((d) => (d as { row: TreeRow }).row.node.path);
    expect(paths).toContain("/r/f4000");
    const gapRows = drawn.reduce((n, d) => n + (d.type === "gap" ? d.rows : 0), 0);
    expect(gapRows + rows.length).toBe(5000);
  });

  it.each([
    [0, 260, { start: 0, end: 36 }],
    [26 * 1000, 260, { start: 972, end: 1044 }],
    [26 * 4990, 520, { start: 4956, end: 5001 }],
  ])("window at scroll %d, view %d", (scroll, view, expected) => {
    expect(windowRange(scroll, view, 26, 5001)).toEqual(expected);
  });

  it("keeps the focused row with its ancestors; without a range everything is drawn", () => {
    expect(keptRows(big.flat, 3).sort((a, b) => a - b)).toEqual([0, 0, 3, 4001]);
    expect(drawnSiblings(big.root.children!, null, [])).toHaveLength(5000);
  });
});

describe("keys in the tree", () => {
  const r = treeRows({
    top: { node: folder("/r"), chain: ["/r"] },
    activePath: "/r",
    expanded: new Set(["/r", "/r/b"]),
    childrenOf: (p) => ({ "/r": [folder("/r/a"), folder("/r/b")], "/r/b": [folder("/r/b/x")] })[p] ?? null,
    showHidden: false,
  });
  const key = (k: string, over = {}) => ({
    key: k,
    shift: false,
    alt: false,
    ctrl: false,
    meta: false,
    composing: false,
    ...over,
  });

  it.each([
    ["ArrowDown", 0, {}, { type: "focus", index: 1 }],
    ["ArrowUp", 0, {}, { type: "focus", index: 0 }],
    ["End", 0, {}, { type: "focus", index: 3 }],
    ["ArrowRight", 1, {}, { type: "expand", path: "/r/a" }],
    ["ArrowRight", 2, {}, { type: "focus", index: 3 }],
    ["ArrowLeft", 2, {}, { type: "collapse", path: "/r/b" }],
    ["ArrowLeft", 3, {}, { type: "focus", index: 2 }],
    ["F10", 3, { shift: true }, { type: "menu", index: 3 }],
    ["ContextMenu", 1, {}, { type: "menu", index: 1 }],
    ["Enter", 2, {}, { type: "open", index: 2 }],
    ["ArrowDown", 0, { ctrl: true }, null],
    ["ArrowDown", 0, { composing: true }, null],
  ])("%s at row %d", (k, at, over, expected) => {
    expect(treeKey(r.flat, at, key(k, over))).toEqual(expected);
  });

  it.each([
    ["one letter from the row after", ["apple", "beta", "avocado", "bean"], 0, "a", 2],
    ["one letter wraps around", ["apple", "beta", "avocado", "bean"], 2, "a", 0],
    ["a repeated letter searches that letter", ["apple", "beta", "avocado", "bean"], 0, "aa", 2],
    ["a prefix from the focused row", ["apple", "beta", "Bean", "bee"], 2, "be", 2],
    ["ignores case", ["Alpha", "Beta"], 0, "B", 1],
    ["no match", ["Alpha", "Beta"], 0, "z", null],
  ])("type-ahead: %s", (_, names, focused, text, expected) => {
    expect(typeAheadFind(names, focused, text)).toBe(expected);
  });

  it("accumulates keys typed within 700 ms", () => {
    const t = new TypeAhead();
    expect([t.feed("b", 0), t.feed("e", 500), t.feed("x", 1300)]).toEqual(["b", "be", "x"]);
  });
});

describe("folder cache", () => {
  const dir = (name: string, isDir = true): FileMeta => ({
    name,
    path: `/p/${name}`,
    is_dir: isDir,
    is_symlink: false,
    hidden: name.startsWith("."),
    size: 0,
    modified: null,
    mode: null,
    child_count: 0,
  });

  it("loads a path once at a time, runs a requested reload after, and shows no children on failure", async () => {
    const calls: string[] = [];
    let fail = false;
    let release: () => void = () => undefined;
    const cache = new DirCache(async (path) => {
      calls.push(path);
      if (fail) throw new Error("gone");
      await new Promise<void>((r) => (release = r));
      return [dir("a"), dir("f.txt", false)];
    });
    cache.ensure("/p");
    cache.ensure("/p");
    const again = cache.load("/p");
    expect(calls).toEqual(["/p"]);
    release();
    await new Promise((r) => setTimeout(r, 0));
    release();
    await again;
    expect(calls).toEqual(["/p", "/p"]);
    expect(cache.children("/p")?.map((n) => n.name)).toEqual(["a"]);
    fail = true;
    await cache.load("/p");
    expect(cache.children("/p")).toEqual([]);
    cache.reloadCached(["/p", "/never"]);
    expect(calls.filter((c) => c === "/never")).toHaveLength(0);
  });
});
