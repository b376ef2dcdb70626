// The size tree of the clean-folder dialog: the rows shown for the expanded folders under a size
// filter, with the remainder rows, the shares, the colour strip, the selection rules and the update
// after trashing.
import type { UsageNode } from "../ipc/commands.gen";

export type { UsageNode };

const COLORS = ["blue", "teal", "grape", "orange", "pink", "cyan", "lime", "yellow"];
export const SIZE_CHOICES = [
  { label: "1 MB", bytes: 1_000_000 },
  { label: "10 MB", bytes: 10_000_000 },
  { label: "100 MB", bytes: 100_000_000 },
  { label: "1 GB", bytes: 1_000_000_000 },
];
const STRIP_SEGMENTS = 24;

export type TreeRow =
  | { kind: "node"; node: UsageNode; parent: UsageNode; depth: number; color: string }
  | { kind: "remainder"; parent: UsageNode; depth: number; label: string; bytes: number };

function colorAt(index: number): string {
  return COLORS[index] ?? "gray";
}

function remainderLabel(count: number): string {
  if (count === 0) return "Other";
  return `${count} smaller item${count === 1 ? "" : "s"}`;
}

// The rows of the tree from the root's children down through the expanded folders. With `minBytes`,
// children below it are hidden; a folder's rows end with a remainder row when its size is not covered
// by its shown children.
export function treeRows(root: UsageNode, expanded: ReadonlySet<string>, minBytes: number | null): TreeRow[] {
  const out: TreeRow[] = [];
  const walk = (node: UsageNode, depth: number, color: string | null) => {
    let shownBytes = 0;
    let hidden = 0;
    node.children.forEach((child, i) => {
      if (minBytes !== null && child.bytes < minBytes) {
        hidden += 1;
        return;
      }
      const own = color ?? colorAt(i);
      shownBytes += child.bytes;
      out.push({ kind: "node", node: child, parent: node, depth, color: own });
      if (child.is_dir && expanded.has(child.path)) walk(child, depth + 1, own);
    });
    const rest = node.bytes - shownBytes;
    const allHidden = node.children.length > 0 && hidden === node.children.length;
    if (node.bytes === 0 && node.children.length === 0 && node.is_dir)
      out.push({ kind: "remainder", parent: node, depth, label: "Empty", bytes: 0 });
    else if (rest > 0 || allHidden)
      out.push({ kind: "remainder", parent: node, depth, label: remainderLabel(node.folded + hidden), bytes: rest });
  };
  walk(root, 0, null);
  return out;
}

// A share of the parent's size with one decimal; "<0.1" for a non-zero share below 0.1 %.
export function shareText(bytes: number, parentBytes: number): string {
  if (parentBytes <= 0) return "0.0";
  const share = (bytes / parentBytes) * 100;
  if (share > 0 && share < 0.1) return "<0.1";
  return share.toFixed(1);
}

// The strip: the first children as segments, then one for the rest.
export function stripSegments(root: UsageNode): { label: string; bytes: number; color: string }[] {
  const out = root.children.slice(0, STRIP_SEGMENTS).map((c, i) => ({ label: c.name, bytes: c.bytes, color: colorAt(i) }));
  const shown = out.reduce((sum, s) => sum + s.bytes, 0);
  if (root.bytes > shown) out.push({ label: "Other", bytes: root.bytes - shown, color: "gray" });
  return out;
}

function isBelow(path: string, folder: string): boolean {
  const prefix = folder.endsWith("/") ? folder : `${folder}/`;
  return path.startsWith(prefix);
}

// Whether a row shows checked (it or a folder above it is selected) and locked (a folder above it is).
export function checkState(path: string, selected: ReadonlySet<string>): { checked: boolean; locked: boolean } {
  const locked = [...selected].some((s) => s !== path && isBelow(path, s));
  return { checked: locked || selected.has(path), locked };
}

// Selecting a row drops the selected rows below it; selecting it again unselects it.
export function toggleSelected(path: string, selected: ReadonlySet<string>): Set<string> {
  const out = new Set(selected);
  if (out.has(path)) {
    out.delete(path);
    return out;
  }
  for (const s of selected) if (isBelow(s, path)) out.delete(s);
  out.add(path);
  return out;
}

