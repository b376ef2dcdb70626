import { describe, expect, it, vi } from "vitest";

import { editFilter, filterPick, typedCharacter } from "./filter";
import { chain, KEPT_ENTRIES, KEPT_FOLDERS, ListingCache, millerKey, millerWidth, samePath, sidewaysScroll } from "./columns";
import {
  COMPACT_MARGIN,
  columnLayout,
  geometry,
  moveColumn,
  moveTarget,
  reorderColumn,
  reveal,
  rowIcon,
  type Rect,
} from "./geometry";

describe("view geometry", () => {
  it.each([
    // mode, zoom, W, H, n, perLine, first rect, content size, steps
    [
      "grid",
      2,
      1000,
      600,
      100,
      8,
      { x: 8, y: 8, width: 117, height: 124 },
      [1000, 13 * 130 + 16],
      { up: -8, down: 8, left: -1, right: 1, page: 4 * 8 },
    ],
    [
      "list",
      2,
      800,
      400,
      10,
      1,
      { x: 8, y: 39, width: 784, height: 33 },
      [800, 31 + 340 + 16],
      { up: -1, down: 1, left: 0, right: 0, page: 10 },
    ],
    [
      "compact",
      3,
      800,
      585,
      40,
      14,
      { x: 8, y: 8, width: 302, height: 36 },
      [3 * 308 + 16, 573],
      { up: -1, down: 1, left: -14, right: 14, page: 14 },
    ],
    [
      "columns",
      0,
      300,
      200,
      5,
      1,
      { x: 5, y: 4, width: 290, height: 19 },
      [300, 108],
      { up: -1, down: 1, left: 0, right: 0, page: 10 },
    ],
  ] as const)("%s at zoom %d in %dx%d", (mode, zoom, W, H, n, perLine, first, [cw, ch], steps) => {
    const g = geometry({ mode, zoom, width: W, height: H, count: n });
    expect(g.perLine).toBe(perLine);
    expect(g.rect(0)).toEqual(first);
    expect([g.contentWidth, g.contentHeight]).toEqual([cw, ch]);
    expect(g.steps).toEqual(steps);
  });

  it("grid at zoom 2 in 1000 pixels: cells 121 wide, 8 per row, columns 123, rows 130", () => {
    const g = geometry({ mode: "grid", zoom: 2, width: 1000, height: 600, count: 20 });
    expect(g.rect(9)).toEqual({ x: 8 + 123, y: 8 + 130, width: 117, height: 124 });
  });

  it("compact places entries down the columns", () => {
    const g = geometry({ mode: "compact", zoom: 3, width: 600, height: 585, count: 40 });
    expect(g.rect(14)).toEqual({ x: 8 + 308, y: 8, width: 302, height: 36 });
    expect(moveTarget(g, 0, "moveRight")).toBe(14);
  });

  it.each([
    ["grid", 0, 1000, 600, false],
    ["grid", 5, 333, 400, false],
    ["grid", 2, 1000, 600, true],
    ["compact", 0, 800, 585, false],
    ["compact", 4, 500, 130, true],
  ] as const)("every %s entry lies in its line, and the lines meet (zoom %d, %dx%d, volumes %s)", (mode, zoom, W, H, volumes) => {
    const g = geometry({ mode, zoom, width: W, height: H, count: 97, volumes });
    const within = (a: Rect, b: Rect) =>
      a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
    for (let i = 0; i < g.count; i++) {
      const line = Math.floor(i / g.perLine);
      expect(within(g.rect(i), g.lineRect(line)), `entry ${i}`).toBe(true);
    }
    // Neighbouring lines meet without overlapping, so no entry lies in two of them.
    for (let line = 1; line * g.perLine < g.count; line++) {
      const [a, b] = [g.lineRect(line - 1), g.lineRect(line)];
      expect(mode === "grid" ? b.y - (a.y + a.height) : b.x - (a.x + a.width), `line ${line}`).toBe(0);
    }
  });

  it("volumes get bigger cells", () => {
    expect(geometry({ mode: "grid", zoom: 0, width: 1000, height: 600, count: 1, volumes: true }).rect(0).height).toBe(
      40 + 82 - 6,
    );
    expect(geometry({ mode: "compact", zoom: 0, width: 1000, height: 600, count: 1, volumes: true }).rect(0).width).toBe(264);
  });

  it("draws only the rows in sight with four rows of margin (one in the grid, a short way in compact)", () => {
    const g = geometry({ mode: "list", zoom: 2, width: 800, height: 600, count: 100_000 });
    expect(g.range(0, 0)).toEqual([0, Math.floor((600 - 39) / 34) + 4]);
    const [a, b] = g.range(0, 34 * 50_000)!;
    expect(a).toBe(50_000 - 2 - 4);
    expect(b - a).toBeLessThan(30);
    const grid = geometry({ mode: "grid", zoom: 2, width: 1000, height: 600, count: 100_000 });
    const [ga, gb] = grid.range(0, 130 * 1000)!;
    expect(ga % 8).toBe(0);
    // The rows that meet the view, and one more on either side.
    const row = grid.rect(8).y - grid.rect(0).y;
    const inSight = Math.floor((130 * 1000 + 600 - 8) / row) - Math.floor((130 * 1000 - 8) / row) + 1;
    expect((gb - ga + 1) / 8).toBe(inSight + 2);
    expect(grid.rect(ga).y).toBeLessThanOrEqual(130 * 1000 - row + 8);
    expect(grid.rect(gb).y + row).toBeGreaterThanOrEqual(130 * 1000 + 600 + row - 8);
    // Compact: the columns that meet the view or come within COMPACT_MARGIN of it, no others.
    const compact = geometry({ mode: "compact", zoom: 0, width: 1000, height: 600, count: 100_000 });
    const q = compact.perLine;
    for (const left of [230 * 100, 230 * 100 + 115, 230 * 100 - 7]) {
      const [ca, cb] = compact.range(left, 0)!;
      expect([ca % q, (cb + 1) % q]).toEqual([0, 0]);
      const near = (i: number) => {
        const r = compact.rect(i);
        return r.x + r.width + 6 > left - COMPACT_MARGIN && r.x < left + 1000 + COMPACT_MARGIN;
      };
      expect([near(ca), near(cb), near(ca - q), near(cb + 1)], `at ${left}`).toEqual([true, true, false, false]);
      expect(cb - ca + 1).toBeLessThanOrEqual(7 * q);
    }
    expect(geometry({ mode: "list", zoom: 2, width: 800, height: 600, count: 0 }).range(0, 0)).toBeNull();
  });
});

