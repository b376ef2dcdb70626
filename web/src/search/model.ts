// The search of a tab as the window sees it: the query record sent to the core, the front end's own
// name matching (with the accent groups), the size and date classes offered as filters, the highlight of
// matching text, and the arrangement of hits into flat, grouped and tree rows.
import { ACCENT_CLASSES } from "../files/match";
import type { FileMeta } from "../state/types";
import type { Hit, MatchLine, SearchQuery, SearchUpdate } from "../ipc/commands.gen";

export type { Hit, MatchLine, SearchUpdate };
export type Query = SearchQuery;

export const DEFAULT_IGNORE = [".git", "node_modules"];

export function defaultQuery(): Query {
  return {
    engine: "scan",
    text: "",
    root: null,
    recursive: true,
    hidden: false,
    mode: "contains",
    case_sensitive: false,
    kind: "all",
    extensions: [],
    min_size: null,
    max_size: null,
    after: null,
    before: null,
    ignore: [...DEFAULT_IGNORE],
    content: null,
    limit: 5000,
    host_tools: true,
  };
}

export type Target = "names" | "contents";

// A search by name in this folder alone runs in the window, on the tab's listing.
export function isLocal(target: Target, q: Query): boolean {
  return target === "names" && !q.recursive;
}

// ---- accent folding -----------------------------------------------------------------------------------

const GROUPS = ACCENT_CLASSES;

function groupOf(ch: string): string | null {
  const lower = [...ch.toLowerCase()][0] ?? ch;
  return GROUPS.find((g) => g.includes(lower)) ?? null;
}

function escapeChar(ch: string): string {
  return /[.*+?^${}()|[\]\\/-]/u.test(ch) ? `\\${ch}` : ch;
}

// One character as pattern text: its accent group followed by any combining marks, or itself escaped.
function foldChar(ch: string, caseSensitive: boolean): string {
  if (caseSensitive) return escapeChar(ch);
  const g = groupOf(ch);
  return g ? `[${g}]\\p{Mn}*` : escapeChar(ch);
}

function foldText(text: string, caseSensitive: boolean): string {
  return [...text].map((c) => foldChar(c, caseSensitive)).join("");
}

// The patterns of a query's text: one per word ("contains"), one whole-name pattern ("glob"), or the
// text itself ("regex").
function termPatterns(q: Pick<Query, "text" | "mode" | "case_sensitive">): string[] {
  if (q.mode === "regex") return [q.text];
  if (q.mode === "glob") {
    let p = "^";
    for (const ch of q.text) p += ch === "*" ? "[\\s\\S]*" : ch === "?" ? "[\\s\\S]" : foldChar(ch, q.case_sensitive);
    return [p + "$"];
  }
  return q.text
    .split(/\s+/u)
    .filter((w) => w !== "")
    .map((w) => foldText(w, q.case_sensitive));
}

// Whether a name matches the query's text; an invalid pattern matches nothing.
export function nameMatcher(q: Pick<Query, "text" | "mode" | "case_sensitive">): (name: string) => boolean {
  let res: RegExp[];
  try {
    res = termPatterns(q).map((p) => new RegExp(p, q.case_sensitive ? "u" : "iu"));
  } catch {
    return () => false;
  }
  return (name) => res.every((r) => r.test(name));
}

// The listing filter of a name search in this folder.
export function listingFilter(
  q: Query,
  showHidden: boolean,
  tagsOf: (e: FileMeta) => readonly string[] = () => [],
): (e: FileMeta) => boolean {
  const names = nameMatcher(q);
  const exts = q.extensions.map((x) => (x.startsWith(".") ? x : "." + x).toLowerCase());
  const tag = /^tag:/iu.test(q.text) ? q.text.slice(4).trim().toLowerCase() : null;
  return (e) => {
    if (e.hidden && !q.hidden && !showHidden) return false;
    if (q.kind === "files" && e.is_dir) return false;
    if (q.kind === "folders" && !e.is_dir) return false;
    if (exts.length && !exts.some((x) => e.name.toLowerCase().endsWith(x))) return false;
    if (q.min_size !== null && e.size < q.min_size) return false;
    if (q.max_size !== null && e.size > q.max_size) return false;
    if (q.after !== null && (e.modified === null || e.modified < q.after)) return false;
    if (q.before !== null && (e.modified === null || e.modified > q.before)) return false;
    if (tag !== null) return tagsOf(e).some((t) => t.toLowerCase().includes(tag));
    return names(e.name);
  };
}

// ---- size and date classes ----------------------------------------------------------------------------

interface SizeClass {
  value: string;
  label: string;
  min: number | null;
  max: number | null;
}

