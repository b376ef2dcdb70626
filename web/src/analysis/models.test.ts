import { describe, expect, it, vi } from "vitest";

import {
  canApply,
  changedRows,
  pageCount,
  pageIndexes,
  resultLine,
  selectable,
  toggleChanged,
  type ComparisonRow,
} from "./compareModel";
import { groupResults, marks, rowParts, scopes, suggestedScope, type JumpResult } from "./jumpModel";
import { TaskRunner } from "./taskRunner";
import {
  checkState,
  driveUsage,
  menuTargets,
  shareText,
  toggleSelected,
  trashEntryLabel,
  treeKey,
  treeRows,
  withoutSelectedInside,
  withoutTrashed,
  type UsageNode,
} from "./usageModel";

const row = (relative: string, status: string, source = true): ComparisonRow => ({
  relative,
  status,
  source: source ? { size: 1 } : null,
  destination: status === "missing" ? null : { size: 2 },
});

describe("compare rows", () => {
  it.each([
    ["missing", true, true],
    ["different", true, true],
    ["type_conflict", true, true],
    ["destination_only", false, false],
    ["equal", true, false],
    ["container", true, false],
  ])("a %s row with source %s can be selected: %s", (status, source, expected) => {
    expect(selectable(row("x", status, source))).toBe(expected);
  });

  it("starts with the changed rows and the header box toggles them", () => {
    const rows = [row("a", "missing"), row("b", "equal"), row("c", "different"), row("d", "type_conflict")];
    expect(changedRows(rows)).toEqual([0, 2]);
    expect([...toggleChanged(rows, new Set([0]))]).toEqual([0, 2]);
    expect([...toggleChanged(rows, new Set([0, 2]))]).toEqual([]);
  });

  it("pages 250 rows in three pages of whole-list indexes", () => {
    expect(pageCount(250)).toBe(3);
    expect(pageIndexes(250, 2)).toEqual(Array.from({ length: 50 }, (_, i) => 200 + i));
  });

  it("applies only a complete comparison with a selection while nothing runs", () => {
    const c = { id: "x", status: "partial", verified: false, errors: [], rows: [row("a", "missing")] };
    expect(canApply(1, false, c)).toBe(false);
    expect(canApply(1, false, { ...c, status: "complete" })).toBe(true);
    expect(canApply(0, false, { ...c, status: "complete" })).toBe(false);
    expect(canApply(1, true, { ...c, status: "complete" })).toBe(false);
    expect(resultLine({ ...c, status: "complete" }, 1, false)).toBe(
      "complete · 1 entries · 1 selected · Size and modification time comparison",
    );
  });
});

const node = (path: string, bytes: number, children: UsageNode[] = [], folded = 0): UsageNode => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  is_dir: children.length > 0 || folded > 0,
  bytes,
  items: children.reduce((n, c) => n + c.items + 1, 0) + folded,
  children,
  folded,
});

describe("usage tree", () => {
  it("shows only the remainder of a folder whose children are all below the filter", () => {
    const root = node("/r", 300_000_000, [node("/r/big", 250_000_000, [node("/r/big/a", 5), node("/r/big/b", 6)])]);
    const rows = treeRows(root, new Set(["/r/big"]), 100_000_000);
    expect(rows.map((r) => (r.kind === "node" ? r.node.name : r.label))).toEqual(["big", "2 smaller items", "Other"]);
  });

  it("locks what lies under a selected folder and drops selections below it", () => {
    let selected = toggleSelected("/r/a/file", new Set());
    selected = toggleSelected("/r/a", selected);
    expect([...selected]).toEqual(["/r/a"]);
    expect(checkState("/r/a/file", selected)).toEqual({ checked: true, locked: true });
    expect(checkState("/r/ab", selected)).toEqual({ checked: false, locked: false });
  });

  it("takes trashed nodes out of every folder above them", () => {
    const root = node("/r", 100, [node("/r/a", 60, [node("/r/a/x", 50)]), node("/r/b", 40)]);
    const after = withoutTrashed(root, new Set(["/r/a/x"]));
    expect(after.bytes).toBe(50);
    expect(after.items).toBe(2);
    expect(after.children[0].bytes).toBe(10);
  });

  it("acts from a row's menu on the selection it is in, else on the row alone", () => {
    const selected = new Set(["/r/a", "/r/b"]);
    // Inside a selected folder the row belongs to the selection.
    expect(menuTargets("/r/a/inner", selected)).toEqual(["/r/a", "/r/b"]);
    expect(menuTargets("/r/b", selected)).toEqual(["/r/a", "/r/b"]);
    expect(menuTargets("/r/ab", selected)).toEqual(["/r/ab"]);
    expect(trashEntryLabel(2)).toBe("Move 2 items to Trash");
    expect(trashEntryLabel(1)).toBe("Move to Trash");
    // Trashing one row alone keeps the rest of the selection, without what lay inside it.
    const after = withoutSelectedInside(new Set(["/r/a/x", "/r/ab", "/r/b"]), new Set(["/r/a"]));
    expect([...after]).toEqual(["/r/ab", "/r/b"]);
  });

  it.each([
    [1000, 50, 95, "orange"],
    [1000, 100, 90, "blue"],
    [1000, 2000, 0, "blue"],
  ])("a drive of %d bytes with %d free is %d %% used (%s)", (total, free, percent, color) => {
    expect(driveUsage({ name: "d", path: "local:///d", kind: "fixed", total, free })).toEqual({ percent, color });
  });

  it("draws no usage bar for a drive of unknown size", () => {
    expect(driveUsage({ name: "d", path: "local:///d", kind: "network", total: 0, free: 0 })).toBeNull();
  });

  it("writes shares with one decimal", () => {
    expect(shareText(1, 10_000)).toBe("<0.1");
    expect(shareText(1, 3)).toBe("33.3");
  });
});

