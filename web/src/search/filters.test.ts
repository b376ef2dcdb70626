import { describe, expect, it } from "vitest";

import { file } from "../test/records";
import {
  clearChips,
  dayEnd,
  dayOf,
  dayStart,
  endNotice,
  filterChips,
  hiddenLeftOut,
  nextBaseline,
  parseExtensions,
  parseNames,
  showHiddenFooter,
  statusFacts,
  timeLeft,
  treeMove,
} from "./filters";
import { arrange, dateClassStart, defaultQuery, sizeClassOf, type Hit, type Query, type SearchUpdate } from "./model";

const q = (change: Partial<Query>): Query => ({ ...defaultQuery(), ...change });
const labels = (query: Query, target: "names" | "contents" = "names", core = true) =>
  filterChips(query, target, core, null, "en-GB").map((c) => c.label);

describe("filter chips", () => {
  it.each<[Partial<Query>, string[]]>([
    [{}, []],
    [{ min_size: 16_384, max_size: 1_048_575 }, ["Size: Small"]],
    [{ min_size: 100, max_size: 200 }, ["Size: 100 bytes – 200 bytes"]],
    [{ max_size: 0 }, ["Size: Empty"]],
    [{ min_size: 5000 }, ["Size: Over 5.0 kB"]],
    [{ max_size: 300 }, ["Size: Under 300 bytes"]],
    [{ kind: "folders", extensions: ["pdf", "md"] }, ["Folders only", ".pdf .md"]],
    [{ mode: "glob", case_sensitive: true, hidden: true }, ["Wildcards", "Match case & accents", "Hidden files"]],
    [{ mode: "regex" }, ["Regular expression"]],
    [{ ignore: [] }, ["Skipping nothing"]],
    [{ ignore: ["build", "target"] }, ["Skipping build, target"]],
    [{ root: "local:///home/u/docs", engine: "index" }, ["From /home/u/docs", "Snapshot index"]],
  ])("%j", (change, want) => {
    expect(labels(q(change))).toEqual(want);
  });

  it("shows the name filter of a content search first and leaves core-only chips out of local searches", () => {
    const query = q({ text: "*.md", kind: "files", ignore: [], engine: "index" });
    expect(labels(query, "contents")).toEqual(["Name: *.md", "Files only", "Skipping nothing", "Snapshot index"]);
    expect(labels(query, "names", false)).toEqual(["Files only"]);
  });

  it("custom sizes read as the Custom choice; the class bounds as their class", () => {
    expect(sizeClassOf({ min_size: 100, max_size: 200 })).toBe("custom");
    expect(sizeClassOf({ min_size: 16_384, max_size: 1_048_575 })).toBe("small");
  });

  it("words a date class by its label only while the range is the one chosen from it", () => {
    const now = new Date(2026, 2, 10, 15, 0);
    const after = dateClassStart("week", now);
    const chosen = { value: "week", after };
    expect(filterChips(q({ after }), "names", true, chosen, "en-GB")[0].label).toBe("Modified past 7 days");
    const from = dayStart("2026-03-01")!;
    const until = dayEnd("2026-03-05")!;
    expect(filterChips(q({ after: from, before: until }), "names", true, chosen, "en-GB")[0].label).toBe(
      "Modified 1 Mar 2026 – 5 Mar 2026",
    );
    expect(filterChips(q({ after: from }), "names", true, null, "en-GB")[0].label).toBe("Modified since 1 Mar 2026");
    expect(filterChips(q({ before: until }), "names", true, null, "en-GB")[0].label).toBe("Modified before 5 Mar 2026");
  });

  it("removing every chip gives back the defaults", () => {
    const query = q({
      text: "x",
      kind: "files",
      extensions: ["a"],
      min_size: 1,
      after: 5,
      mode: "regex",
      case_sensitive: true,
      hidden: true,
      ignore: [],
      root: "local:///r",
      engine: "index",
    });
    const cleared = { ...query, ...clearChips(filterChips(query, "contents", true)) };
    expect(cleared).toEqual(defaultQuery());
  });
});

