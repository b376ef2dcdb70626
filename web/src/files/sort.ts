// Listing order of the file views, incremental updates of a sorted listing, and free names.
// Exports:
//   SortPrefs                                   {sortKey, sortDesc, foldersFirst} of a pane
//   compareNameOrder(a, b)                      two names in listing order (one leading "." ignored)
//   entryComparator(prefs)                      the exact comparator of two entries
//   sortListing(entries, prefs)                 a new array in exactly the comparator's order
//   keyedOrder(entries, prefs)                  the order of the key texts alone, before the exact pass
//                                               (null when the listing is sorted with the comparator)
//   diffListings(before, after)                 {added, removed paths} by positional comparison
//   mergeSorted(sorted, added, removed, prefs)  a sorted list with removed paths dropped and entries added
//   advanceSorted(sorted, before, after, prefs, pass, decorate, budget)
//                                               {sorted, through}: a step towards the sorted `after`
//                                               (appended entries at most `budget`), or null when a
//                                               full sort is cheaper
//   Covered, stepSorted(sorted, covered, after, ..., keys?)
//                                               the same step with the listing a sorted list stands
//                                               for given as the first entries of a list (no copies);
//                                               with OrderKeys, the order texts kept beside the list
//   freeName(base, taken, suffix?)              "Untitled Folder", "Untitled Folder 2" ...
//
// The comparator: with foldersFirst a folder comes before a file in either direction; then the sort
// key (type label by the name collation, size with a folder's child count, modification time); then
// the name without one leading "." by the name collation (natural, case- and accent-blind); then the
// path by code units. sortDesc reverses everything after the folder split.
//
// Large listings (512 up to 2^24 entries) are sorted by one key text per entry compared by code units,
// so the locale collation is not called n log n times. The key texts agree with the collation for
// ASCII, accented Latin letters and digit runs; an exact pass afterwards splits the result into
// ascending runs under the comparator and merges them, so the outcome is always the comparator's order
// (a listing of printable ASCII names alone needs no exact pass: there the keys are exact).
import type { PaneSort } from "../prefs/defaults";
import type { FileMeta } from "../state/types";
import { compareNames, nameCollator } from "../format/format";
import { typeLabel } from "./kinds";

export type SortPrefs = PaneSort;

type Entry = Pick<FileMeta, "name" | "path" | "is_dir" | "is_symlink" | "size" | "modified" | "child_count" | "mode">;

const collate = nameCollator.compare;

const MIN_KEYED = 512;
const MAX_KEYED = 1 << 24;
const DOT = 0x2e;

// The name ties are broken by: one leading "." dropped.
function tieName(name: string): string {
  return name.charCodeAt(0) === DOT ? name.slice(1) : name;
}

