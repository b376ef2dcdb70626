// Merging answers of the core into the page's mirror of the app state. Every function is pure and a
// part that did not change keeps its identity, so views redraw only what changed.
import type {
  ActiveTab,
  AppState,
  AppUpdate,
  ClipboardChange,
  FileMeta,
  PaneAnswer,
  PaneId,
  PaneState,
  TabDelta,
  TabRef,
  TabState,
} from "./types";

export const paneKey = (side: PaneId): "left_pane" | "right_pane" => (side === "left" ? "left_pane" : "right_pane");
export const otherSide = (side: PaneId): PaneId => (side === "left" ? "right" : "left");

export function shownTab<T extends { id: string }>(pane: { tabs: T[]; active_tab_id: string }): T | undefined {
  return pane.tabs.find((t) => t.id === pane.active_tab_id) ?? pane.tabs[0];
}

export function allTabs(app: AppState): TabState[] {
  return [...app.left_pane.tabs, ...app.right_pane.tabs];
}

// The shown tab of the active pane, then (with two panes shown) the shown tab of the other pane.
export function visibleTabs(app: AppState, twoPanes: boolean): TabState[] {
  const out: TabState[] = [];
  const active = shownTab(app[paneKey(app.active_pane)]);
  if (active) out.push(active);
  if (twoPanes) {
    const other = shownTab(app[paneKey(otherSide(app.active_pane))]);
    if (other) out.push(other);
  }
  return out;
}

// Rule 1: the incoming tab wins only with a greater revision.
function newerTab(held: TabState, incoming: TabState): TabState {
  return incoming.revision > held.revision ? incoming : held;
}

function replaceInPane(pane: PaneState, byId: Map<string, TabState>): PaneState {
  let changed = false;
  const tabs = pane.tabs.map((t) => {
    const incoming = byId.get(t.id);
    if (!incoming) return t;
    const next = newerTab(t, incoming);
    if (next !== t) changed = true;
    return next;
  });
  return changed ? { ...pane, tabs } : pane;
}

// Rule 2: each held tab with the id of an incoming tab becomes the newer of the two.
export function replaceTabs(app: AppState, incoming: TabState[]): AppState {
  if (incoming.length === 0) return app;
  const byId = new Map(incoming.map((t) => [t.id, t]));
  const left = replaceInPane(app.left_pane, byId);
  const right = replaceInPane(app.right_pane, byId);
  if (left === app.left_pane && right === app.right_pane) return app;
  return { ...app, left_pane: left, right_pane: right };
}

// Rule 3: the pane with the greater revision is the base; shared tabs become the newer version.
function mergePane(held: PaneState, incoming: PaneState): PaneState {
  const base = incoming.revision > held.revision ? incoming : held;
  const other = base === held ? incoming : held;
  return replaceInPane(base, new Map(other.tabs.map((t) => [t.id, t])));
}

// A tab of a pane answer written only by id and revision: the page already holds its listing.
export function isTabRef(tab: TabState | TabRef): tab is TabRef {
  return (tab as TabRef).listing === "held";
}

// What stands in for a tab the page was told it holds but does not, until the tab comes whole: any
// revision the core sends replaces it.
function standIn(ref: TabRef): TabState {
  return {
    id: ref.id,
    revision: 0,
    loading: true,
    needs_listing: false,
    current_path: "",
    unavailable: null,
    title: "",
    crumbs: [],
    capabilities: {
      write: false,
      trash: false,
      restore_trash: false,
      replace: false,
      open_external: false,
      preview: false,
      terminal: false,
      shell: false,
      permissions: false,
    },
    files: [],
    back: [],
    forward: [],
  };
}

// Rule 3a: the tabs of a pane answer that refer to held tabs become those tabs (found in either pane, as
// a moved tab is). A reference newer than the held tab, or to a tab the page lacks, keeps what is held
// (or a stand-in) and names the tab in `stale`, to be asked for whole.
export function resolvePane(app: AppState, incoming: PaneAnswer): { pane: PaneState; stale: string[] } {
  if (!incoming.tabs.some(isTabRef)) return { pane: incoming as PaneState, stale: [] };
  const held = new Map(allTabs(app).map((t) => [t.id, t]));
  const stale: string[] = [];
  const tabs = incoming.tabs.map((t) => {
    if (!isTabRef(t)) return t;
    const mine = held.get(t.id);
    if (mine && mine.revision >= t.revision) return mine;
    stale.push(t.id);
    return mine ?? standIn(t);
  });
  return { pane: { ...incoming, tabs }, stale };
}

