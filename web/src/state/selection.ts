// The selection model of a file view: presses, clicks, keyboard moves, toggles and the rubber band,
// over the entry keys in their shown order. Pure: every step returns the next model.

export interface Selection {
  // Entry keys; kept in the order they were selected (ranges in shown order).
  selected: readonly string[];
  cursor: string | null;
}

export interface Model extends Selection {
  anchor: string | null;
  // A release on this entry without modifiers narrows the selection to it.
  narrow: string | null;
}

interface Mods {
  shift: boolean;
  // Ctrl or Meta.
  ctrl: boolean;
}

export const EMPTY: Model = { selected: [], cursor: null, anchor: null, narrow: null };

export function model(sel: Selection, anchor: string | null = null): Model {
  return { selected: sel.selected, cursor: sel.cursor, anchor, narrow: null };
}

function union(a: readonly string[], b: readonly string[]): string[] {
  const seen = new Set(a);
  const out = [...a];
  for (const k of b) if (!seen.has(k)) (seen.add(k), out.push(k));
  return out;
}

// The keys from `from` to `to` (inclusive) in shown order; `from` missing counts as the first entry.
function range(keys: readonly string[], from: string | null, to: string): string[] {
  const b = keys.indexOf(to);
  if (b < 0) return [];
  let a = from === null ? 0 : keys.indexOf(from);
  if (a < 0) a = 0;
  const [lo, hi] = a <= b ? [a, b] : [b, a];
  return keys.slice(lo, hi + 1);
}

// A press of the left button on an entry.
export function press(m: Model, keys: readonly string[], key: string, mods: Mods): Model {
  if (mods.shift) {
    const from = m.anchor ?? m.cursor ?? keys[0] ?? null;
    const span = range(keys, from, key);
    return { selected: mods.ctrl ? union(m.selected, span) : span, cursor: key, anchor: from, narrow: null };
  }
  if (mods.ctrl) {
    const selected = m.selected.includes(key) ? m.selected.filter((k) => k !== key) : [...m.selected, key];
    return { selected, cursor: key, anchor: key, narrow: null };
  }
  if (!m.selected.includes(key)) return { selected: [key], cursor: key, anchor: key, narrow: null };
  return { ...m, cursor: key, anchor: key, narrow: m.selected.length > 1 ? key : null };
}

// A release on the same entry: without modifiers it is a click, which carries out a pending narrowing.
export function release(m: Model, key: string, mods: Mods): Model {
  if (mods.shift || mods.ctrl) return { ...m, narrow: null };
  if (m.narrow === key) return { ...m, selected: [key], narrow: null };
  return m.narrow === null ? m : { ...m, narrow: null };
}

// A drag starting on an entry that is not selected selects only it.
export function dragStart(m: Model, key: string): Model {
  if (m.selected.includes(key)) return { ...m, narrow: null };
  return { selected: [key], cursor: key, anchor: key, narrow: null };
}

// A keyboard move to `target`.
export function moveTo(m: Model, keys: readonly string[], target: string, mods: Mods): Model {
  if (mods.shift) {
    const from = m.anchor ?? m.cursor ?? keys[0] ?? null;
    const span = range(keys, from, target);
    return { selected: mods.ctrl ? union(m.selected, span) : span, cursor: target, anchor: from, narrow: null };
  }
  if (mods.ctrl) return { ...m, cursor: target, narrow: null };
  return { selected: [target], cursor: target, anchor: target, narrow: null };
}

export function toggleCursor(m: Model): Model {
  if (m.cursor === null) return m;
  const key = m.cursor;
  const selected = m.selected.includes(key) ? m.selected.filter((k) => k !== key) : [...m.selected, key];
  return { ...m, selected, anchor: key, narrow: null };
}

// A context menu on an entry (null: on empty space).
export function contextMenu(m: Model, key: string | null): Model {
  if (key === null) return { ...m, selected: [], narrow: null };
  if (m.selected.includes(key)) return m;
  return { selected: [key], cursor: key, anchor: key, narrow: null };
}

// Select All: every shown entry; the cursor stays, else it goes to the first entry.
export function selectAll(s: Selection, keys: readonly string[]): Selection {
  return { selected: [...keys], cursor: s.cursor ?? keys[0] ?? null };
}

// Invert Selection: the shown entries that are not selected, in shown order; the cursor stays.
export function invert(s: Selection, keys: readonly string[]): Selection {
  const chosen = new Set(s.selected);
  return { selected: keys.filter((k) => !chosen.has(k)), cursor: s.cursor };
}

// ---- the rubber band -----------------------------------------------------------------------------

export interface Band {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const BAND_THRESHOLD = 3;

export function bandActive(b: Band): boolean {
  return Math.abs(b.x1 - b.x0) >= BAND_THRESHOLD || Math.abs(b.y1 - b.y0) >= BAND_THRESHOLD;
}

export function bandRect(b: Band) {
  return {
    x: Math.min(b.x0, b.x1),
    y: Math.min(b.y0, b.y1),
    width: Math.abs(b.x1 - b.x0),
    height: Math.abs(b.y1 - b.y0),
  };
}

// The selection while a band is dragged: the selection held at the press (only when a modifier was
// held; else none) plus every entry whose rectangle meets the band; the cursor becomes the last of them.
// A band too small to count leaves the selection as it was at the press.
export function bandSelect(
  start: Selection,
  additive: boolean,
  band: Band,
  keys: readonly string[],
  rectOf: (i: number) => { x: number; y: number; width: number; height: number },
  candidates: Iterable<number> = keys.keys(),
): Selection {
  if (!bandActive(band)) return start;
  const r = bandRect(band);
  const hit: string[] = [];
  for (const i of candidates) {
    const e = rectOf(i);
    if (e.x < r.x + r.width && e.x + e.width > r.x && e.y < r.y + r.height && e.y + e.height > r.y) hit.push(keys[i]);
  }
  return { selected: union(additive ? start.selected : [], hit), cursor: hit.length > 0 ? hit[hit.length - 1] : start.cursor };
}

// Two key lists with the same keys in the same order.
export function sameList(a: readonly string[], b: readonly string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