export const SIZE_CLASSES: SizeClass[] = [
  { value: "any", label: "Any size", min: null, max: null },
  { value: "empty", label: "Empty", min: null, max: 0 },
  { value: "tiny", label: "Tiny · under 16 KB", min: null, max: 16_383 },
  { value: "small", label: "Small · 16 KB – 1 MB", min: 16_384, max: 1_048_575 },
  { value: "medium", label: "Medium · 1 – 128 MB", min: 1_048_576, max: 134_217_727 },
  { value: "large", label: "Large · 128 MB – 1 GB", min: 134_217_728, max: 1_073_741_823 },
  { value: "huge", label: "Huge · over 1 GB", min: 1_073_741_824, max: null },
];

export function sizeClassOf(q: Pick<Query, "min_size" | "max_size">): string {
  return SIZE_CLASSES.find((c) => c.min === q.min_size && c.max === q.max_size)?.value ?? "custom";
}

const DAY = 86_400_000;
export const DATE_CLASSES = [
  { value: "today", label: "Today" },
  { value: "week", label: "Past 7 days" },
  { value: "month", label: "Past 30 days" },
  { value: "year", label: "Past year" },
];

// The `after` bound of a date class at `now`.
export function dateClassStart(value: string, now: Date): number {
  if (value === "today") return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const days = value === "week" ? 7 : value === "month" ? 30 : 365;
  return now.getTime() - days * DAY;
}

// ---- highlight ----------------------------------------------------------------------------------------

export function highlightPattern(q: Pick<Query, "mode" | "case_sensitive">, text: string, whole = false): RegExp | null {
  if (text === "" || /^tag:/iu.test(text)) return null;
  let pieces: string[];
  if (q.mode === "regex") pieces = [text];
  else if (q.mode === "glob")
    pieces = text
      .split(/[*?]+/u)
      .filter((p) => p !== "")
      .map((p) => foldText(p, q.case_sensitive));
  else pieces = (whole ? [text] : text.split(/\s+/u).filter((p) => p !== "")).map((p) => foldText(p, q.case_sensitive));
  if (pieces.length === 0) return null;
  try {
    return new RegExp(pieces.map((p) => `(?:${p})`).join("|"), q.case_sensitive ? "gu" : "giu");
  } catch {
    return null;
  }
}

interface Segment {
  text: string;
  match: boolean;
}

export function splitMatches(line: string, re: RegExp | null): Segment[] {
  if (!re) return [{ text: line, match: false }];
  const out: Segment[] = [];
  let at = 0;
  for (const m of line.matchAll(re)) {
    if (m[0] === "" || m.index === undefined) continue;
    if (m.index > at) out.push({ text: line.slice(at, m.index), match: false });
    out.push({ text: m[0], match: true });
    at = m.index + m[0].length;
  }
  if (at < line.length) out.push({ text: line.slice(at), match: false });
  return out;
}

// ---- summary and arrangement --------------------------------------------------------------------------

export function summary(hits: readonly Hit[]): { results: number; folders: number; lines: number } {
  return {
    results: hits.length,
    folders: new Set(hits.map((h) => h.parent)).size,
    lines: hits.reduce((n, h) => n + h.lines.length + h.more, 0),
  };
}

export function sortByScore(hits: readonly Hit[]): Hit[] {
  return [...hits].sort((a, b) => b.score - a.score);
}

export type Layout = "tree" | "grouped" | "flat";

export type Row =
  | { kind: "hit"; hit: Hit; depth: number; key?: string; collapsed?: boolean; count?: number }
  | { kind: "line"; hit: Hit; line: MatchLine; depth: number }
  | { kind: "more"; hit: Hit; more: number; depth: number }
  | { kind: "folder"; key: string; path: string; count: number; collapsed: boolean }
  | { kind: "dir"; key: string; path: string; label: string[]; depth: number; count: number; collapsed: boolean };

function lineRows(hit: Hit, target: Target, collapsed: ReadonlySet<string>, depth: number): Row[] {
  if (target !== "contents" || collapsed.has(hit.reference)) return [];
  const rows: Row[] = hit.lines.map((line) => ({ kind: "line", hit, line, depth }));
  if (hit.more > 0) rows.push({ kind: "more", hit, more: hit.more, depth });
  return rows;
}

interface Node {
  key: string;
  path: string;
  name: string;
  children: Map<string, Node>;
  hits: Hit[];
  own: Hit | null;
  count: number;
}

// The folder names from `root` down to `path`, or null when `path` lies outside it.
export function within(path: string, root: string): string[] | null {
  const base = root.endsWith("/") ? root : root + "/";
  if (path === root) return [];
  if (!path.startsWith(base)) return null;
  return path
    .slice(base.length)
    .split("/")
    .filter((s) => s !== "");
}