describe("movement", () => {
  const g = geometry({ mode: "grid", zoom: 2, width: 1000, height: 600, count: 30 });
  it.each([
    ["moveDown", 3, 11],
    ["moveUp", 3, 0],
    ["moveRight", 29, 29],
    ["moveLeft", 0, 0],
    ["pageDown", 0, 29],
    ["pageUp", 29, 0],
    ["firstItem", 17, 0],
    ["lastItem", 2, 29],
    ["moveDown", null, 0],
    ["lastItem", null, 0],
  ] as const)("%s from %s goes to %d", (action, from, to) => {
    expect(moveTarget(g, from, action)).toBe(to);
  });

  it("a step of 0 or an empty list moves nothing", () => {
    const list = geometry({ mode: "list", zoom: 2, width: 800, height: 600, count: 10 });
    expect(moveTarget(list, 3, "moveLeft")).toBeNull();
    expect(moveTarget(geometry({ mode: "grid", zoom: 2, width: 800, height: 600, count: 0 }), null, "moveDown")).toBeNull();
  });

  it("reveal scrolls the cursor into view with spare pixels", () => {
    const view = { scrollLeft: 0, scrollTop: 100, width: 500, height: 300 };
    expect(reveal({ x: 8, y: 420, width: 100, height: 33 }, view, false)).toEqual({
      scrollLeft: 0,
      scrollTop: 420 + 33 + 4 - 300,
    });
    expect(reveal({ x: 8, y: 50, width: 100, height: 33 }, view, false)).toEqual({ scrollLeft: 0, scrollTop: 46 });
    expect(reveal({ x: 8, y: 200, width: 100, height: 33 }, view, false)).toEqual({ scrollLeft: 0, scrollTop: 100 });
    expect(reveal({ x: 900, y: 200, width: 300, height: 33 }, view, true).scrollLeft).toBe(900 + 300 + 8 - 500);
  });

  it("row icons are a share of the row height", () => {
    expect([rowIcon("list", 34), rowIcon("compact", 38), rowIcon("columns", 24), rowIcon("grid", 72)]).toEqual([21, 24, 17, 72]);
  });
});

