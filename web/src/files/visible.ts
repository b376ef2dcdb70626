// What a tab shows: hidden entries dropped unless shown, tags attached, sorted, then narrowed by the
// typed filter and the quick filters (kind of file, time of change). Filters belong to a tab and to the
// folder it shows.
// Exports:
//   QuickKind, QuickModified, QuickFilterValue, DEFAULT_QUICK_FILTER
//   QUICK_KINDS, QUICK_MODIFIED              values with their labels, in bar order
//   quickGroupOf(kind)                       quick filter group of a file kind
//   timeRange(modified, now)                 {start, end} of "today" / "week", null for "all"
//   passesQuickFilter(entry, value, now)     the quick filter test of one entry
//   quickCounts(entries, value, now)         counts shown on the quick filter bar
//   TabSearch, ListingFilter, TagMap, ShownEntry, VisibleContext
//   SORT_STEP, SORT_STEP_MIN, SORT_MS        appended entries a tab's order takes in per frame: as many as
//                                            fit in SORT_MS, between the two
//   VisibleEntries                           per-tab filters and caches: visible(tab), baseFiles(tab),
//     unfilteredCount(tab), filterOf, setFilter, clearFilter, quickFilterOf, quickFiltersOpen,
//     changeQuickFilter, toggleQuickFilters, clearQuickFilters, counts(tab), retainTabs(ids), holds(tabId),
//     refreshDay(), watchClock(target), subscribe(listener), sortedFiles(tab) (before the filters),
//     subscribeSteps(listener), stepCount() (the frames' steps of orders that take in appended entries),
//     catchingUp(tab) (appended entries of the tab's listing still wait for their steps)
import type { FileMeta, TabState } from "../state/types";
import { shiftDays, startOfDay } from "../format/format";
import { kindOf, type FileKind } from "./kinds";
import { quickMatcher } from "./match";
import { requestFrame, sinceFrame } from "../state/frames";
import { OrderKeys, sortListing, stepSorted, type Covered, type SortPrefs } from "./sort";

type QuickKind = "all" | "folders" | "images" | "documents" | "video" | "audio" | "archives" | "code" | "other";
export type QuickModified = "all" | "today" | "week";

export interface QuickFilterValue {
  kind: QuickKind;
  modified: QuickModified;
}

export const DEFAULT_QUICK_FILTER: QuickFilterValue = Object.freeze({ kind: "all", modified: "all" });

export const QUICK_KINDS: readonly { value: QuickKind; label: string }[] = [
  { value: "all", label: "All types" },
  { value: "folders", label: "Folders" },
  { value: "images", label: "Images" },
  { value: "documents", label: "Documents" },
  { value: "video", label: "Video" },
  { value: "audio", label: "Audio" },
  { value: "archives", label: "Archives" },
  { value: "code", label: "Code" },
  { value: "other", label: "Other" },
];

export const QUICK_MODIFIED: readonly { value: QuickModified; label: string }[] = [
  { value: "all", label: "Any time" },
  { value: "today", label: "Today" },
  { value: "week", label: "This week" },
];

const GROUPS: Readonly<Record<FileKind, Exclude<QuickKind, "all">>> = {
  folder: "folders",
  image: "images",
  video: "video",
  audio: "audio",
  pdf: "documents",
  text: "documents",
  document: "documents",
  spreadsheet: "documents",
  presentation: "documents",
  ebook: "documents",
  archive: "archives",
  code: "code",
  script: "code",
  data: "code",
  font: "other",
  disk: "other",
  package: "other",
  executable: "other",
  file: "other",
};

export function quickGroupOf(kind: FileKind): Exclude<QuickKind, "all"> {
  return GROUPS[kind];
}

export function timeRange(modified: QuickModified, now: number): { start: number; end: number } | null {
  if (modified === "all") return null;
  const today = startOfDay(now);
  if (modified === "today") return { start: today, end: shiftDays(today, 1) };
  const sinceMonday = (new Date(today).getDay() + 6) % 7;
  const start = shiftDays(today, -sinceMonday);
  return { start, end: shiftDays(start, 7) };
}

