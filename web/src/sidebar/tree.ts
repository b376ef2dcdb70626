// The Folders tree: its top row, the expansion state kept per window, the rows shown (with the window of
// rows drawn when a folder has very many children), the keys among rows and the type-ahead search.
// Everything here is pure except the small observable TreeExpansion.
import { compareNames } from "../format/format";
import type { Crumb, FileMeta } from "../state/types";
import { COMPUTER_PATH } from "./data";

export interface TreeNode {
  path: string;
  name: string;
  // The icon kind: a root's kind, else "folder".
  kind: string;
  // Null when unknown.
  childCount: number | null;
  hidden: boolean;
}

interface TreeTop {
  node: TreeNode;
  // The paths of the active path's rows from the top down (the top first, the active folder last).
  chain: string[];
}

export function nodeOf(entry: FileMeta): TreeNode {
  return { path: entry.path, name: entry.name, kind: "folder", childCount: entry.child_count, hidden: entry.hidden };
}

// The top of the tree: the last crumb that is a known root, else the first crumb; none for the computer.
export function treeTop(
  crumbs: readonly Crumb[],
  roots: readonly { path: string; name: string; kind: string }[],
): TreeTop | null {
  if (crumbs.length === 0) return null;
  let at = 0;
  for (let i = crumbs.length - 1; i >= 0; i -= 1) {
    if (roots.some((r) => r.path === crumbs[i].path)) {
      at = i;
      break;
    }
  }
  const crumb = crumbs[at];
  if (crumb.path === COMPUTER_PATH) return null;
  const root = roots.find((r) => r.path === crumb.path);
  const node: TreeNode = root
    ? { path: root.path, name: root.name, kind: root.kind, childCount: null, hidden: false }
    : { path: crumb.path, name: crumb.name, kind: "folder", childCount: null, hidden: false };
  return { node, chain: crumbs.slice(at).map((c) => c.path) };
}

// ---- expansion ---------------------------------------------------------------------------------

type FoldButton = "collapse" | "restore" | null;

export class TreeExpansion {
  private expanded = new Set<string>();
  private saved: Set<string> | null = null;
  private lastActive: string | null = null;
  private version = 0;
  private readonly listeners = new Set<() => void>();

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version += 1;
    for (const fn of [...this.listeners]) fn();
  }

  isExpanded(path: string): boolean {
    return this.expanded.has(path);
  }

  get paths(): ReadonlySet<string> {
    return this.expanded;
  }

  // A new active path expands all its crumbs (folders expanded before stay) and forgets the state that
  // "Collapse all" kept. Answers whether the active path changed.
  follow(activePath: string, crumbPaths: readonly string[]): boolean {
    if (activePath === this.lastActive) return false;
    this.lastActive = activePath;
    for (const p of crumbPaths) this.expanded.add(p);
    this.saved = null;
    this.changed();
    return true;
  }

  setExpanded(path: string, open: boolean): void {
    if (open === this.expanded.has(path)) return;
    if (open) this.expanded.add(path);
    else this.expanded.delete(path);
    this.changed();
  }

  toggle(path: string): void {
    this.setExpanded(path, !this.expanded.has(path));
  }

  collapseAll(): void {
    this.saved = new Set(this.expanded);
    this.expanded = new Set();
    this.changed();
  }

  restore(): void {
    if (!this.saved) return;
    this.expanded = this.saved;
    this.saved = null;
    this.changed();
  }

  foldButton(): FoldButton {
    if (this.saved) return "restore";
    return this.expanded.size > 0 ? "collapse" : null;
  }
}

// ---- rows --------------------------------------------------------------------------------------

export interface TreeRow {
  node: TreeNode;
  level: number;
  // Position among all shown rows, and the number of rows of the subtree (the row itself included).
  index: number;
  size: number;
  parent: number | null;
  expanded: boolean;
  hasToggle: boolean;
  onChain: boolean;
  // Shown children when expanded; null when collapsed.
  children: TreeRow[] | null;
}