describe("filter fields", () => {
  it("normalises extensions and skipped names", () => {
    expect(parseExtensions([" .PDF, jpg  md", "..Md", ",", "tar.gz"])).toEqual(["pdf", "jpg", "md", "tar.gz"]);
    expect(parseNames(["node_modules, build ", " ", "my folder,build"])).toEqual(["node_modules", "build", "my folder"]);
  });

  it("bounds a custom range by whole local days", () => {
    const from = dayStart("2026-03-01")!;
    const until = dayEnd("2026-03-01")!;
    expect(until - from).toBe(86_400_000 - 1);
    expect(new Date(from).getHours()).toBe(0);
    expect(dayOf(until)).toBe("2026-03-01");
    expect(dayStart("soon")).toBeNull();
  });
});

const update = (change: Partial<SearchUpdate>): SearchUpdate => ({
  op_id: "op1",
  tab_id: "t",
  hits: [],
  status: "running",
  scanned: 0,
  unreadable: 0,
  content_skipped: 0,
  warnings: [],
  on_host: false,
  walk_done: true,
  searched: 0,
  to_search: 1200,
  ...change,
});

describe("time left", () => {
  it("estimates from the files searched since the first update of the operation", () => {
    const base = nextBaseline(null, update({ searched: 0 }), 1000)!;
    expect(nextBaseline(base, update({ searched: 50 }), 3000)).toBe(base);
    expect(timeLeft(update({ searched: 300 }), true, base, 7000)).toEqual({ text: "about 20 s left", fraction: 0.25 });
    expect(timeLeft(update({ searched: 1100 }), true, base, 7000)?.text).toBe("a few seconds left");
    expect(timeLeft(update({ searched: 100 }), true, base, 11000)?.text).toBe("about 2 min left");
  });

  it.each<[string, Partial<SearchUpdate>, boolean, number]>([
    ["before 2 s of history", { searched: 300 }, true, 2500],
    ["while nothing more was searched", { searched: 0 }, true, 9000],
    ["while the walk goes on", { searched: 300, walk_done: false }, true, 9000],
    ["without files to search", { searched: 0, to_search: 0 }, true, 9000],
    ["once the search is over", { searched: 300 }, false, 9000],
    ["for the updates of another operation", { searched: 300, op_id: "op2" }, true, 9000],
  ])("shows nothing %s", (_, change, busy, now) => {
    const base = nextBaseline(null, update({}), 1000);
    expect(timeLeft(update(change), busy, base, now)).toBeNull();
  });
});

describe("the status line's facts", () => {
  const done = (change: Partial<SearchUpdate>) => update({ status: "complete", ...change });
  it.each<[string, SearchUpdate | null, boolean, Partial<Query>, boolean, string[]]>([
    ["nothing before the first update", null, true, {}, false, []],
    ["the entries looked at once the search is over", done({ scanned: 12_345 }), false, {}, false, ["Looked at 12,345 entries."]],
    ["no count while it runs", update({ scanned: 500 }), true, {}, false, []],
    [
      "a search on the host, folders that could not be read, and the warnings but the index's own",
      done({ scanned: 3, on_host: true, unreadable: 2, warnings: ["Index snapshot from 10:02", "Skipped a FIFO: /t/p"] }),
      false,
      {},
      false,
      [
        "Looked at 3 entries.",
        "Searched by the host itself, with its find and grep.",
        "2 folders could not be read.",
        "Skipped a FIFO: /t/p",
      ],
    ],
    [
      "snapshot results and a tag: text in any case",
      done({}),
      false,
      { engine: "index", text: "TAG:work" },
      false,
      ["Snapshot results may miss files added since the index was built.", "tag: only works when searching This folder."],
    ],
    ["none for a search of this folder alone", done({ scanned: 9, unreadable: 1 }), false, { text: "tag:x" }, true, []],
  ])("%s", (_, status, busy, change, local, want) => {
    expect(statusFacts(status, busy, q(change), local)).toEqual(want);
  });
});

