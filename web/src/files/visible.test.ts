import { describe, expect, test, vi } from "vitest";
import type { FileMeta } from "../state/types";
import { file, tab } from "../test/records";
import { quickMatcher } from "./match";
import { sortListing, type SortPrefs } from "./sort";
import {
  SORT_MS,
  SORT_STEP,
  SORT_STEP_MIN,
  STEP_AFTER_MS,
  passesQuickFilter,
  quickCounts,
  quickGroupOf,
  timeRange,
  VisibleEntries,
  type QuickFilterValue,
  type QuickModified,
  type TabSearch,
  type TagMap,
  type VisibleContext,
} from "./visible";

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const f = (name: string, extra: Partial<FileMeta> = {}) => file(`/home/u/${name}`, extra);

test("quick filter groups", () => {
  expect(quickGroupOf("pdf")).toBe("documents");
  expect(quickGroupOf("ebook")).toBe("documents");
  expect(quickGroupOf("script")).toBe("code");
  expect(quickGroupOf("data")).toBe("code");
  expect(quickGroupOf("executable")).toBe("other");
  expect(quickGroupOf("folder")).toBe("folders");
});

describe("time ranges", () => {
  test.each([
    ["Sunday", at(2024, 5, 19, 23), at(2024, 5, 13, 0), at(2024, 5, 20, 0)],
    ["Monday", at(2024, 5, 13, 0), at(2024, 5, 13, 0), at(2024, 5, 20, 0)],
    ["Wednesday", at(2024, 5, 15), at(2024, 5, 13, 0), at(2024, 5, 20, 0)],
    ["across a month", at(2024, 6, 2), at(2024, 5, 27, 0), at(2024, 6, 3, 0)],
  ])("this week on a %s starts on Monday", (_day, now, start, end) => {
    expect(timeRange("week", now)).toEqual({ start, end });
  });

  test("today and entries without a time", () => {
    const now = at(2024, 5, 15, 10);
    expect(timeRange("today", now)).toEqual({ start: at(2024, 5, 15, 0), end: at(2024, 5, 16, 0) });
    expect(timeRange("all", now)).toBeNull();
    const cases: [number | null, QuickModified, boolean][] = [
      [null, "today", false],
      [null, "week", false],
      [null, "all", true],
      [Number.NaN, "today", false],
      [at(2024, 5, 15, 0), "today", true],
      [at(2024, 5, 16, 0), "today", false],
      [at(2024, 5, 14, 23), "today", false],
      [at(2024, 5, 14, 23), "week", true],
      [at(2024, 5, 12, 23), "week", false],
    ];
    for (const [modified, range, pass] of cases) {
      const value = { kind: "all", modified: range } as const satisfies QuickFilterValue;
      expect(passesQuickFilter(f("a.txt", { modified }), value, now), `${modified} ${range}`).toBe(pass);
    }
  });
});

test("quick filter test and counts", () => {
  const now = at(2024, 5, 15, 10);
  const list = [
    f("a.png", { modified: at(2024, 5, 15, 8) }),
    f("b.png", { modified: at(2024, 5, 1) }),
    f("c.pdf", { modified: at(2024, 5, 14) }),
    f("d", { is_dir: true, modified: at(2024, 5, 15, 9) }),
    f("e.rs", { modified: null }),
  ];
  expect(passesQuickFilter(list[0], { kind: "images", modified: "today" }, now)).toBe(true);
  expect(passesQuickFilter(list[1], { kind: "images", modified: "today" }, now)).toBe(false);
  expect(passesQuickFilter(list[2], { kind: "images", modified: "all" }, now)).toBe(false);
  const counts = quickCounts(list, { kind: "images", modified: "week" }, now);
  expect(counts.kinds).toEqual({
    all: 3,
    folders: 1,
    images: 1,
    documents: 1,
    video: 0,
    audio: 0,
    archives: 0,
    code: 0,
    other: 0,
  });
  expect(counts.modified).toEqual({ all: 2, today: 1, week: 1 });
  expect(counts.both).toBe(1);
});