// The tree after `paths` went to the trash: each node leaves its parent, and every folder above it
// loses its bytes and its items (the node's own included).
export function withoutTrashed(root: UsageNode, paths: ReadonlySet<string>): UsageNode {
  const prune = (node: UsageNode): { node: UsageNode; bytes: number; items: number } => {
    let bytes = 0;
    let items = 0;
    const children: UsageNode[] = [];
    for (const child of node.children) {
      if (paths.has(child.path)) {
        bytes += child.bytes;
        items += child.items + 1;
        continue;
      }
      const below = prune(child);
      bytes += below.bytes;
      items += below.items;
      children.push(below.node);
    }
    return { node: { ...node, children, bytes: node.bytes - bytes, items: node.items - items }, bytes, items };
  };
  return prune(root).node;
}

// A key in the tree: Down, Up, Home and End move between node rows; Right expands a folder or moves
// into it when it is expanded; Left collapses an expanded folder or moves to the parent's row.
export function treeKey(
  rows: readonly TreeRow[],
  active: number,
  key: string,
  expanded: ReadonlySet<string>,
): { active: number; expanded: ReadonlySet<string> } | null {
  const nodes = rows.map((r, i) => (r.kind === "node" ? i : -1)).filter((i) => i >= 0);
  if (nodes.length === 0) return null;
  const at = nodes.includes(active) ? active : nodes[0];
  const pos = nodes.indexOf(at);
  const row = rows[at] as Extract<TreeRow, { kind: "node" }>;
  switch (key) {
    case "ArrowDown":
      return { active: nodes[Math.min(nodes.length - 1, pos + 1)], expanded };
    case "ArrowUp":
      return { active: nodes[Math.max(0, pos - 1)], expanded };
    case "Home":
      return { active: nodes[0], expanded };
    case "End":
      return { active: nodes[nodes.length - 1], expanded };
    case "ArrowRight":
      if (!row.node.is_dir) return null;
      if (!expanded.has(row.node.path)) return { active: at, expanded: new Set([...expanded, row.node.path]) };
      return { active: nodes[Math.min(nodes.length - 1, pos + 1)], expanded };
    case "ArrowLeft": {
      if (row.node.is_dir && expanded.has(row.node.path)) {
        const next = new Set(expanded);
        next.delete(row.node.path);
        return { active: at, expanded: next };
      }
      const parent = rows.findIndex((r) => r.kind === "node" && r.node === row.parent);
      return parent >= 0 ? { active: parent, expanded } : null;
    }
    default:
      return null;
  }
}

// A drive offered by the chooser, as the sidebar lists volumes.
export interface DriveChoice {
  name: string;
  path: string;
  kind: string;
  total: number;
  free: number;
}

// The usage bar of a drive: the used share of its total in percent, orange when above 90 %; null when
// the total is not known.
export function driveUsage(drive: DriveChoice): { percent: number; color: "orange" | "blue" } | null {
  if (!(drive.total > 0)) return null;
  const used = Math.min(drive.total, Math.max(0, drive.total - drive.free));
  const percent = (used / drive.total) * 100;
  return { percent, color: percent > 90 ? "orange" : "blue" };
}

// What a row's menu acts on: the whole selection when the row is in it (selected itself or below a
// selected folder), else the row alone.
export function menuTargets(path: string, selected: ReadonlySet<string>): string[] {
  return checkState(path, selected).checked ? [...selected] : [path];
}

// The menu's trash entry for that many items.
export function trashEntryLabel(count: number): string {
  return count === 1 ? "Move to Trash" : `Move ${count} items to Trash`;
}

// The selection after `gone` went to the trash: the trashed rows and the rows inside them leave it.
export function withoutSelectedInside(selected: ReadonlySet<string>, gone: ReadonlySet<string>): Set<string> {
  const out = new Set<string>();
  for (const s of selected) if (!gone.has(s) && ![...gone].some((g) => isBelow(s, g))) out.add(s);
  return out;
}