describe("list columns", () => {
  it("name takes the spare width when no width is stored for it", () => {
    const l = columnLayout(["size", "type", "modified"], {}, 1000);
    expect(l.columns.map((c) => c.width)).toEqual([1000 - 36 - 392, 92, 140, 160]);
    expect(l.width).toBe(1000);
  });

  it.each([
    // A pane of a split window: the name column gives way, then the others, and nothing scrolls sideways.
    [600, {}, [172, 92, 140, 160], 600],
    [520, {}, [150, 86, 111, 136], 520],
    [400, {}, [150, 80, 80, 110], 456],
    // What the user sized stays.
    [520, { modified: 200 }, [150, 80, 80, 200], 546],
  ])("a view %i wide without room for the default widths (%o)", (viewWidth, widths, expected, width) => {
    const l = columnLayout(["size", "type", "modified"], widths, viewWidth);
    expect(l.columns.map((c) => c.width)).toEqual(expected);
    expect(l.width).toBe(width);
  });

  it("a narrow view widens the layout; stored and bad widths", () => {
    const l = columnLayout(["size", "modified"], { name: 200, size: "wide", modified: 5000 }, 400);
    expect(l.columns).toEqual([
      { id: "name", width: 200 },
      { id: "size", width: 80 },
      { id: "modified", width: 1600 },
    ]);
    expect(l.width).toBe(36 + 200 + 80 + 1600);
    expect(l.template).toBe("200px 80px 1600px");
  });

  it("reorders optional columns", () => {
    expect(moveColumn(["size", "type", "modified"], "type", 1)).toEqual(["size", "modified", "type"]);
    expect(moveColumn(["size", "type"], "size", -1)).toEqual(["size", "type"]);
    expect(reorderColumn(["size", "type", "modified"], "modified", "size")).toEqual(["modified", "size", "type"]);
  });
});