function inRange(ms: number | null | undefined, range: { start: number; end: number } | null): boolean {
  if (!range) return true;
  return ms != null && Number.isFinite(ms) && ms >= range.start && ms < range.end;
}

type QuickEntry = Pick<FileMeta, "name" | "is_dir" | "mode" | "modified">;

export function passesQuickFilter(entry: QuickEntry, value: QuickFilterValue, now: number): boolean {
  if (value.kind !== "all" && GROUPS[kindOf(entry)] !== value.kind) return false;
  return inRange(entry.modified, timeRange(value.modified, now));
}

export interface QuickCounts {
  kinds: Record<QuickKind, number>;
  modified: Record<QuickModified, number>;
  both: number;
}

export function quickCounts(entries: readonly QuickEntry[], value: QuickFilterValue, now: number): QuickCounts {
  const kinds = Object.fromEntries(QUICK_KINDS.map((k) => [k.value, 0])) as Record<QuickKind, number>;
  const modified: Record<QuickModified, number> = { all: 0, today: 0, week: 0 };
  const chosen = timeRange(value.modified, now);
  const today = timeRange("today", now);
  const week = timeRange("week", now);
  let both = 0;
  for (const e of entries) {
    const group = GROUPS[kindOf(e)];
    const kindOk = value.kind === "all" || group === value.kind;
    if (inRange(e.modified, chosen)) {
      kinds.all += 1;
      kinds[group] += 1;
      if (kindOk) both += 1;
    }
    if (kindOk) {
      modified.all += 1;
      if (inRange(e.modified, today)) modified.today += 1;
      if (inRange(e.modified, week)) modified.week += 1;
    }
  }
  return { kinds, modified, both };
}

export type TagMap = ReadonlyMap<string, readonly string[]>;
export type ShownEntry = FileMeta & { tags?: readonly string[]; reference?: string };
// The listing filter of a search the page runs itself; its identity stands for the search's options.
type ListingFilter = (entry: FileMeta, tags: readonly string[] | undefined, showHidden: boolean) => boolean;

export interface TabSearch {
  // True when the core runs the search: its hits replace the listing.
  core: boolean;
  hits: readonly { file: FileMeta; reference: string }[];
  filter: ListingFilter | null;
}

export interface VisibleContext {
  showHidden(): boolean;
  sortOf(tabId: string): SortPrefs;
  // A new map whenever tags change.
  tags(): TagMap;
  search(tabId: string): TabSearch | null;
  clearSelection?(tabId: string): void;
  now?(): number;
  // Runs a callback at the next frame (tests run it by hand).
  nextFrame?(callback: () => void): void;
  // How many appended entries one update of a tab's order takes in (by default as many as fit in
  // SORT_MS by the time the last updates took).
  sortStep?: number;
  // Milliseconds of a monotonic clock, for the time updates take (performance.now by default).
  clock?(): number;
  // Milliseconds of work since the frame that asked for a step began (by default from the page's
  // frames; tests without it never put a step off).
  sinceFrame?(): number;
}

// Appended entries taken into a tab's order per frame: a listing streaming in costs every frame about
// the same, whatever the size of the folder. A frame takes in as many as the last frames' steps say fit
// in the time the frame has left (SORT_MS at most, STEP_LEAST_MS at least), at least SORT_STEP_MIN and
// at most SORT_STEP (a slow or busy machine takes in fewer per frame instead of drawing fewer frames).
export const SORT_STEP = 4096;
export const SORT_STEP_MIN = 1024;
export const SORT_MS = 12;
const STEP_LEAST_MS = 4;
// The time from one frame to the next that a step fits into.
const FRAME_MS = 16;
// Steps smaller than this teach nothing about the time an entry takes.
const SORT_SAMPLE = 256;
// At most this many appended entries are taken into an order while it is drawn, without a step.
const SORT_NOW = 64;
// A step asked by a frame whose work took longer than this (a snapshot that drew the whole window, the
// first frame of a folder) waits for the next frame, once: that frame does not carry the step as well.
export const STEP_AFTER_MS = 50;
// A frame this long ago is not the one that asked.
const FRAME_GONE_MS = 1000;