// Printable ASCII alone: the key texts of such names order them exactly as the collation does (each
// character has one weight, digit runs compare by value), so they need no exact pass.
function plainName(name: string): boolean {
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareNameOrder(a: string, b: string): number {
  return compareNames(tieName(a), tieName(b));
}

function sizeValue(entry: Entry): number {
  return entry.is_dir ? (entry.child_count ?? -1) : entry.size;
}

function timeValue(entry: Entry): number {
  return entry.modified ?? 0;
}

// ---- The comparator on entries (merges, callers that hold two entries) ----

interface EntryKeys {
  name: string;
  tie: string;
  label: string | null;
  labelFor: readonly [boolean, boolean | undefined, number | null | undefined] | null;
  // The name's key text (see Key texts), made when an update first places the entry, and whether the
  // name is printable ASCII alone.
  nameKey: string | null;
  plain: boolean;
}

// An entry's keys ride on the entry itself, under a property nothing else sees (not enumerable, not
// written as JSON): a merge looks them up for every entry its searches pass, and a property is found
// several times faster than a weak map's entry. Entries that take no property keep theirs in the map.
const KEYS = Symbol("sort keys");
const entryKeys = new WeakMap<object, EntryKeys>();

function keysOf(entry: Entry): EntryKeys {
  let keys = (entry as { [KEYS]?: EntryKeys })[KEYS] ?? entryKeys.get(entry);
  if (!keys || keys.name !== entry.name) {
    keys = { name: entry.name, tie: tieName(entry.name), label: null, labelFor: null, nameKey: null, plain: false };
    if (Object.isExtensible(entry)) Object.defineProperty(entry, KEYS, { value: keys, writable: true, configurable: true });
    else entryKeys.set(entry, keys);
  }
  return keys;
}

function labelOf(entry: Entry): string {
  const keys = keysOf(entry);
  const f = keys.labelFor;
  if (keys.label === null || !f || f[0] !== entry.is_dir || f[1] !== entry.is_symlink || f[2] !== entry.mode) {
    keys.label = typeLabel(entry);
    keys.labelFor = [entry.is_dir, entry.is_symlink, entry.mode];
  }
  return keys.label;
}

export function entryComparator(prefs: SortPrefs): (a: Entry, b: Entry) => number {
  const dir = prefs.sortDesc ? -1 : 1;
  const { foldersFirst, sortKey } = prefs;
  return (a, b) => {
    if (foldersFirst && a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    let c = 0;
    if (sortKey === "type") c = collate(labelOf(a), labelOf(b));
    else if (sortKey === "size") c = Math.sign(sizeValue(a) - sizeValue(b));
    else if (sortKey === "modified") c = Math.sign(timeValue(a) - timeValue(b));
    if (c === 0) c = collate(keysOf(a).tie, keysOf(b).tie) || compareCodeUnits(a.path, b.path);
    return c * dir;
  };
}

// ---- The same comparator on indices into precomputed columns (sorting a whole listing) ----

interface Columns {
  n: number;
  group: Uint8Array; // 0 folder, 1 file when folders come first; else all 0
  primary: Float64Array | null; // type rank, size or time
  tie: string[];
  path: string[];
}

// Type labels of the entries and each one's rank among the distinct labels in collation order
// (labels equal under the collation share a rank).
function labelRanks(entries: readonly Entry[]): Float64Array {
  const n = entries.length;
  const labels: string[] = new Array(n);
  for (let i = 0; i < n; i++) labels[i] = labelOf(entries[i]);
  const distinct = [...new Set(labels)].sort(collate);
  const rankOf = new Map<string, number>();
  let rank = 0;
  for (let i = 0; i < distinct.length; i++) {
    if (i > 0 && collate(distinct[i - 1], distinct[i]) !== 0) rank += 1;
    rankOf.set(distinct[i], rank);
  }
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = rankOf.get(labels[i])!;
  return out;
}

function columnsOf(entries: readonly Entry[], prefs: SortPrefs): Columns {
  const n = entries.length;
  const group = new Uint8Array(n);
  const tie: string[] = new Array(n);
  const path: string[] = new Array(n);
  let primary: Float64Array | null = null;
  if (prefs.sortKey === "type") primary = labelRanks(entries);
  else if (prefs.sortKey === "size" || prefs.sortKey === "modified") primary = new Float64Array(n);
  const bySize = prefs.sortKey === "size";
  for (let i = 0; i < n; i++) {
    const e = entries[i];
    if (prefs.foldersFirst && !e.is_dir) group[i] = 1;
    tie[i] = tieName(e.name);
    path[i] = e.path;
    if (primary && prefs.sortKey !== "type") primary[i] = bySize ? sizeValue(e) : timeValue(e);
  }
  return { n, group, primary, tie, path };
}

function indexComparator(cols: Columns, desc: boolean): (i: number, j: number) => number {
  const { group, primary, tie, path } = cols;
  const dir = desc ? -1 : 1;
  return (i, j) => {
    const g = group[i] - group[j];
    if (g !== 0) return g;
    let c = 0;
    if (primary !== null) {
      const p = primary[i] - primary[j];
      c = p < 0 ? -1 : p > 0 ? 1 : 0;
    }
    if (c === 0) {
      c = collate(tie[i], tie[j]);
      if (c === 0) {
        const a = path[i];
        const b = path[j];
        c = a < b ? -1 : a > b ? 1 : 0;
      }
    }
    return c * dir;
  };
}

// ---- Key texts ----

// Printable ASCII to key characters: 32 + the character's rank among the 95 printable ASCII characters
// in collation order (characters that compare equal share a rank). Built on first use.
let asciiKeys: Uint16Array | null = null;

function asciiTable(): Uint16Array {
  if (asciiKeys) return asciiKeys;
  const chars: string[] = [];
  for (let c = 0x20; c < 0x7f; c++) chars.push(String.fromCharCode(c));
  chars.sort(collate);
  const table = new Uint16Array(128);
  let rank = 0;
  for (let i = 0; i < chars.length; i++) {
    if (i > 0 && collate(chars[i - 1], chars[i]) !== 0) rank += 1;
    table[chars[i].charCodeAt(0)] = 32 + rank;
  }
  asciiKeys = table;
  return table;
}

const MARKS = /\p{M}/gu;
const otherKeys = new Map<number, string>();

// Key characters of a character outside printable ASCII: its decomposition without combining marks
// mapped like ASCII when that is plain ASCII (nothing at all for a lone combining mark, which the
// collation ignores too), else the code + 256 (per UTF-16 code unit, at most U+FFFF).
function otherKey(cp: number, table: Uint16Array): string {
  let key = otherKeys.get(cp);
  if (key !== undefined) return key;
  const ch = String.fromCodePoint(cp);
  const plain = ch.normalize("NFD").replace(MARKS, "");
  let ascii = true;
  for (let i = 0; i < plain.length && ascii; i++) {
    const c = plain.charCodeAt(i);
    ascii = c >= 0x20 && c < 0x7f;
  }
  key = "";
  if (ascii) {
    for (let i = 0; i < plain.length; i++) key += String.fromCharCode(table[plain.charCodeAt(i)]);
  } else {
    for (let i = 0; i < ch.length; i++) key += String.fromCharCode(Math.min(ch.charCodeAt(i) + 256, 0xffff));
  }
  otherKeys.set(cp, key);
  return key;
}

let buffer = new Uint16Array(1024);

function reserve(at: number, more: number): void {
  if (at + more <= buffer.length) return;
  const grown = new Uint16Array(Math.max(buffer.length * 2, at + more));
  grown.set(buffer);
  buffer = grown;
}

// A number written as 8 characters of 7 bits each, most significant first, each as 128 + digit.
function writeNumber(at: number, value: number): number {
  for (let k = 7; k >= 0; k--) {
    buffer[at + k] = 128 + (value % 128);
    value = Math.floor(value / 128);
  }
  return at + 8;
}

function writeName(at: number, name: string, table: Uint16Array): number {
  const n = name.length;
  const zero = table[0x30];
  let i = name.charCodeAt(0) === DOT ? 1 : 0;
  while (i < n) {
    const c = name.charCodeAt(i);
    if (c >= 0x30 && c <= 0x39) {
      // A run of digits: the mark of "0", 32 + the length without leading zeros, then those digits.
      let start = i;
      while (start < n && name.charCodeAt(start) === 0x30) start++;
      let end = start;
      while (end < n && name.charCodeAt(end) >= 0x30 && name.charCodeAt(end) <= 0x39) end++;
      reserve(at, 2 + end - start);
      buffer[at++] = zero;
      buffer[at++] = 32 + Math.min(end - start, 223);
      for (let k = start; k < end; k++) buffer[at++] = table[name.charCodeAt(k)];
      i = end;
    } else if (c >= 0x20 && c < 0x7f) {
      reserve(at, 1);
      buffer[at++] = table[c];
      i++;
    } else {
      const cp = name.codePointAt(i)!;
      const key = otherKey(cp, table);
      reserve(at, key.length);
      for (let k = 0; k < key.length; k++) buffer[at++] = key.charCodeAt(k);
      i += cp > 0xffff ? 2 : 1;
    }
  }
  return at;
}

const codes: number[] = [];

function bufferText(end: number): string {
  if (end <= 8192) {
    // Through a plain array: applying a typed array's view costs a new object per key.
    codes.length = end;
    for (let i = 0; i < end; i++) codes[i] = buffer[i];
    return String.fromCharCode.apply(null, codes);
  }
  let out = "";
  for (let at = 0; at < end; at += 8192) {
    out += String.fromCharCode.apply(null, buffer.subarray(at, Math.min(end, at + 8192)) as unknown as number[]);
  }
  return out;
}

// Whether two key texts are the same apart from their index (the last three characters).
function sameKey(a: string, b: string): boolean {
  const n = a.length;
  if (n !== b.length) return false;
  for (let i = 0; i < n - 3; i++) if (a.charCodeAt(i) !== b.charCodeAt(i)) return false;
  return true;
}

// Whether the size or time values suit key texts: few distinct values (at most √n), and each a whole
// number that fits 56 bits once 1 is added.
function valuesFitKeys(values: Float64Array): boolean {
  const limit = Math.sqrt(values.length);
  const seen = new Set<number>();
  for (let i = 0; i < values.length; i++) {
    const v = values[i] + 1;
    if (!(v >= 0 && Number.isSafeInteger(v))) return false;
    if (!seen.has(v)) {
      seen.add(v);
      if (seen.size > limit) return false;
    }
  }
  return true;
}

// The listing sorted by key texts, with identical keys settled by the comparator and descending lists
// reversed; null when the comparator sorts this listing directly.
function keyedIndices(cols: Columns, prefs: SortPrefs, names: readonly string[]): { order: Uint32Array; exact: boolean } | null {
  const n = cols.n;
  if (n < MIN_KEYED || n >= MAX_KEYED) return null;
  const { group, primary } = cols;
  if (primary !== null && prefs.sortKey !== "type" && !valuesFitKeys(primary)) return null;
  const table = asciiTable();
  const byValue = primary !== null && prefs.sortKey !== "type";
  const keys: string[] = new Array(n);
  let exact = true;
  for (let i = 0; i < n; i++) {
    if (exact && !plainName(names[i])) exact = false;
    let at = 0;
    reserve(0, 16);
    if (prefs.foldersFirst) buffer[at++] = group[i] === 0 ? 0x30 : 0x31;
    if (primary !== null) at = writeNumber(at, byValue ? primary[i] + 1 : primary[i]);
    at = writeName(at, names[i], table);
    reserve(at, 4);
    buffer[at++] = 0;
    buffer[at++] = (i >>> 16) & 0xff;
    buffer[at++] = (i >>> 8) & 0xff;
    buffer[at++] = i & 0xff;
    keys[i] = bufferText(at);
  }
  keys.sort();
  const order = new Uint32Array(n);
  for (let k = 0; k < n; k++) {
    const key = keys[k];
    const m = key.length;
    order[k] = (key.charCodeAt(m - 3) << 16) | (key.charCodeAt(m - 2) << 8) | key.charCodeAt(m - 1);
  }
  // Identical key texts: ascending comparator among themselves.
  const ascending = indexComparator(cols, false);
  for (let s = 0; s < n;) {
    let e = s + 1;
    while (e < n && sameKey(keys[s], keys[e])) e++;
    if (e - s > 1) order.subarray(s, e).sort(ascending);
    s = e;
  }
  if (prefs.sortDesc) {
    if (prefs.foldersFirst) {
      let files = 0;
      while (files < n && group[order[files]] === 0) files++;
      order.subarray(0, files).reverse();
      order.subarray(files).reverse();
    } else {
      order.reverse();
    }
  }
  return { order, exact };
}

function mergeRuns(
  src: Uint32Array,
  dst: Uint32Array,
  lo: number,
  mid: number,
  hi: number,
  cmp: (i: number, j: number) => number,
): void {
  let i = lo;
  let j = mid;
  let k = lo;
  while (i < mid && j < hi) dst[k++] = cmp(src[i], src[j]) <= 0 ? src[i++] : src[j++];
  while (i < mid) dst[k++] = src[i++];
  while (j < hi) dst[k++] = src[j++];
}

// The exact pass: split into ascending runs under the comparator; too many runs (more than n / 8) sort
// with the comparator, otherwise the runs are merged pairwise until one remains.
function exactPass(order: Uint32Array, cmp: (i: number, j: number) => number): Uint32Array {
  const n = order.length;
  let bounds: number[] = [0];
  for (let k = 1; k < n; k++) {
    if (cmp(order[k - 1], order[k]) > 0) {
      bounds.push(k);
      if (bounds.length > n / 8) return order.sort(cmp);
    }
  }
  bounds.push(n);
  let src: Uint32Array = order;
  let dst: Uint32Array = new Uint32Array(n);
  while (bounds.length > 2) {
    const runs = bounds.length - 1;
    const next: number[] = [0];
    for (let r = 0; r < runs; r += 2) {
      const lo = bounds[r];
      const mid = bounds[r + 1];
      const hi = r + 1 < runs ? bounds[r + 2] : mid;
      mergeRuns(src, dst, lo, mid, hi, cmp);
      next.push(hi);
    }
    [src, dst] = [dst, src];
    bounds = next;
  }
  return src;
}

function sortedIndices(entries: readonly Entry[], prefs: SortPrefs): Uint32Array {
  const cols = columnsOf(entries, prefs);
  const cmp = indexComparator(cols, prefs.sortDesc);
  const names = entries.map((e) => e.name);
  const keyed = keyedIndices(cols, prefs, names);
  if (keyed) return keyed.exact ? keyed.order : exactPass(keyed.order, cmp);
  const order = new Uint32Array(cols.n);
  for (let i = 0; i < cols.n; i++) order[i] = i;
  return order.sort(cmp);
}

export function sortListing<T extends Entry>(entries: readonly T[], prefs: SortPrefs): T[] {
  const n = entries.length;
  if (n < 2) return entries.slice();
  const order = sortedIndices(entries, prefs);
  const out: T[] = new Array(n);
  for (let k = 0; k < n; k++) out[k] = entries[order[k]];
  return out;
}

export function keyedOrder<T extends Entry>(entries: readonly T[], prefs: SortPrefs): T[] | null {
  const cols = columnsOf(entries, prefs);
  const order = keyedIndices(
    cols,
    prefs,
    entries.map((e) => e.name),
  );
  if (!order) return null;
  return Array.from(order.order, (i) => entries[i]);
}

// ---- Incremental updates ----

const FIELDS: readonly (keyof FileMeta)[] = [
  "name",
  "path",
  "is_dir",
  "is_symlink",
  "hidden",
  "size",
  "modified",
  "mode",
  "child_count",
];

function sameRecord(a: FileMeta, b: FileMeta): boolean {
  if (a === b) return true;
  for (const f of FIELDS) if (a[f] !== b[f]) return false;
  return true;
}

// The positional walk of diffListings over the first `count` entries of `before`; `tail` is where the
// entries appended after the last of them begin in `after` (the added entries before it were changed
// in place).
function walk<T extends FileMeta>(
  before: readonly T[],
  after: readonly T[],
  count = before.length,
): { added: T[]; removed: string[]; tail: number } {
  const added: T[] = [];
  const removed: string[] = [];
  let j = 0;
  for (let i = 0; i < count; i++) {
    const old = before[i];
    const now = after[j];
    // The same record where it was: the common case of a listing that grows.
    if (now === old) {
      j += 1;
    } else if (now !== undefined && now.path === old.path) {
      j += 1;
      if (!sameRecord(old, now)) {
        removed.push(old.path);
        added.push(now);
      }
    } else {
      removed.push(old.path);
    }
  }
  return { added, removed, tail: j };
}

export function diffListings<T extends FileMeta>(before: readonly T[], after: readonly T[]): { added: T[]; removed: string[] } {
  const { added, removed, tail } = walk(before, after);
  for (let j = tail; j < after.length; j++) added.push(after[j]);
  return { added, removed };
}

// The key text of an entry's name, made once per entry.
function nameKeyOf(entry: Entry): string {
  return keyTextOf(entry).nameKey!;
}

function keyTextOf(entry: Entry): EntryKeys {
  const keys = keysOf(entry);
  if (keys.nameKey === null) {
    keys.nameKey = bufferText(writeName(0, entry.name, asciiTable()));
    keys.plain = plainName(entry.name);
  }
  return keys;
}

// The first index in [lo, hi) whose entry does not sort before the one placed (`before` tells of an
// index). The entries of a sorted batch find their places in order, most of them a little after the one
// before: the search gallops from lo before it halves.
function placeOf(lo: number, hi: number, before: (i: number) => boolean): number {
  let probe = lo;
  let stride = 1;
  while (probe < hi && before(probe)) {
    lo = probe + 1;
    probe = lo + stride;
    stride *= 2;
  }
  if (probe < hi) hi = probe;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (before(mid)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function insertionPoint<T>(list: readonly T[], e: T, lo: number, hi: number, cmp: (a: T, b: T) => number): number {
  return placeOf(lo, hi, (i) => cmp(list[i], e) < 0);
}

// The comparator that compares names by their key texts: it agrees with the comparator wherever the
// key texts agree with the collation (between printable ASCII names always), and elsewhere only says
// where to look first.
function roughComparator(prefs: SortPrefs): (a: Entry, b: Entry) => number {
  const dir = prefs.sortDesc ? -1 : 1;
  const { foldersFirst, sortKey } = prefs;
  return (a, b) => {
    if (foldersFirst && a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    let c = 0;
    if (sortKey === "type") {
      const la = labelOf(a);
      const lb = labelOf(b);
      c = la === lb ? 0 : collate(la, lb);
    } else if (sortKey === "size") c = Math.sign(sizeValue(a) - sizeValue(b));
    else if (sortKey === "modified") c = Math.sign(timeValue(a) - timeValue(b));
    if (c === 0) {
      const ka = nameKeyOf(a);
      const kb = nameKeyOf(b);
      c = ka < kb ? -1 : ka > kb ? 1 : collate(keysOf(a).tie, keysOf(b).tie) || compareCodeUnits(a.path, b.path);
    }
    return c * dir;
  };
}

// Each added entry is looked for with the rough comparator. Between printable ASCII names the rough
// comparator is exact, so the place found is the place; otherwise it is confirmed with the exact
// comparator against its two neighbours (a sorted list stays sorted when every new neighbour pair is
// in order), and only where that fails is it searched with the exact comparator. So a merge into n
// entries costs at most two collations per added entry, not log n. The result starts as the kept
// entries followed by the added ones and is filled from its end: the entries before the first place
// found are not moved at all.
export function mergeSorted<T extends Entry>(
  sorted: readonly T[],
  added: readonly T[],
  removed: Iterable<string>,
  prefs: SortPrefs,
): T[] {
  const gone = new Set(removed);
  const kept = gone.size ? sorted.filter((e) => !gone.has(e.path)) : sorted;
  if (!added.length) return kept === sorted ? sorted.slice() : (kept as T[]);
  const cmp = entryComparator(prefs);
  // A batch of printable ASCII names is ordered by the names' key texts, which are exact there and
  // which the searches below need anyway.
  let plainBatch = true;
  for (const e of added) if (!keyTextOf(e).plain) plainBatch = false;
  const rough = roughComparator(prefs);
  const incoming = plainBatch ? added.slice().sort(rough) : sortListing(added, prefs);
  const n = kept.length;
  const k = incoming.length;
  const places = new Int32Array(k);
  let from = 0;
  for (let j = 0; j < k; j++) {
    const e = incoming[j];
    let at = insertionPoint(kept, e, from, n, rough);
    const plain = keyTextOf(e).plain && (at === 0 || keyTextOf(kept[at - 1]).plain) && (at === n || keyTextOf(kept[at]).plain);
    const fits = plain || ((at === 0 || cmp(kept[at - 1], e) < 0) && (at === n || cmp(e, kept[at]) < 0));
    if (!fits) at = insertionPoint(kept, e, from, n, cmp);
    places[j] = at;
    from = at;
  }
  const out = kept.concat(incoming);
  let i = n - 1;
  let w = n + k - 1;
  for (let j = k - 1; j >= 0; j--) {
    const at = places[j];
    while (i >= at) out[w--] = kept[i--];
    out[w--] = incoming[j];
  }
  return out;
}

interface SortedStep<T> {
  // The given sorted list itself when nothing went, changed or came in.
  sorted: T[];
  // The listing the new sorted list stands for: `after` itself, or its first entries while appended
  // entries wait for the next step.
  through: readonly FileMeta[];
}

// One step from the sorted form of `before` towards the sorted form of `after`: removed and changed
// entries at once, entries appended at the end at most `budget` of them, so that a listing streaming in
// costs each frame the same whatever its size. Null when more than half of the sorted entries went (sort
// again). `pass` filters the added entries and `decorate` turns them into what the sorted list holds.
export function advanceSorted<T extends Entry>(
  sorted: readonly T[],
  before: readonly FileMeta[],
  after: readonly FileMeta[],
  prefs: SortPrefs,
  pass: (entry: FileMeta) => boolean = () => true,
  decorate: (entry: FileMeta) => T = (entry) => entry as unknown as T,
  budget = Infinity,
): SortedStep<T> | null {
  const step = stepSorted(sorted, { list: before, count: before.length }, after, prefs, pass, decorate, budget);
  if (!step) return null;
  const { list, count } = step.through;
  return { sorted: step.sorted, through: count === list.length ? list : list.slice(0, count) };
}

// The listing a sorted list stands for: the first `count` entries of `list`. A listing that streams in
// is taken into its order a step at a time, each step a longer prefix of the same list, and neither a
// step nor the next one copies the prefix or walks it again.
export interface Covered {
  list: readonly FileMeta[];
  count: number;
}

export function stepSorted<T extends Entry>(
  sorted: readonly T[],
  before: Covered,
  after: readonly FileMeta[],
  prefs: SortPrefs,
  pass: (entry: FileMeta) => boolean = () => true,
  decorate: (entry: FileMeta) => T = (entry) => entry as unknown as T,
  budget = Infinity,
  keys?: OrderKeys,
): { sorted: T[]; through: Covered } | null {
  // A prefix of the same list: only the entries after it are new.
  const { added, removed, tail } =
    before.list === after
      ? { added: [] as FileMeta[], removed: [] as string[], tail: before.count }
      : walk(before.list, after, before.count);
  if (removed.length > sorted.length / 2) return null;
  const end = Math.min(after.length, tail + Math.max(0, budget));
  // Nothing went, changed or comes in now: the same order stands for the same entries, which are now the
  // first entries of `after` (so the next step does not walk them again).
  if (added.length === 0 && removed.length === 0 && end === tail) {
    return { sorted: sorted as T[], through: before.list === after ? before : { list: after, count: tail } };
  }
  for (let j = tail; j < end; j++) added.push(after[j]);
  const incoming: T[] = [];
  for (const e of added) if (pass(e)) incoming.push(decorate(e));
  // Texts that stand for another list are made again for a short list or a step of a streaming listing:
  // a file or two made in a big folder are placed by the comparator instead.
  const keyed =
    keys !== undefined &&
    prefs.sortKey !== "type" &&
    ((keys.of === sorted && keys.sort === sortName(prefs)) || incoming.length >= TEXTS_FROM || sorted.length <= TEXTS_ANY);
  const merged = keyed ? mergeKeyed(sorted, incoming, removed, prefs, keys) : mergeSorted(sorted, incoming, removed, prefs);
  return { sorted: merged, through: { list: after, count: end } };
}

// ---- Order texts kept beside a streaming order ----

// The order texts of a sorted list's entries, index for index, kept while a listing streams in: a step
// searches its entries' places among these texts instead of asking every entry its search passes for
// its keys, and each entry's text is made once. An entry's text is its group when folders come first,
// its size or time when sorted by one, and its name's key text. An entry's text is exact when it orders
// the entry as the comparator does (a printable ASCII name, a size or time the text holds whole);
// between two exact entries the texts decide where they differ and the comparator where they are equal.
// The texts stand for the list `of` sorted by `sort`; a step given texts of another list or sort makes
// them again.
export class OrderKeys {
  of: readonly unknown[] | null = null;
  sort = "";
  texts: string[] = [];
  // Entries whose text is not exact (none in most folders).
  inexact = 0;
}

// A step makes the texts of the whole list when they stand for another if it takes in this many entries,
// or if the list holds at most TEXTS_ANY.
const TEXTS_FROM = 256;
const TEXTS_ANY = 4096;

const sortName = (prefs: SortPrefs) => `${prefs.sortKey}/${prefs.sortDesc}/${prefs.foldersFirst}`;

// The size or time an order text holds, plus one: a whole number from 0 (-1 when it holds none).
function textValue(e: Entry, prefs: SortPrefs): number {
  const v = (prefs.sortKey === "size" ? sizeValue(e) : timeValue(e)) + 1;
  return v >= 0 && Number.isSafeInteger(v) ? v : -1;
}

function exactText(e: Entry, prefs: SortPrefs): boolean {
  if ((prefs.sortKey === "size" || prefs.sortKey === "modified") && textValue(e, prefs) < 0) return false;
  return plainName(e.name);
}

function orderText(e: Entry, prefs: SortPrefs, table: Uint16Array): string {
  let at = 0;
  reserve(0, 16);
  // A descending order compares the texts the other way round, and folders still come first.
  if (prefs.foldersFirst) buffer[at++] = e.is_dir !== prefs.sortDesc ? 0x30 : 0x31;
  if (prefs.sortKey === "size" || prefs.sortKey === "modified") at = writeNumber(at, Math.max(0, textValue(e, prefs)));
  return bufferText(writeName(at, e.name, table));
}

function keysFor(sorted: readonly Entry[], prefs: SortPrefs, keys: OrderKeys): void {
  const table = asciiTable();
  const n = sorted.length;
  const texts: string[] = [];
  let inexact = 0;
  for (let i = 0; i < n; i++) {
    texts.push(orderText(sorted[i], prefs, table));
    if (!exactText(sorted[i], prefs)) inexact += 1;
  }
  keys.of = sorted;
  keys.sort = sortName(prefs);
  keys.texts = texts;
  keys.inexact = inexact;
}

// Whether the entry at i sorts before e, whose text is t.
function textBefore<T extends Entry>(
  list: readonly T[],
  texts: readonly string[],
  i: number,
  e: T,
  t: string,
  desc: boolean,
  cmp: (a: T, b: T) => number,
): boolean {
  const u = texts[i];
  if (u === t) return cmp(list[i], e) < 0;
  return desc ? u > t : u < t;
}

// mergeSorted with the order texts of `sorted` kept in `keys`, which then stand for the result.
function mergeKeyed<T extends Entry>(
  sorted: readonly T[],
  added: readonly T[],
  removed: Iterable<string>,
  prefs: SortPrefs,
  keys: OrderKeys,
): T[] {
  if (keys.of !== sorted || keys.sort !== sortName(prefs)) keysFor(sorted, prefs, keys);
  const { texts } = keys;
  const gone = new Set(removed);
  let kept = sorted as T[];
  if (gone.size) {
    kept = [];
    let w = 0;
    for (let i = 0; i < sorted.length; i++) {
      const e = sorted[i];
      if (!gone.has(e.path)) {
        kept.push(e);
        texts[w++] = texts[i];
      } else if (!exactText(e, prefs)) keys.inexact -= 1;
    }
    texts.length = w;
  }
  const table = asciiTable();
  const cmp = entryComparator(prefs);
  const desc = prefs.sortDesc;
  const k = added.length;
  let allExact = true;
  for (let j = 0; j < k && allExact; j++) allExact = exactText(added[j], prefs);
  let incoming: T[];
  let inTexts: string[];
  if (allExact) {
    // The batch ordered by its texts, which are exact here.
    const made: string[] = [];
    const order: number[] = [];
    for (let j = 0; j < k; j++) {
      made.push(orderText(added[j], prefs, table));
      order.push(j);
    }
    order.sort((a, b) => {
      const ta = made[a];
      const tb = made[b];
      if (ta === tb) return cmp(added[a], added[b]);
      return ta < tb !== desc ? -1 : 1;
    });
    incoming = order.map((j) => added[j]);
    inTexts = order.map((j) => made[j]);
  } else {
    incoming = sortListing(added, prefs);
    inTexts = incoming.map((e) => orderText(e, prefs, table));
  }
  const n = kept.length;
  const places = new Int32Array(k);
  let from = 0;
  for (let j = 0; j < k; j++) {
    const e = incoming[j];
    const t = inTexts[j];
    let at = placeOf(from, n, (i) => textBefore(kept, texts, i, e, t, desc, cmp));
    const sure =
      allExact &&
      (keys.inexact === 0 || ((at === 0 || exactText(kept[at - 1], prefs)) && (at === n || exactText(kept[at], prefs))));
    const fits = sure || ((at === 0 || cmp(kept[at - 1], e) < 0) && (at === n || cmp(e, kept[at]) < 0));
    if (!fits) at = insertionPoint(kept, e, from, n, cmp);
    places[j] = at;
    from = at;
  }
  if (!allExact) for (const e of incoming) if (!exactText(e, prefs)) keys.inexact += 1;
  // Filled from the end, the texts in place beside the new list.
  const out = kept.concat(incoming);
  for (let j = 0; j < k; j++) texts.push(inTexts[j]);
  let i = n - 1;
  let w = n + k - 1;
  for (let j = k - 1; j >= 0; j--) {
    const at = places[j];
    while (i >= at) {
      out[w] = kept[i];
      texts[w--] = texts[i--];
    }
    out[w] = incoming[j];
    texts[w--] = inTexts[j];
  }
  keys.of = out;
  return out;
}

export function freeName(base: string, taken: Iterable<string>, suffix = ""): string {
  const used = taken instanceof Set ? (taken as Set<string>) : new Set(taken);
  if (!used.has(base + suffix)) return base + suffix;
  for (let i = 2; ; i++) {
    const name = `${base} ${i}${suffix}`;
    if (!used.has(name)) return name;
  }
}
