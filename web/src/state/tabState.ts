// Window-level state that belongs to tabs: the view state (selection and cursor), the ghost crumbs
// (deeper folders a tab came from) and the column root. Held in the page's memory by tab id and pruned
// whenever a tab disappears from both panes.
import { sameList, type Selection } from "./selection";
import type { Crumb, TabState } from "./types";

export interface ViewState extends Selection {}

export const NO_VIEW: ViewState = Object.freeze({ selected: Object.freeze([]) as readonly string[], cursor: null });

interface TabWindowState {
  views: ReadonlyMap<string, ViewState>;
  ghosts: ReadonlyMap<string, readonly Crumb[]>;
  columnRoots: ReadonlyMap<string, string>;
}

export const EMPTY_TAB_STATE: TabWindowState = { views: new Map(), ghosts: new Map(), columnRoots: new Map() };

// A new view state whose selection equals the held one element by element keeps the held list, so
// views that depend on it are not redrawn; an unchanged state returns the held object itself.
export function setView(s: TabWindowState, tabId: string, next: ViewState): TabWindowState {
  const held = s.views.get(tabId) ?? NO_VIEW;
  const selected = sameList(held.selected, next.selected) ? held.selected : next.selected;
  if (selected === held.selected && held.cursor === next.cursor) return s;
  const views = new Map(s.views);
  views.set(tabId, { selected, cursor: next.cursor });
  return { ...s, views };
}

// The ghost crumbs after a navigation from `previous` (with its ghosts) to the location `landedAt`: the
// crumbs that follow the new location in the previous crumbs followed by the previous ghosts.
export function ghostsAfter(previous: readonly Crumb[], previousGhosts: readonly Crumb[], landedAt: string): Crumb[] {
  const chain = [...previous, ...previousGhosts];
  const at = chain.findIndex((c) => c.path === landedAt);
  return at < 0 ? [] : chain.slice(at + 1);
}

// A navigation committed: ghosts move, the named entry gets selected (when the listing holds it), else
// the selection is cleared.
export function landed(s: TabWindowState, previous: TabState | null, tab: TabState, select: string | undefined): TabWindowState {
  const prevCrumbs = previous?.crumbs ?? [];
  const prevGhosts = s.ghosts.get(tab.id) ?? [];
  const ghosts = new Map(s.ghosts);
  const nextGhosts = ghostsAfter(prevCrumbs, prevGhosts, tab.current_path);
  if (nextGhosts.length > 0) ghosts.set(tab.id, nextGhosts);
  else ghosts.delete(tab.id);
  const has = select !== undefined && tab.files.some((f) => f.name === select);
  const view: ViewState = has ? { selected: [select!], cursor: select! } : { selected: [], cursor: null };
  return setView({ ...s, ghosts }, tab.id, view);
}

// Names handed over with a folder become its selection when the tab has neither cursor nor selection.
export function selectWhenAvailable(s: TabWindowState, tabId: string, names: readonly string[]): TabWindowState {
  const held = s.views.get(tabId) ?? NO_VIEW;
  if (names.length === 0 || held.cursor !== null || held.selected.length > 0) return s;
  return setView(s, tabId, { selected: [...names], cursor: names[0] });
}

// Drops everything of tabs that no longer exist; unchanged state keeps its identity.
export function prune(s: TabWindowState, live: ReadonlySet<string>): TabWindowState {
  const keep = <V>(m: ReadonlyMap<string, V>): ReadonlyMap<string, V> => {
    if ([...m.keys()].every((k) => live.has(k))) return m;
    return new Map([...m].filter(([k]) => live.has(k)));
  };
  const views = keep(s.views);
  const ghosts = keep(s.ghosts);
  const columnRoots = keep(s.columnRoots);
  if (views === s.views && ghosts === s.ghosts && columnRoots === s.columnRoots) return s;
  return { views, ghosts, columnRoots };
}

// The window's holder of the per-tab state, readable from React (useSyncExternalStore) and from the
// navigation controller's host alike.
export class TabStateStore {
  private state: TabWindowState = EMPTY_TAB_STATE;
  private readonly listeners = new Set<() => void>();

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): TabWindowState => this.state;

  update(fn: (s: TabWindowState) => TabWindowState): void {
    const next = fn(this.state);
    if (next === this.state) return;
    this.state = next;
    for (const l of this.listeners) l();
  }

  // Drops everything of tabs that no longer exist.
  retainTabs(live: ReadonlySet<string>): void {
    this.update((s) => prune(s, live));
  }

  holds(tabId: string): boolean {
    return this.state.views.has(tabId) || this.state.ghosts.has(tabId) || this.state.columnRoots.has(tabId);
  }

  view(tabId: string): ViewState {
    return this.state.views.get(tabId) ?? NO_VIEW;
  }
}