describe("column view", () => {
  const crumbs = ["/", "/home", "/home/u", "/home/u/Books", "/home/u/Books/a", "/home/u/Books/a/b"].map((p) => ({
    name: p.split("/").pop() || "/",
    path: `local://${p}`,
  }));

  it("starts at the column root when it is among the crumbs, else at the first crumb", () => {
    expect(chain(crumbs, "local:///home/u/Books").map((c) => c.path)).toEqual([
      "local:///home/u/Books",
      "local:///home/u/Books/a",
    ]);
    expect(chain(crumbs, "local:///home/u/Books")[0].trail).toBe("local:///home/u/Books/a");
    expect(chain(crumbs.slice(0, 3), "local:///home/u/Books").map((c) => c.path)).toEqual(["local:///", "local:///home"]);
    expect(chain(crumbs.slice(0, 1), null)).toEqual([]);
  });

  it("widths and keys", () => {
    expect([millerWidth(100), millerWidth(999), millerWidth("x"), millerWidth(300.4)]).toEqual([160, 480, 240, 300]);
    expect([
      millerKey(240, "ArrowLeft", false),
      millerKey(240, "ArrowRight", true),
      millerKey(300, "Home", false),
      millerKey(300, "a", false),
    ]).toEqual([230, 280, 240, null]);
  });

  it("scrolls sideways by the smaller of the two distances", () => {
    expect(sidewaysScroll({ left: 0, right: 800 }, { left: 480 }, { right: 1200 })).toBe(400);
    expect(sidewaysScroll({ left: 0, right: 800 }, { left: 240 }, { right: 1200 })).toBe(240);
    expect(sidewaysScroll({ left: 0, right: 800 }, { left: 240 }, { right: 700 })).toBe(0);
  });

  it("drive-letter paths compare without case", () => {
    expect(samePath("C:/Users", "c:/users")).toBe(true);
    expect(samePath("local:///home/A", "local:///home/a")).toBe(false);
  });

  it("a failed refresh keeps the earlier listing; a first failure is marked", async () => {
    let fail = false;
    const calls: string[] = [];
    const cache = new ListingCache(async (p) => {
      calls.push(p);
      if (fail) throw new Error("gone");
      return [];
    });
    await Promise.all([cache.load("a"), cache.load("a")]);
    expect(calls).toEqual(["a"]);
    fail = true;
    await cache.load("a");
    expect(cache.get("a")).toEqual([]);
    await cache.load("b");
    expect(cache.get("b")).toEqual({ failed: true });
  });

  it("keeps shown listings, and of the others only the most recently used within the limits", async () => {
    vi.useFakeTimers();
    try {
      const sizes: Record<string, number> = { big: KEPT_ENTRIES + 1 };
      const cache = new ListingCache(async (p) => Array.from({ length: sizes[p] ?? 1 }, () => ({}) as never));
      const release = cache.hold(["big"]);
      await cache.load("big");
      for (let i = 0; i < KEPT_FOLDERS + 2; i++) await cache.load(`f${i}`);
      cache.get("f0");
      await vi.runAllTimersAsync();
      // held: kept whatever its size; unheld: the 16 most recently used (f0 was just used)
      expect(cache.has("big")).toBe(true);
      expect(["f0", "f1", "f2", "f3"].map((p) => cache.has(p))).toEqual([true, false, false, true]);
      // let go and held again at once (a column drawn anew): still there
      release();
      const again = cache.hold(["big"]);
      await vi.runAllTimersAsync();
      expect(cache.has("big")).toBe(true);
      // let go for good: too big to keep
      again();
      await vi.runAllTimersAsync();
      expect(cache.has("big")).toBe(false);
      expect(cache.has("f0")).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("typed filter", () => {
  const k = (key: string, extra: Partial<{ ctrlKey: boolean; altKey: boolean; metaKey: boolean; altGraph: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    altGraph: false,
    ...extra,
  });

  it('typing "re" over Budget, Report, readme picks Report (the first beginning with it)', () => {
    expect(
      filterPick(
        ["Budget", "Report", "readme"].filter((n) => /re/i.test(n)),
        "re",
      ),
    ).toBe(0);
    expect(filterPick(["Budget", "Report", "readme"], "re")).toBe(1);
    expect(filterPick(["Ärger", "arbeit"], "ar")).toBe(0);
    expect(filterPick(["x"], "zz")).toBe(0);
    expect(filterPick([], "a")).toBeNull();
  });

  it.each([
    ["re", k("Backspace"), "r"],
    ["foo bar ", k("Backspace", { ctrlKey: true }), "foo "],
    ["re", k(" "), "re "],
    ["re", k(" ", { ctrlKey: true }), null],
    ["", k("Backspace"), null],
    ["re", k("Backspace", { altKey: true }), null],
  ] as const)("%j with %j gives %j", (filter, e, out) => {
    expect(editFilter(filter, e)).toBe(out);
  });

  it.each([
    [k("r"), false, "standard", "r"],
    [k("j"), false, "vim", null],
    [k("a", { ctrlKey: true }), false, "standard", null],
    [k("@", { ctrlKey: true, altKey: true, altGraph: true }), false, "standard", "@"],
    [k("ArrowDown"), false, "standard", null],
    [k(" "), false, "standard", null],
    [k("x"), true, "standard", null],
  ] as const)("%j (bound %s, %s) types %j", (e, bound, mode, out) => {
    expect(typedCharacter(e, bound, mode)).toBe(out);
  });
});