type TabLike = Pick<TabState, "id" | "current_path" | "files"> & Partial<Pick<TabState, "loading">>;

interface SortedCache {
  // The listing last asked for, and the one the result stands for (a prefix of it while appended
  // entries wait for their step).
  input: readonly FileMeta[];
  through: Covered;
  // A view drew the tab while appended entries waited: the next step takes some in.
  asked: boolean;
  // The listing still streams in: its snapshots draw the whole window anyway, so an order that catches
  // up with one is told to the views alone.
  loading: boolean;
  filter: ListingFilter | null;
  showHidden: boolean;
  tags: TagMap;
  sort: SortPrefs;
  result: ShownEntry[];
  // The order texts of `result`, which its steps search and keep beside it.
  keys: OrderKeys;
}

// What decides a tab's order and which entries it holds.
interface OrderSettings {
  filter: ListingFilter | null;
  showHidden: boolean;
  tags: TagMap;
  sort: SortPrefs;
}

function passOf(o: OrderSettings): (e: FileMeta) => boolean {
  const { filter, tags, showHidden } = o;
  return filter ? (e) => filter(e, tags.get(e.path), showHidden) : (e) => showHidden || !e.hidden;
}

// Whether the order stands for the whole of `files`.
function covers(through: Covered, files: readonly FileMeta[]): boolean {
  return through.list === files && through.count === files.length;
}

// The order texts a tab's order keeps for its next steps: none once the order has caught up with a
// listing that is complete, and none that stand for another order (they would hold on to its entries,
// a folder left behind).
function keysAfter(
  keys: OrderKeys | undefined,
  step: { sorted: readonly unknown[]; through: Covered },
  files: readonly FileMeta[],
  loading: boolean,
): OrderKeys {
  if (!keys || keys.of !== step.sorted || (!loading && covers(step.through, files))) return new OrderKeys();
  return keys;
}

function decorateOf(tags: TagMap): (e: FileMeta) => ShownEntry {
  return (e) => {
    const t = tags.get(e.path);
    return t && t.length ? { ...e, tags: t } : e;
  };
}

interface VisibleCache {
  source: readonly unknown[];
  text: string;
  quick: QuickFilterValue;
  day: number;
  base: ShownEntry[];
  visible: ShownEntry[];
  total: number;
}

interface QuickState {
  path: string;
  open: boolean;
  value: QuickFilterValue;
}

const sameSort = (a: SortPrefs, b: SortPrefs) =>
  a.sortKey === b.sortKey && a.sortDesc === b.sortDesc && a.foldersFirst === b.foldersFirst;
const sameQuick = (a: QuickFilterValue, b: QuickFilterValue) => a.kind === b.kind && a.modified === b.modified;
const isDefault = (v: QuickFilterValue) => v.kind === "all" && v.modified === "all";

export class VisibleEntries {
  private readonly typed = new Map<string, { path: string; text: string }>();
  private readonly quick = new Map<string, QuickState>();
  private readonly sorted = new Map<string, SortedCache>();
  private readonly shown = new Map<string, VisibleCache>();
  private readonly listeners = new Set<() => void>();
  private readonly stepListeners = new Set<() => void>();
  private steps = 0;
  private caughtUp = false;
  private day: number;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private watching = false;
  private waking = false;
  // Milliseconds an appended entry took to take in, from the last updates (0 while unknown).
  private msPerEntry = 0;

  constructor(private readonly ctx: VisibleContext) {
    this.day = startOfDay(this.now());
  }