describe("jump groups", () => {
  const results: JumpResult[] = [
    { path: "local:///home/me/proj", matches: [[9, 13]] },
    { path: "ssh://box/srv/proj", matches: [] },
    { path: "ssh://other/proj", matches: [] },
  ];

  it("puts the near server first even without results, local always", () => {
    const groups = groupResults(results.slice(0, 1), "ssh://far/x");
    expect(groups.map((g) => g.key)).toEqual(["host:far", "local"]);
    expect(groupResults(results, null).map((g) => g.key)).toEqual(["local", "host:box", "host:other"]);
    expect(scopes(groupResults(results, null))[0]).toBe("all");
  });

  it("suggests the only other group with results, else all", () => {
    const groups = groupResults(results.slice(0, 2), "ssh://far/x");
    expect(suggestedScope(groups, "host:far")).toBe("all");
    expect(suggestedScope(groupResults(results.slice(0, 1), "ssh://far/x"), "host:far")).toBe("local");
    expect(suggestedScope(groups, "all")).toBeNull();
  });

  it("marks ranges inside the parent and the name", () => {
    const parts = rowParts(results[0]);
    expect(parts.parent).toEqual([{ text: "/home/me/", marked: false }]);
    expect(parts.name).toEqual([{ text: "proj", marked: true }]);
    expect(marks("ab😀cd", 0, [[4, 5]])).toEqual([
      { text: "ab😀", marked: false },
      { text: "c", marked: true },
      { text: "d", marked: false },
    ]);
  });
});

describe("task runner", () => {
  it("drops the answers of a replaced task and publishes an aborted one as cancelled", async () => {
    const runner = new TaskRunner<string>();
    const seen: string[] = [];
    runner.subscribe((s) => seen.push(s.status + (s.data ? `:${s.data}` : "")));
    let finishFirst: (v: string) => void = () => undefined;
    const first = runner.run(() => new Promise<string>((resolve) => (finishFirst = resolve)));
    const second = runner.run(async () => "second");
    finishFirst("first");
    await Promise.all([first, second]);
    expect(seen).toEqual(["pending", "pending", "success:second"]);

    const slow = runner.run(
      (signal) => new Promise<string>((_, reject) => signal.addEventListener("abort", () => reject(new Error("cancelled")))),
    );
    runner.cancel();
    await slow;
    expect(runner.current.status).toBe("cancelled");
  });

  it("does not run a task aborted during its delay", async () => {
    vi.useFakeTimers();
    const runner = new TaskRunner<number>();
    const task = vi.fn(async () => 1);
    const ran = runner.run(task, 50);
    runner.reset();
    await vi.advanceTimersByTimeAsync(60);
    await ran;
    expect(task).not.toHaveBeenCalled();
    expect(runner.current.status).toBe("idle");
    vi.useRealTimers();
  });
});

describe("usage tree keys", () => {
  it("moves, expands and collapses with the arrow keys", () => {
    const root = node("/r", 100, [node("/r/a", 60, [node("/r/a/x", 50)]), node("/r/b", 40)]);
    let expanded: ReadonlySet<string> = new Set();
    let rows = treeRows(root, expanded, null);
    let step = treeKey(rows, 0, "ArrowRight", expanded)!;
    expanded = step.expanded;
    rows = treeRows(root, expanded, null);
    expect(rows.map((r) => (r.kind === "node" ? r.node.name : r.label))).toEqual(["a", "x", "Other", "b"]);
    step = treeKey(rows, step.active, "ArrowRight", expanded)!;
    expect(step.active).toBe(1);
    step = treeKey(rows, step.active, "ArrowLeft", expanded)!;
    expect(step.active).toBe(0);
    expect(treeKey(rows, 0, "End", expanded)!.active).toBe(3);
    expect([...treeKey(rows, 0, "ArrowLeft", expanded)!.expanded]).toEqual([]);
  });
});