interface TreeInput {
  top: TreeTop;
  activePath: string;
  expanded: ReadonlySet<string>;
  // Loaded children of a folder, null when not loaded (the active folder's are the tab's listing).
  childrenOf(path: string): readonly TreeNode[] | null;
  showHidden: boolean;
}

export interface TreeRows {
  root: TreeRow;
  flat: TreeRow[];
  // Some folder shows more than LARGE_FOLDER children: only rows near the view are drawn.
  large: boolean;
  // Expanded folders whose children are not loaded yet.
  missing: string[];
}

const LARGE_FOLDER = 200;

// The rows of the tree: the children of expanded folders, sorted by name, without hidden entries unless
// asked for or on the active path; the next folder of the active path is always among its parent's rows.
export function treeRows(input: TreeInput): TreeRows {
  const flat: TreeRow[] = [];
  const missing: string[] = [];
  const chain = new Set(input.top.chain);
  let large = false;

  const visit = (node: TreeNode, level: number, parent: number | null): TreeRow => {
    const index = flat.length;
    const loaded = input.childrenOf(node.path);
    const expanded = input.expanded.has(node.path);
    const row: TreeRow = {
      node,
      level,
      index,
      size: 1,
      parent,
      expanded,
      hasToggle: node.childCount !== 0 || (loaded !== null && loaded.length > 0),
      onChain: chain.has(node.path),
      children: null,
    };
    flat.push(row);
    if (!expanded) return row;
    if (loaded === null) missing.push(node.path);
    let kids = (loaded ?? []).filter((c) => input.showHidden || !c.hidden || chain.has(c.path));
    const at = input.top.chain.indexOf(node.path);
    const next = at >= 0 ? input.top.chain[at + 1] : undefined;
    if (next !== undefined && !kids.some((c) => c.path === next)) {
      kids = [...kids, { path: next, name: nameOf(next), kind: "folder", childCount: null, hidden: false }];
    }
    kids = [...kids].sort((a, b) => compareNames(a.name, b.name));
    if (kids.length > LARGE_FOLDER) large = true;
    row.hasToggle = row.hasToggle || kids.length > 0;
    row.children = kids.map((k) => visit(k, level + 1, index));
    row.size = 1 + row.children.reduce((n, c) => n + c.size, 0);
    return row;
  };

  const root = visit(input.top.node, 0, null);
  return { root, flat, large, missing };
}

function nameOf(location: string): string {
  const trimmed = location.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1) || location;
}

// ---- rows drawn --------------------------------------------------------------------------------

const WINDOW_BLOCK = 12;
const WINDOW_MARGIN = 24;

interface RowRange {
  start: number;
  end: number;
}

// The rows near the view, in blocks of 12 rows with 24 rows of margin.
export function windowRange(scrollTop: number, viewHeight: number, rowHeight: number, total: number): RowRange {
  const first = scrollTop / rowHeight - WINDOW_MARGIN;
  const last = (scrollTop + viewHeight) / rowHeight + WINDOW_MARGIN;
  const start = Math.max(0, Math.floor(first / WINDOW_BLOCK) * WINDOW_BLOCK);
  const end = Math.min(total, Math.ceil(last / WINDOW_BLOCK) * WINDOW_BLOCK);
  return { start, end: Math.max(start, end) };
}

type Drawn = { type: "row"; row: TreeRow } | { type: "gap"; rows: number; key: number };

