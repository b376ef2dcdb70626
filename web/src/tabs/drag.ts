// Dragging tabs: the data type, the window's one current tab drag (both strips read it, since a drag
// event can only tell which types it carries), and the index math of markers and drops.
import type { PaneId } from "../state/types";

export const TAB_DRAG_TYPE = "application/x-tovrel-tab";

export interface TabDrag {
  paneId: PaneId;
  tabId: string;
  // The dragged tab's folder and title, for bookmarking it.
  path: string;
  title: string;
}

let current: TabDrag | null = null;
const listeners = new Set<() => void>();

export function currentTabDrag(): TabDrag | null {
  return current;
}

export function setTabDrag(drag: TabDrag | null): void {
  if (drag === current) return;
  current = drag;
  for (const l of listeners) l();
}

export function subscribeTabDrag(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function isTabDrag(types: readonly string[] | DOMStringList | null | undefined): boolean {
  if (!types) return false;
  return Array.from(types as ArrayLike<string>).includes(TAB_DRAG_TYPE);
}

// The insertion index for a pointer at x: the first tab whose horizontal middle lies right of it, else
// the number of tabs. `middles` are the tabs' middles in order.
export function insertionIndex(middles: readonly number[], x: number): number {
  const i = middles.findIndex((m) => m > x);
  return i < 0 ? middles.length : i;
}

export interface Marker {
  // The tab the marker stands beside.
  index: number;
  side: "before" | "after";
}

// Where the insertion marker is drawn; none when the drop would change nothing. `own` is the dragged
// tab's index in this pane, or null when it comes from the other pane.
export function markerAt(index: number, count: number, own: number | null): Marker | null {
  if (own !== null && (index === own || index === own + 1)) return null;
  if (count === 0) return null;
  return index >= count ? { index: count - 1, side: "after" } : { index, side: "before" };
}

type TabDrop = { kind: "none" } | { kind: "move-in"; index: number } | { kind: "reorder"; index: number };

// What dropping at `index` does.
export function dropAt(index: number, own: number | null): TabDrop {
  if (own === null) return { kind: "move-in", index };
  if (index === own || index === own + 1) return { kind: "none" };
  return { kind: "reorder", index: index > own ? index - 1 : index };
}
