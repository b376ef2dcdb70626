// The file-command flows bound to the window: the core through the command wrappers, the app state mirror, the tabs'
// selections, the window's confirmation and notices, and the preferences.
import { dismissNotice, notify, reportError, reportItemErrors } from "../failures";
import { callCommand } from "../ipc/commands.gen";
import { confirm } from "../menus/store";
import type { Prefs } from "../prefs";
import { windowNotice } from "../sidebar/actions";
import type { BackendStore } from "../listing/backend";
import { paneKey, shownTab } from "../state/merge";
import type { PaneId } from "../state/types";
import { setView, type TabStateStore } from "../state/tabState";
import {
  deleteForeverEnabled,
  deletePermanently,
  moveToTrash,
  trashActionRuns,
  UNDO_NOTICE_MS,
  type Chosen,
  type FileOpsHost,
} from "./flows";
import { inTrash, trashPlace } from "./labels";

export interface WindowFileOpsDeps {
  store: BackendStore;
  tabs: TabStateStore;
  prefs: () => Prefs;
  undo: () => void;
  // The entry the cursor moves to once `removed` are gone from the tab (the next one shown after them,
  // else the one before), or null.
  cursorAfter?: (tabId: string, removed: readonly string[]) => string | null;
}

export interface WindowFileOps {
  // The `trash` and `deleteForever` actions on the selection of a pane's shown tab.
  trashAction(side: PaneId): void;
  deleteForeverAction(side: PaneId): void;
}

function undoNotice(message: string, undo: (() => void) | null): void {
  windowNotice({ id: `undo-${Date.now()}`, message, ms: UNDO_NOTICE_MS, undo: undo ?? undefined });
}

export function windowFileOps(deps: WindowFileOpsDeps): WindowFileOps {
  const { store, tabs } = deps;
  // Where the cursor goes after the entries of a running trash or delete are gone, by tab.
  const cursorAfter = new Map<string, string | null>();
  const remember = (c: Chosen) => {
    if (deps.cursorAfter) cursorAfter.set(c.tab.id, deps.cursorAfter(c.tab.id, c.names));
  };
  const host: FileOpsHost = {
    call: callCommand,
    apply: (state) => store.applySnapshot(state),
    clearSelection: (tabId) => {
      const cursor = cursorAfter.has(tabId) ? (cursorAfter.get(tabId) ?? null) : tabs.view(tabId).cursor;
      cursorAfter.delete(tabId);
      tabs.update((s) => setView(s, tabId, { selected: [], cursor }));
    },
    confirm,
    reportError,
    reportItemErrors,
    undoNotice,
    undo: deps.undo,
    busyNotice: (message) => {
      const id = notify({ color: "gray", title: message, body: null, autoCloseMs: 0, loading: true });
      return () => dismissNotice(id);
    },
    confirmTrash: () => deps.prefs().confirmTrash === true,
    trash: () => trashPlace(store.getSnapshot().side, deps.prefs().sidebarPlaces),
  };
  // The selection of the pane's shown tab, as listed entries.
  const chosen = (side: PaneId): Chosen | null => {
    const app = store.app;
    const tab = app ? shownTab(app[paneKey(side)]) : undefined;
    if (!tab) return null;
    const listed = new Set(tab.files.map((f) => f.name));
    return { paneId: side, tab, names: tabs.view(tab.id).selected.filter((n) => listed.has(n)) };
  };
  const context = (c: Chosen) => ({ tab: c.tab, selected: c.names, inTrash: inTrash(c.tab.current_path, host.trash()) });
  return {
    trashAction(side) {
      const c = chosen(side);
      if (!c) return;
      const runs = trashActionRuns(context(c));
      if (runs !== null) remember(c);
      if (runs === "trash") void moveToTrash(host, c);
      else if (runs === "deleteForever") void deletePermanently(host, c);
    },
    deleteForeverAction(side) {
      const c = chosen(side);
      if (c && deleteForeverEnabled(context(c))) {
        remember(c);
        void deletePermanently(host, c);
      }
    },
  };
}