test("quickMatcher: every word, any case, accents folded", () => {
  const cases: [string, string, boolean][] = [
    ["resume", "Résumé.pdf", true],
    ["RÉSUMÉ", "resume.pdf", true],
    ["res pdf", "Résumé.pdf", true],
    ["res doc", "Résumé.pdf", false],
    ["a.b", "axb", false],
    ["  ", "anything", true],
    ["cafe", "cafe\u0301", true],
  ];
  for (const [text, name, expected] of cases) expect(quickMatcher(text)(name), `${text} ${name}`).toBe(expected);
});

function setup(init: {
  files: FileMeta[];
  sort?: SortPrefs;
  showHidden?: boolean;
  tags?: TagMap;
  now?: number;
  sortStep?: number;
  clock?: () => number;
  sinceFrame?: () => number;
}) {
  const state = {
    sort: init.sort ?? ({ sortKey: "name", sortDesc: false, foldersFirst: true } as SortPrefs),
    showHidden: init.showHidden ?? false,
    tags: init.tags ?? (new Map() as TagMap),
    search: null as TabSearch | null,
    now: init.now ?? at(2024, 5, 15, 10),
  };
  const cleared: string[] = [];
  const ctx: VisibleContext = {
    showHidden: () => state.showHidden,
    sortOf: () => state.sort,
    tags: () => state.tags,
    search: () => state.search,
    clearSelection: (id) => cleared.push(id),
    now: () => state.now,
    nextFrame: (run) => frames.push(run),
    sortStep: init.sortStep,
    clock: init.clock,
    sinceFrame: init.sinceFrame,
  };
  const frames: (() => void)[] = [];
  const t = tab("t1", 1, { current_path: "local:///home/u", files: init.files });
  return { state, cleared, store: new VisibleEntries(ctx), t, frames };
}