function joinPath(parent: string, name: string): string {
  return parent.endsWith("/") ? parent + name : parent + "/" + name;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function buildTree(hits: readonly Hit[], root: string): Node {
  const top: Node = { key: "tree:", path: root, name: "", children: new Map(), hits: [], own: null, count: 0 };
  const nodeAt = (segments: string[], outside: boolean, parentPath: string): Node => {
    let node = top;
    let path = root;
    let key = "tree:";
    for (const s of segments) {
      path = outside ? parentPath : joinPath(path, s);
      key = key + "/" + s;
      let child = node.children.get(s);
      if (!child) {
        child = { key, path, name: s, children: new Map(), hits: [], own: null, count: 0 };
        node.children.set(s, child);
      }
      node = child;
    }
    return node;
  };
  for (const h of hits) {
    const rel = within(h.parent, root);
    const node = rel === null ? nodeAt([h.parent], true, h.parent) : nodeAt(rel, false, h.parent);
    node.hits.push(h);
  }
  // A folder hit with a node of its own becomes that node's own hit.
  const adopt = (node: Node) => {
    node.hits = node.hits.filter((h) => {
      const child = h.file.is_dir ? node.children.get(h.file.name) : undefined;
      if (child && child.path === h.file.path) {
        child.own = h;
        return false;
      }
      return true;
    });
    for (const c of node.children.values()) adopt(c);
  };
  adopt(top);
  const count = (node: Node): number => {
    node.count = node.hits.length + (node.own ? 1 : 0);
    for (const c of node.children.values()) node.count += count(c);
    return node.count;
  };
  count(top);
  return top;
}

export function collapsibleKeys(hits: readonly Hit[], root: string, target: Target): string[] {
  const keys: string[] = [];
  const walk = (n: Node) => {
    for (const c of n.children.values()) {
      keys.push(c.key);
      walk(c);
    }
  };
  walk(buildTree(hits, root));
  if (target === "contents") for (const h of hits) if (h.lines.length) keys.push(h.reference);
  return keys;
}

export function groupKeys(hits: readonly Hit[], target: Target): string[] {
  return target === "contents"
    ? hits.filter((h) => h.lines.length).map((h) => h.reference)
    : [...new Set(hits.map((h) => h.parent))];
}

export function arrange(
  hits: readonly Hit[],
  layout: Layout,
  target: Target,
  root: string,
  collapsed: ReadonlySet<string>,
): Row[] {
  if (layout === "flat") return hits.map((hit) => ({ kind: "hit", hit, depth: 0 }));
  if (layout === "grouped") {
    if (target === "contents")
      return hits.flatMap((hit) => [
        { kind: "hit", hit, depth: 0, collapsed: collapsed.has(hit.reference) } as Row,
        ...lineRows(hit, target, collapsed, 1),
      ]);
    const groups = new Map<string, Hit[]>();
    for (const h of hits) {
      const g = groups.get(h.parent);
      if (g) g.push(h);
      else groups.set(h.parent, [h]);
    }
    const rows: Row[] = [];
    for (const [parent, group] of groups) {
      const shut = collapsed.has(parent);
      rows.push({ kind: "folder", key: parent, path: parent, count: group.length, collapsed: shut });
      if (!shut) for (const hit of group) rows.push({ kind: "hit", hit, depth: 1 });
    }
    return rows;
  }
  const rows: Row[] = [];
  const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);
  const flatten = (node: Node, depth: number) => {
    const children = [...node.children.values()].sort(byName);
    for (let c of children) {
      const label = [c.name];
      while (c.children.size === 1 && c.hits.length === 0 && !c.own) {
        const only = [...c.children.values()][0];
        if (only.own) break;
        c = only;
        label.push(c.name);
      }
      const shut = collapsed.has(c.key);
      if (c.own) rows.push({ kind: "hit", hit: c.own, depth, key: c.key, collapsed: shut, count: c.count });
      else rows.push({ kind: "dir", key: c.key, path: c.path, label, depth, count: c.count, collapsed: shut });
      if (!shut) flatten(c, depth + 1);
    }
    const files = [...node.hits].sort((a, b) => collator.compare(a.file.name, b.file.name));
    for (const hit of files) {
      rows.push({ kind: "hit", hit, depth, collapsed: collapsed.has(hit.reference) });
      rows.push(...lineRows(hit, target, collapsed, depth + 1));
    }
  };
  flatten(buildTree(hits, root), 0);
  return rows;
}

// The key that a row collapses under.
export function collapseKey(row: Row, target: Target): string | null {
  if (row.kind === "folder" || row.kind === "dir") return row.key;
  if (row.kind === "hit") return row.key ?? (target === "contents" ? row.hit.reference : row.hit.parent);
  return null;
}