// What to draw for a list of sibling rows: the rows that meet the range or hold a kept row (with their
// subtree decided again below), and one gap for each run of skipped rows.
export function drawnSiblings(siblings: readonly TreeRow[], range: RowRange | null, kept: readonly number[]): Drawn[] {
  if (range === null) return siblings.map((row) => ({ type: "row", row }));
  const out: Drawn[] = [];
  let gap = 0;
  let gapKey = -1;
  for (const row of siblings) {
    const end = row.index + row.size;
    const meets = row.index < range.end && end > range.start;
    const holds = kept.some((k) => k >= row.index && k < end);
    if (meets || holds) {
      if (gap > 0) out.push({ type: "gap", rows: gap, key: gapKey });
      gap = 0;
      out.push({ type: "row", row });
    } else {
      if (gap === 0) gapKey = row.index;
      gap += row.size;
    }
  }
  if (gap > 0) out.push({ type: "gap", rows: gap, key: gapKey });
  return out;
}

// The rows always drawn: those of the active path, and the focused row with its ancestors.
export function keptRows(flat: readonly TreeRow[], focused: number | null): number[] {
  const kept = flat.filter((r) => r.onChain).map((r) => r.index);
  for (let at: number | null = focused; at !== null && flat[at]; at = flat[at].parent) kept.push(at);
  return kept;
}

// ---- keys --------------------------------------------------------------------------------------

type TreeAction =
  | { type: "focus"; index: number }
  | { type: "expand"; path: string }
  | { type: "collapse"; path: string }
  | { type: "menu"; index: number }
  | { type: "open"; index: number };

interface TreeKey {
  key: string;
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  composing: boolean;
}

export function treeKey(flat: readonly TreeRow[], focused: number, k: TreeKey): TreeAction | null {
  if (flat.length === 0 || k.composing) return null;
  if ((k.shift && k.key === "F10") || k.key === "ContextMenu") return { type: "menu", index: focused };
  if (k.alt || k.ctrl || k.meta) return null;
  const row = flat[focused];
  const last = flat.length - 1;
  switch (k.key) {
    case "ArrowDown":
      return { type: "focus", index: Math.min(last, focused + 1) };
    case "ArrowUp":
      return { type: "focus", index: Math.max(0, focused - 1) };
    case "Home":
      return { type: "focus", index: 0 };
    case "End":
      return { type: "focus", index: last };
    case "Enter":
      return row ? { type: "open", index: focused } : null;
    case "ArrowRight":
      if (!row) return null;
      if (!row.expanded) return row.hasToggle ? { type: "expand", path: row.node.path } : null;
      return row.children && row.children.length > 0 ? { type: "focus", index: row.children[0].index } : null;
    case "ArrowLeft":
      if (!row) return null;
      if (row.expanded && row.hasToggle) return { type: "collapse", path: row.node.path };
      return row.parent !== null ? { type: "focus", index: row.parent } : null;
    default:
      return null;
  }
}

// ---- type-ahead --------------------------------------------------------------------------------

const TYPE_AHEAD_MS = 700;

export class TypeAhead {
  private text = "";
  private at = -Infinity;

  // The text to search for after a printable key typed at `now`.
  feed(key: string, now: number): string {
    this.text = now - this.at <= TYPE_AHEAD_MS ? this.text + key : key;
    this.at = now;
    return this.text;
  }
}

// A printable key other than space.
export function isTypeAheadKey(key: string): boolean {
  return [...key].length === 1 && key !== " ";
}

// The row whose name begins with the text (ignoring case): one letter (or one letter repeated) searches
// from the row after the focused one, a longer prefix from the focused row; wrapping around.
export function typeAheadFind(names: readonly string[], focused: number, text: string): number | null {
  if (names.length === 0 || text === "") return null;
  const lower = text.toLocaleLowerCase();
  const chars = [...lower];
  const single = chars.every((c) => c === chars[0]);
  const prefix = single ? chars[0] : lower;
  const from = single ? focused + 1 : Math.max(0, focused);
  for (let i = 0; i < names.length; i += 1) {
    const at = (((from + i) % names.length) + names.length) % names.length;
    if (names[at].toLocaleLowerCase().startsWith(prefix)) return at;
  }
  return null;
}

export const TREE_INDENT = (level: number): number => 4 + 14 * level;