describe("visible entries of a tab", () => {
  const files = [
    f("b.txt", { modified: at(2024, 5, 15, 9) }),
    f(".hidden", { hidden: true }),
    f("a.png", { modified: at(2024, 5, 10) }),
    f("docs", { is_dir: true }),
    f("Résumé.pdf", { modified: at(2024, 5, 14) }),
  ];

  test("hidden entries, tags and order", () => {
    const { store, state, t } = setup({ files, tags: new Map([["/home/u/a.png", ["work"]]]) });
    expect(store.visible(t).map((e) => e.name)).toEqual(["docs", "a.png", "b.txt", "Résumé.pdf"]);
    expect(store.visible(t)[1].tags).toEqual(["work"]);
    // unchanged input gives the cached result itself
    expect(store.visible(t)).toBe(store.visible(t));
    state.showHidden = true;
    expect(store.visible(t).map((e) => e.name)).toEqual(["docs", "a.png", "b.txt", ".hidden", "Résumé.pdf"]);
  });

  test("the typed filter applies only in the folder it was set in", () => {
    const { store, t } = setup({ files });
    store.setFilter(t, "resume");
    expect(store.filterOf(t)).toBe("resume");
    expect(store.visible(t).map((e) => e.name)).toEqual(["Résumé.pdf"]);
    expect(store.unfilteredCount(t)).toBe(4);
    const moved = { ...t, current_path: "local:///tmp", files: [f("resume.txt"), f("other")] };
    expect(store.filterOf(moved)).toBe("");
    expect(store.visible(moved)).toHaveLength(2);
    // it lapsed: coming back to the folder does not bring it back
    expect(store.filterOf(t)).toBe("");
    expect(store.visible(t)).toHaveLength(4);
  });

  test("quick filters: value per folder, counts and totals", () => {
    const { store, t, cleared } = setup({ files });
    store.changeQuickFilter(t, { kind: "documents", modified: "week" });
    expect(cleared).toEqual(["t1"]);
    expect(store.quickFiltersOpen(t)).toBe(true);
    expect(store.visible(t).map((e) => e.name)).toEqual(["b.txt", "Résumé.pdf"]);
    expect(store.unfilteredCount(t)).toBe(2);
    store.setFilter(t, "b");
    expect(store.baseFiles(t).map((e) => e.name)).toEqual(["b.txt"]);
    expect(store.visible(t).map((e) => e.name)).toEqual(["b.txt"]);
    // the total counts entries passing the quick filter before the typed filter
    expect(store.unfilteredCount(t)).toBe(2);
    expect(store.counts(t).both).toBe(1);
    // toggling keeps the value
    expect(store.toggleQuickFilters(t)).toBe(true);
    expect(store.quickFiltersOpen(t)).toBe(false);
    expect(store.quickFilterOf(t)).toEqual({ kind: "documents", modified: "week" });
    store.clearQuickFilters("t1");
    expect(store.quickFilterOf(t)).toEqual({ kind: "all", modified: "all" });
    // another folder makes the value lapse, also for the way back
    store.changeQuickFilter(t, { kind: "documents", modified: "all" });
    const elsewhere = { ...t, current_path: "local:///tmp" };
    expect(store.quickFilterOf(elsewhere)).toEqual({ kind: "all", modified: "all" });
    expect(store.quickFiltersOpen(elsewhere)).toBe(false);
    expect(store.quickFilterOf(t)).toEqual({ kind: "all", modified: "all" });
  });

  test("the quick filter bar cannot be opened during a search", () => {
    const { store, state, t } = setup({ files });
    state.search = { core: false, hits: [], filter: (e) => !e.is_dir };
    expect(store.toggleQuickFilters(t)).toBe(false);
    expect(store.quickFiltersOpen(t)).toBe(false);
    // a search the page runs replaces the hidden-entry rule with its own filter
    expect(store.visible(t).map((e) => e.name)).toEqual(["a.png", "b.txt", ".hidden", "Résumé.pdf"]);
  });

  test("a search the core runs shows its hits unfiltered", () => {
    const { store, state, t } = setup({ files });
    store.setFilter(t, "zzz");
    state.search = { core: true, hits: [{ file: f("x/z.txt"), reference: "ref-1" }], filter: null };
    expect(store.visible(t)).toEqual([{ ...f("x/z.txt"), reference: "ref-1" }]);
    expect(store.unfilteredCount(t)).toBe(1);
  });

  test("a listing that changed by one entry is merged, and equals a full sort", () => {
    const many = Array.from({ length: 200 }, (_, i) => f(`file${i}`, { size: i }));
    const { store, t } = setup({ files: many });
    const first = store.visible(t);
    const grown = { ...t, files: [...many, f("file0b")] };
    const second = store.visible(grown);
    expect(second.map((e) => e.name)).toEqual(
      sortListing(grown.files, { sortKey: "name", sortDesc: false, foldersFirst: true }).map((e) => e.name),
    );
    // merged: the untouched records are the same objects in the same order
    expect(second.filter((e) => e.name !== "file0b")).toEqual(first);
  });

  test("a streaming listing takes in at most one step of appended entries per frame and ends at the full sort", async () => {
    const all = Array.from({ length: 1000 }, (_, i) =>
      i % 7 === 0 ? f(`dir ${(i * 37) % 1000}`, { is_dir: true }) : f(`file${(i * 613) % 1000}.txt`, { hidden: i % 11 === 0 }),
    );
    const { store, t, frames } = setup({ files: all.slice(0, 50), sortStep: 100 });
    const listener = vi.fn();
    const stepped = vi.fn();
    store.subscribe(listener);
    store.subscribeSteps(stepped);
    const full = (files: FileMeta[]) =>
      sortListing(
        files.filter((e) => !e.hidden),
        { sortKey: "name", sortDesc: false, foldersFirst: true },
      ).map((e) => e.path);
    expect(store.visible(t).map((e) => e.path)).toEqual(full(all.slice(0, 50)));
    // a batch of 600 arrives: it waits for the steps, and while it waits the order keeps its identity
    // however often it is asked for (the views draw nothing new)
    const before = store.visible(t);
    let current = { ...t, files: all.slice(0, 650) };
    const shown = () => store.visible(current).length;
    expect(store.visible(current)).toBe(before);
    current = { ...current, files: all.slice(0, 1000) };
    expect(store.visible(current)).toBe(before);
    expect(frames).toHaveLength(1);
    expect(store.catchingUp(current)).toBe(true);
    // each frame takes in the next step and wakes the views
    let rounds = 0;
    while (frames.length > 0) {
      frames.shift()!();
      rounds += 1;
      expect(shown()).toBe(full(all.slice(0, Math.min(1000, 50 + 100 * rounds))).length);
      // The listing is complete, but the tab shows the whole folder only once its order caught up.
      expect(store.catchingUp(current)).toBe(rounds < 10);
    }
    expect(rounds).toBe(10);
    // The views hear of every step, the rest of the window once the order has caught up.
    expect([stepped.mock.calls.length, store.stepCount()]).toEqual([10, 10]);
    expect(listener).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.visible(current).map((e) => e.path)).toEqual(full(all));
  });

  test("a step asked by a frame that took long waits for the next frame, once; nothing is lost or shown twice", () => {
    const all = Array.from({ length: 1000 }, (_, i) => f(`n${(i * 613) % 1000}.dat`));
    // Every third frame took long (a snapshot drew the whole window).
    let frame = 0;
    const { store, t, frames } = setup({
      files: all.slice(0, 100),
      sortStep: 100,
      sinceFrame: () => (frame % 3 === 0 ? STEP_AFTER_MS + 1 : 1),
    });
    store.visible(t);
    const current = { ...t, files: all };
    const lengths: number[] = [];
    store.visible(current);
    while (frames.length > 0) {
      frame += 1;
      frames.shift()!();
      lengths.push(store.visible(current).length);
    }
    // The frames that took long took nothing in; the next ones did, one step each.
    const steps = lengths.map((n, i) => n - (i === 0 ? 100 : lengths[i - 1]));
    expect(steps.filter((_, i) => (i + 1) % 3 === 0).every((n) => n === 0)).toBe(true);
    expect(steps.filter((n) => n > 0).every((n) => n === 100)).toBe(true);
    expect(steps.reduce((a, b) => a + b, 0)).toBe(900);
    expect(store.visible(current).map((e) => e.path)).toEqual(
      sortListing(all, { sortKey: "name", sortDesc: false, foldersFirst: true }).map((e) => e.path),
    );
    // A step is put off at most once in a row, whatever the frames.
    const slow = setup({ files: all.slice(0, 100), sortStep: 100, sinceFrame: () => STEP_AFTER_MS + 1 });
    slow.store.visible(slow.t);
    const grown = { ...slow.t, files: all };
    slow.store.visible(grown);
    let rounds = 0;
    while (slow.frames.length > 0) {
      slow.frames.shift()!();
      slow.store.visible(grown);
      rounds += 1;
    }
    expect(rounds).toBe(18);
    expect(slow.store.visible(grown)).toHaveLength(1000);
  });

  test("while its listing streams in, an order that catches up is told to the views alone", async () => {
    const all = Array.from({ length: 400 }, (_, i) => f(`n${(i * 37) % 400}.dat`));
    const { store, t, frames } = setup({ files: all.slice(0, 100), sortStep: 100 });
    const listener = vi.fn();
    const stepped = vi.fn();
    store.subscribe(listener);
    store.subscribeSteps(stepped);
    const run = async (current: typeof t) => {
      store.visible(current);
      while (frames.length > 0) {
        frames.shift()!();
        store.visible(current);
      }
      await Promise.resolve();
    };
    store.visible(t);
    await run({ ...t, files: all.slice(0, 300), loading: true });
    expect([stepped.mock.calls.length, listener.mock.calls.length]).toEqual([2, 0]);
    await run({ ...t, files: all, loading: false });
    expect([stepped.mock.calls.length, listener.mock.calls.length]).toEqual([3, 1]);
    expect(store.visible({ ...t, files: all }).map((e) => e.path)).toEqual(
      sortListing(all, { sortKey: "name", sortDesc: false, foldersFirst: true }).map((e) => e.path),
    );
  });

  // Names in no order, so that every step merges into the whole order.
  const scrambled = (n: number) => Array.from({ length: n }, (_, i) => f(`n${(i * 7919) % n}.dat`));
  // Runs the frames one by one until none is asked for: the entries each frame took in.
  const takenPerFrame = (store: VisibleEntries, current: Parameters<VisibleEntries["visible"]>[0], frames: (() => void)[]) => {
    const taken: number[] = [];
    let shown = 0;
    do {
      frames.shift()?.();
      const now = store.visible(current).length;
      taken.push(now - shown);
      shown = now;
    } while (frames.length > 0);
    return taken;
  };

  // Without a fixed step a frame takes in as many appended entries as the earlier steps' times say fit,
  // within the bounds; whatever the steps, nothing is lost or shown twice and the end is the full sort.
  test.each([
    [3, "grow to the most a step takes"],
    [48, "stay at the fewest a step takes"],
  ])("steps of %d ms %s", (cost, _what) => {
    const all = scrambled(20_000);
    let ticks = 0;
    const { store, t, frames } = setup({ files: [], clock: () => (ticks += cost) });
    expect(store.visible(t)).toEqual([]);
    const full = sortListing(all, { sortKey: "name", sortDesc: false, foldersFirst: true }).map((e) => e.path);
    const current = { ...t, files: all };
    const taken = takenPerFrame(store, current, frames);
    expect(taken.reduce((a, b) => a + b, 0)).toBe(all.length);
    // nothing is taken in while the frame that asked is drawn
    expect(taken.shift()).toBe(0);
    expect(taken[0]).toBe(SORT_STEP_MIN);
    const whole = taken.slice(0, -1);
    if (cost < SORT_MS) {
      expect(whole.every((n, i) => i === 0 || n >= whole[i - 1])).toBe(true);
      expect(whole.at(-1)).toBe(SORT_STEP);
    } else {
      expect(whole.every((n) => n === SORT_STEP_MIN)).toBe(true);
    }
    expect(store.visible(current).map((e) => e.path)).toEqual(full);
  });

  // A step runs after the frame that asked for it has been drawn, and takes in what fits in the time
  // left until the next frame (a frame that took 13 of its 16 ms leaves room for the fewest milliseconds
  // a step takes).
  test.each([
    [1, SORT_STEP],
    [13, Math.floor(4 / (3 / SORT_STEP_MIN))],
  ])("after %d ms of a frame's work the second step takes in %d entries", (since, second) => {
    const all = scrambled(20_000);
    let ticks = 0;
    const { store, t, frames } = setup({ files: [], clock: () => (ticks += 3), sinceFrame: () => since });
    store.visible(t);
    const current = { ...t, files: all };
    const taken = takenPerFrame(store, current, frames);
    expect(taken.slice(1, 3)).toEqual([SORT_STEP_MIN, second]);
    expect(store.visible(current).map((e) => e.path)).toEqual(
      sortListing(all, { sortKey: "name", sortDesc: false, foldersFirst: true }).map((e) => e.path),
    );
  });

  test("the day marker follows the clock and tabs that closed are forgotten", () => {
    const { store, state, t } = setup({ files, now: at(2024, 5, 15, 23) });
    store.changeQuickFilter(t, { kind: "all", modified: "today" });
    expect(store.visible(t).map((e) => e.name)).toEqual(["b.txt"]);
    state.now = at(2024, 5, 16, 0) + 60_000;
    expect(store.refreshDay()).toBe(true);
    expect(store.visible(t)).toEqual([]);
    store.retainTabs(["other"]);
    expect(store.quickFilterOf(t)).toEqual({ kind: "all", modified: "all" });
  });

  test("the midnight timer runs only while a quick filter needs it", () => {
    vi.useFakeTimers();
    try {
      const { store, state, t } = setup({ files, now: at(2024, 5, 15, 23) });
      const target = new EventTarget();
      const stop = store.watchClock(target);
      expect(vi.getTimerCount()).toBe(0);
      store.changeQuickFilter(t, { kind: "all", modified: "today" });
      expect(vi.getTimerCount()).toBe(1);
      const listener = vi.fn();
      store.subscribe(listener);
      state.now = at(2024, 5, 16, 0) + 50;
      vi.advanceTimersByTime(3_600_100);
      expect(listener).toHaveBeenCalled();
      expect(vi.getTimerCount()).toBe(1);
      state.now = at(2024, 5, 17, 9);
      target.dispatchEvent(new Event("focus"));
      expect(store.visible(t)).toEqual([]);
      store.clearQuickFilters("t1");
      expect(vi.getTimerCount()).toBe(0);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