describe("the end of the results", () => {
  it.each<[string, boolean, number, boolean, SearchUpdate | null, boolean]>([
    ["a complete search with hits", true, 3, false, update({ status: "complete" }), true],
    ["stopped at the scan limit", true, 3, false, update({ status: "scan_limit" }), true],
    ["a collection's hits (no status)", true, 3, false, null, true],
    ["hidden entries searched", false, 3, false, update({ status: "complete" }), false],
    ["no hits", true, 0, false, update({ status: "complete" }), false],
    ["still busy", true, 3, true, update({ status: "running" }), false],
    ["cut at the result limit", true, 3, false, update({ status: "result_limit" }), false],
    ["stopped by the user", true, 3, false, update({ status: "cancelled" }), false],
    ["failed", true, 3, false, update({ status: "error" }), false],
  ])("the hidden-files footer: %s → %s", (_, leftOut, hits, busy, status, want) => {
    expect(showHiddenFooter(leftOut, hits, busy, status)).toBe(want);
  });

  it.each<[boolean, boolean, boolean, boolean, boolean]>([
    // hidden, collection, local, showHidden → left out
    [false, false, false, false, true],
    [false, false, false, true, true],
    [false, false, true, true, false],
    [false, false, true, false, true],
    [false, true, false, false, false],
    [true, false, false, false, false],
  ])("hidden %s, collection %s, local %s, shown %s: left out %s", (hidden, collection, local, showHidden, want) => {
    expect(hiddenLeftOut({ hidden }, collection, local, showHidden)).toBe(want);
  });

  it.each<[string, string | null]>([
    ["result_limit", "Only the first 5,000 results are listed. Add words, a file type or a date in Filters to find the rest."],
    ["scan_limit", "The search stopped before looking everywhere, so some results may be missing."],
    ["error", "The search could not finish. These results are incomplete."],
    ["cancelled", "The search stopped. These results may be incomplete."],
    ["complete", null],
  ])("the notice after the last row when %s", (status, want) => {
    expect(endNotice(update({ status }), 5000)).toBe(want);
  });
});

describe("tree keys", () => {
  const root = "local:///r";
  const hit = (path: string, isDir = false, extra: Partial<Hit> = {}): Hit => ({
    file: file(path, { is_dir: isDir }),
    parent: path.slice(0, path.lastIndexOf("/")),
    reference: "@search/op" + path.slice(root.length),
    lines: [],
    more: 0,
    score: 0,
    ...extra,
  });
  const hits = [
    hit(`${root}/a.txt`),
    hit(`${root}/d`, true),
    hit(`${root}/d/in.txt`),
    hit(`${root}/x/y/deep.txt`),
    hit(`${root}/x/y/deeper.txt`),
  ];
  const rowsOf = (collapsed: string[] = []) => arrange(hits, "tree", "names", root, new Set(collapsed));
  const at = (rows: ReturnType<typeof rowsOf>, ref: string) =>
    rows.findIndex((r) => r.kind === "hit" && r.hit.reference === "@search/op" + ref);

  it("Right opens a closed folder hit, then moves into it; Left closes it, then goes to the parent", () => {
    expect(treeMove(rowsOf(["tree:/d"]), at(rowsOf(["tree:/d"]), "/d"), true, "tree", "names")).toEqual({ open: "tree:/d" });
    const rows = rowsOf();
    expect(treeMove(rows, at(rows, "/d"), true, "tree", "names")).toEqual({ cursor: "@search/op/d/in.txt" });
    expect(treeMove(rows, at(rows, "/d"), false, "tree", "names")).toEqual({ close: "tree:/d" });
    expect(treeMove(rows, at(rows, "/d/in.txt"), false, "tree", "names")).toEqual({ cursor: "@search/op/d" });
    expect(treeMove(rows, at(rows, "/d/in.txt"), true, "tree", "names")).toEqual({});
  });

  it("Left on a hit under a folder row closes that row and selects the nearest hit above it", () => {
    const rows = rowsOf();
    expect(treeMove(rows, at(rows, "/x/y/deeper.txt"), false, "tree", "names")).toEqual({
      close: "tree:/x/y",
      cursor: "@search/op/d/in.txt",
    });
    // A lone folder row first: nothing above it, so the first following hit not deeper than it.
    const only = arrange([hit(`${root}/x/y/deep.txt`), hit(`${root}/top.txt`)], "tree", "names", root, new Set());
    expect(treeMove(only, 1, false, "tree", "names")).toEqual({ close: "tree:/x/y", cursor: "@search/op/top.txt" });
  });

  it("in the grouped content layout Right and Left open and close the matching lines", () => {
    const lined = [hit(`${root}/a.txt`, false, { lines: [{ line: 3, text: "needle" }] })];
    const open = arrange(lined, "grouped", "contents", root, new Set());
    expect(treeMove(open, 0, false, "grouped", "contents")).toEqual({ close: lined[0].reference });
    expect(treeMove(open, 0, true, "grouped", "contents")).toEqual({});
    const shut = arrange(lined, "grouped", "contents", root, new Set([lined[0].reference]));
    expect(treeMove(shut, 0, true, "grouped", "contents")).toEqual({ open: lined[0].reference });
  });
});