export function replacePane(app: AppState, incoming: PaneState): AppState {
  const key = paneKey(incoming.id);
  const merged = mergePane(app[key], incoming);
  return merged === app[key] ? app : { ...app, [key]: merged };
}

// Rules 4 and 5: a whole state; the page keeps its own active pane and active tabs.
export function mergeState(held: AppState | null, incoming: AppState): AppState {
  if (!held) return incoming;
  const base = incoming.revision > held.revision ? incoming : held;
  const keepActive = (side: PaneId): PaneState => {
    const key = paneKey(side);
    let pane = mergePane(held[key], incoming[key]);
    const heldActive = held[key].active_tab_id;
    if (pane.active_tab_id !== heldActive && pane.tabs.some((t) => t.id === heldActive)) {
      pane = { ...pane, active_tab_id: heldActive };
    }
    return pane;
  };
  const left = keepActive("left");
  const right = keepActive("right");
  if (base === held && left === held.left_pane && right === held.right_pane) return held;
  return { ...base, left_pane: left, right_pane: right, active_pane: held.active_pane };
}

// Rule 6: a pane answered by set_active_tab.
export function mergeActiveTab(app: AppState, incoming: ActiveTab): AppState {
  const key = paneKey(incoming.id);
  const held = app[key];
  if (incoming.revision <= held.revision) return app;
  if (!held.tabs.some((t) => t.id === incoming.active_tab_id)) return app;
  return { ...app, [key]: { ...held, ...incoming } };
}

// Rule 7.
export function mergeClipboard(app: AppState, change: ClipboardChange): AppState {
  if (change.revision <= app.revision) return app;
  return { ...app, revision: change.revision, clipboard: change.clipboard, undo_label: change.undo_label };
}

// Rule 9: removed paths drop out, upserted records replace their path or are appended, in order.
export function applyDelta(held: TabState, delta: TabDelta): TabState {
  const removed = new Set(delta.removed);
  const upserts = new Map<string, FileMeta>(delta.upserted.map((e) => [e.path, e]));
  const consumed = new Set<string>();
  const files: FileMeta[] = [];
  for (const entry of held.files) {
    if (removed.has(entry.path)) continue;
    const replacement = upserts.get(entry.path);
    if (replacement && !consumed.has(entry.path)) {
      consumed.add(entry.path);
      files.push(replacement);
    } else {
      files.push(entry);
    }
  }
  for (const entry of delta.upserted) {
    if (!consumed.has(entry.path)) {
      consumed.add(entry.path);
      files.push(entry);
    }
  }
  return { ...delta.tab, files };
}

function findTab(app: AppState, id: string): TabState | undefined {
  return allTabs(app).find((t) => t.id === id);
}

// Rule 8: an AppUpdate. Deltas that do not fit the held tab put its id into `waiting` (a full listing
// follows); the returned set is a new one only when something was added.
export function applyUpdate(
  app: AppState,
  update: AppUpdate,
  waiting: ReadonlySet<string>,
): { app: AppState; waiting: ReadonlySet<string> } {
  const tabs: TabState[] = [...(update.tabs ?? [])];
  let nextWaiting: Set<string> | null = null;
  for (const delta of update.deltas ?? []) {
    const held = findTab(app, delta.tab.id);
    if (!held || held.revision >= delta.tab.revision) continue;
    if (held.revision === delta.base_revision) {
      tabs.push(applyDelta(held, delta));
    } else {
      nextWaiting ??= new Set(waiting);
      nextWaiting.add(delta.tab.id);
    }
  }
  let next = replaceTabs(app, tabs);
  if (update.revision > next.revision) {
    next = { ...next, revision: update.revision, clipboard: update.clipboard, undo_label: update.undo_label };
  }
  return { app: next, waiting: nextWaiting ?? waiting };
}

export function isAppUpdate(piece: AppState | AppUpdate): piece is AppUpdate {
  return Array.isArray((piece as AppUpdate).tabs);
}