  private now(): number {
    return this.ctx.now ? this.ctx.now() : Date.now();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Listeners of the frames' steps that take waiting appended entries into a tab's order (the views
  // that draw the tabs); the other listeners hear of such a tab once its order has caught up, so that a
  // listing streaming in redraws its views at every frame and the rest of the window once.
  subscribeSteps = (listener: () => void): (() => void) => {
    this.stepListeners.add(listener);
    return () => this.stepListeners.delete(listener);
  };

  // Goes up with every step.
  stepCount = (): number => this.steps;

  private changed(): void {
    this.syncClock();
    for (const l of [...this.listeners]) l();
  }

  private settings(tabId: string): OrderSettings {
    const search = this.ctx.search(tabId);
    return {
      filter: search && !search.core ? search.filter : null,
      showHidden: this.ctx.showHidden(),
      tags: this.ctx.tags(),
      sort: this.ctx.sortOf(tabId),
    };
  }

  // The tab's listing after the entry filter, with tags, in listing order. Removed and changed entries
  // are taken at once; appended ones wait for the steps (`advance`), except in a tab's first order.
  sortedFiles(tab: TabLike): ShownEntry[] {
    const o = this.settings(tab.id);
    const files = tab.files;
    const cache = this.sorted.get(tab.id);
    let step: { sorted: ShownEntry[]; through: Covered } | null = null;
    if (
      cache &&
      cache.filter === o.filter &&
      cache.showHidden === o.showHidden &&
      cache.tags === o.tags &&
      sameSort(cache.sort, o.sort)
    ) {
      if (cache.input === files) {
        cache.loading = tab.loading ?? false;
        if (!covers(cache.through, files)) this.ask(cache);
        return cache.result;
      }
      // A few appended entries (a file made in the folder) are taken in at once.
      const now = files.length - cache.through.count <= SORT_NOW ? Infinity : 0;
      step = stepSorted(cache.result, cache.through, files, o.sort, passOf(o), decorateOf(o.tags), now, cache.keys);
    }
    step ??= {
      sorted: sortListing(files.filter(passOf(o)).map(decorateOf(o.tags)), o.sort),
      through: { list: files, count: files.length },
    };
    const fresh: SortedCache = {
      input: files,
      through: step.through,
      asked: false,
      loading: tab.loading ?? false,
      ...o,
      sort: { ...o.sort },
      result: step.sorted,
      keys: keysAfter(cache?.keys, step, files, tab.loading ?? false),
    };
    this.sorted.set(tab.id, fresh);
    if (!covers(step.through, files)) this.ask(fresh);
    return step.sorted;
  }

  private clock(): number {
    return this.ctx.clock ? this.ctx.clock() : performance.now();
  }

  // `since`: milliseconds of work since the frame that asked for the step began.
  private stepBudget(since: number): number {
    if (this.ctx.sortStep !== undefined) return this.ctx.sortStep;
    if (this.msPerEntry <= 0) return SORT_STEP_MIN;
    const ms = Math.max(STEP_LEAST_MS, Math.min(SORT_MS, FRAME_MS - since));
    return Math.max(SORT_STEP_MIN, Math.min(SORT_STEP, Math.floor(ms / this.msPerEntry)));
  }

  private learn(taken: number, ms: number): void {
    if (taken < SORT_SAMPLE || !(ms >= 0)) return;
    const rate = ms / taken;
    this.msPerEntry = this.msPerEntry > 0 ? (this.msPerEntry + rate) / 2 : rate;
  }

  private ask(cache: SortedCache): void {
    cache.asked = true;
    this.wake();
  }

  // The next step of the drawn tabs whose appended entries wait is taken in a task of its own once the
  // current frame has been drawn (while it is put on the screen), and shown at the next frame: a frame
  // never waits for the sorting of its own entries. After a frame that took long the step waits for the
  // next one. Until the step is shown no other is taken.
  private wake(): void {
    if (this.waking) return;
    this.waking = true;
    const show = (caught: boolean) => {
      this.waking = false;
      this.steps += 1;
      for (const l of [...this.stepListeners]) l();
      if (caught) this.caughtUpLater();
    };
    // Milliseconds of work since the frame that asked began (none when that frame is long gone).
    const since = () => {
      const ms = this.ctx.sinceFrame ? this.ctx.sinceFrame() : this.ctx.nextFrame ? 0 : sinceFrame();
      return ms < FRAME_GONE_MS ? ms : 0;
    };
    const step = () => {
      const moved = this.advance(since());
      if (moved === null) this.waking = false;
      return moved;
    };
    let putOff = false;
    const later = () => {
      if (putOff) return false;
      putOff = since() > STEP_AFTER_MS;
      return putOff;
    };
    if (this.ctx.nextFrame) {
      const next = this.ctx.nextFrame;
      const run = () => {
        if (later()) return next(run);
        const moved = step();
        if (moved !== null) show(moved);
      };
      next(run);
      return;
    }
    const run = () => {
      if (later()) {
        requestFrame(() => setTimeout(run, 0));
        return;
      }
      const moved = step();
      if (moved === null) return;
      requestFrame(() => show(moved));
    };
    setTimeout(run, 0);
  }

  // Takes the next step of every asked order whose settings still hold (an order whose settings changed
  // is sorted again when it is drawn next). Null when nothing moved, else whether an order caught up.
  private advance(since: number): boolean | null {
    let moved = false;
    let caught = false;
    for (const [id, c] of this.sorted) {
      if (!c.asked) continue;
      c.asked = false;
      if (covers(c.through, c.input)) continue;
      const o = this.settings(id);
      if (c.filter !== o.filter || c.showHidden !== o.showHidden || c.tags !== o.tags || !sameSort(c.sort, o.sort)) continue;
      const started = this.clock();
      const step = stepSorted(
        c.result,
        c.through,
        c.input,
        c.sort,
        passOf(c),
        decorateOf(c.tags),
        this.stepBudget(since),
        c.keys,
      ) ?? {
        sorted: sortListing(c.input.filter(passOf(c)).map(decorateOf(c.tags)), c.sort),
        through: { list: c.input, count: c.input.length },
      };
      this.learn(step.through.count - c.through.count, this.clock() - started);
      c.result = step.sorted;
      c.through = step.through;
      c.keys = keysAfter(c.keys, step, c.input, c.loading);
      moved = true;
      if (covers(step.through, c.input) && !c.loading) caught = true;
    }
    return moved ? caught : null;
  }

  // A tab's order caught up: the other listeners hear of it after the views drew it.
  private caughtUpLater(): void {
    if (this.caughtUp) return;
    this.caughtUp = true;
    queueMicrotask(() => {
      this.caughtUp = false;
      this.changed();
    });
  }

  private compute(tab: TabLike): VisibleCache {
    const search = this.ctx.search(tab.id);
    if (search?.core) {
      const hits = search.hits;
      const cache = this.shown.get(tab.id);
      if (cache && cache.source === hits) return cache;
      const entries = hits.map((h): ShownEntry => ({ ...h.file, reference: h.reference }));
      const fresh = {
        source: hits,
        text: "",
        quick: DEFAULT_QUICK_FILTER,
        day: this.day,
        base: entries,
        visible: entries,
        total: entries.length,
      };
      this.shown.set(tab.id, fresh);
      return fresh;
    }
    const source = this.sortedFiles(tab);
    const text = this.filterOf(tab);
    const quick = this.quickFilterOf(tab);
    const cache = this.shown.get(tab.id);
    if (cache && cache.source === source && cache.text === text && sameQuick(cache.quick, quick) && cache.day === this.day) {
      return cache;
    }
    let base = source;
    if (text) {
      const matches = quickMatcher(text);
      base = source.filter((e) => matches(e.name));
    }
    let visible = base;
    let total = source.length;
    if (!isDefault(quick)) {
      const now = this.day;
      visible = base.filter((e) => passesQuickFilter(e, quick, now));
      total = 0;
      for (const e of source) if (passesQuickFilter(e, quick, now)) total += 1;
    }
    const fresh = { source, text, quick, day: this.day, base, visible, total };
    this.shown.set(tab.id, fresh);
    return fresh;
  }

  visible(tab: TabLike): ShownEntry[] {
    return this.compute(tab).visible;
  }

  baseFiles(tab: TabLike): ShownEntry[] {
    return this.compute(tab).base;
  }

  // The tab's order has not yet taken in every entry of its listing: what it shows is not the whole
  // folder, even once the listing itself is complete.
  catchingUp(tab: TabLike): boolean {
    if (this.ctx.search(tab.id)?.core) return false;
    this.sortedFiles(tab);
    const cache = this.sorted.get(tab.id);
    return cache !== undefined && !covers(cache.through, tab.files);
  }

  unfilteredCount(tab: TabLike): number {
    return this.compute(tab).total;
  }

  counts(tab: TabLike): QuickCounts {
    return quickCounts(this.baseFiles(tab), this.quickFilterOf(tab), this.day);
  }

  // A filter lapses once its tab shows another folder: coming back to the folder does not bring it back.
  filterOf(tab: TabLike): string {
    const f = this.typed.get(tab.id);
    if (f && f.path !== tab.current_path) this.typed.delete(tab.id);
    return f && f.path === tab.current_path ? f.text : "";
  }

  setFilter(tab: TabLike, text: string): void {
    if (text) this.typed.set(tab.id, { path: tab.current_path, text });
    else this.typed.delete(tab.id);
    this.changed();
  }

  clearFilter(tabId: string): void {
    if (this.typed.delete(tabId)) this.changed();
  }

  private quickState(tab: TabLike): QuickState | null {
    const q = this.quick.get(tab.id);
    if (q && q.path !== tab.current_path) this.quick.delete(tab.id);
    return q && q.path === tab.current_path ? q : null;
  }

  quickFilterOf(tab: TabLike): QuickFilterValue {
    return this.quickState(tab)?.value ?? DEFAULT_QUICK_FILTER;
  }

  quickFiltersOpen(tab: TabLike): boolean {
    return !!this.quickState(tab)?.open && !this.ctx.search(tab.id);
  }

  changeQuickFilter(tab: TabLike, value: QuickFilterValue): void {
    this.quick.set(tab.id, { path: tab.current_path, open: true, value: { kind: value.kind, modified: value.modified } });
    this.ctx.clearSelection?.(tab.id);
    this.changed();
  }

  // Opens or closes the bar, keeping its value; refused (false) while the tab has a search.
  toggleQuickFilters(tab: TabLike): boolean {
    if (this.ctx.search(tab.id)) return false;
    const q = this.quickState(tab);
    this.quick.set(tab.id, { path: tab.current_path, open: !q?.open, value: q?.value ?? DEFAULT_QUICK_FILTER });
    this.changed();
    return true;
  }

  clearQuickFilters(tabId: string): void {
    if (this.quick.delete(tabId)) this.changed();
  }

  // Drops filters and caches of tabs that no longer exist.
  // Whether a filter, an order or a cache of the tab is held.
  holds(tabId: string): boolean {
    return [this.typed, this.quick, this.sorted, this.shown].some((m) => m.has(tabId));
  }

  retainTabs(ids: Iterable<string>): void {
    const keep = new Set(ids);
    let dropped = false;
    for (const map of [this.typed, this.quick, this.sorted, this.shown] as Map<string, unknown>[]) {
      for (const id of [...map.keys()]) {
        if (!keep.has(id)) {
          map.delete(id);
          dropped = true;
        }
      }
    }
    if (dropped) this.changed();
  }

  // Moves the day marker to today; true when it moved.
  refreshDay(): boolean {
    const day = startOfDay(this.now());
    if (day === this.day) return false;
    this.day = day;
    this.changed();
    return true;
  }

  private needsClock(): boolean {
    for (const q of this.quick.values()) if (q.open || q.value.modified !== "all") return true;
    return false;
  }

  private syncClock(): void {
    const need = this.watching && this.needsClock();
    if (need && !this.timer) {
      const wait = shiftDays(startOfDay(this.now()), 1) + 50 - this.now();
      this.timer = setTimeout(
        () => {
          this.timer = null;
          if (!this.refreshDay()) this.syncClock();
        },
        Math.max(0, wait),
      );
    } else if (!need && this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }

  // Keeps "Today" and "This week" on the clock while a quick filter bar is open or a time filter is
  // set: refreshes the day when the window gains focus and at the next local midnight.
  watchClock(target: Pick<EventTarget, "addEventListener" | "removeEventListener"> | null): () => void {
    const onFocus = () => {
      if (this.needsClock()) this.refreshDay();
    };
    this.watching = true;
    target?.addEventListener("focus", onFocus);
    this.syncClock();
    return () => {
      this.watching = false;
      target?.removeEventListener("focus", onFocus);
      this.syncClock();
    };
  }
}
