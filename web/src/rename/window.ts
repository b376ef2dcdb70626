// The creating and renaming flows bound to the window: the core through the command wrappers, the app state
// mirror, the tabs' selections and filters, navigation, the prompt and the failure reports.
import { reportError, reportItemErrors } from "../failures";
import { inTrash, trashPlace } from "../fileops/labels";
import type { VisibleEntries } from "../files/visible";
import { callCommand } from "../ipc/commands.gen";
import { prompt } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import type { Prefs } from "../prefs";
import type { BackendStore } from "../listing/backend";
import { allTabs, paneKey, shownTab } from "../state/merge";
import type { PaneId, TabState } from "../state/types";
import { setView, type TabStateStore } from "../state/tabState";
import { RenameFlow, renameTarget, type RenameHost } from "./flow";

export interface WindowRenamesDeps {
  store: BackendStore;
  tabs: TabStateStore;
  visible: VisibleEntries;
  nav: NavigationController;
  prefs: () => Prefs;
  // Gives the focus back to a pane's view.
  focusView(side: PaneId): void;
}

export interface WindowRenames {
  flow: RenameFlow;
  // The `newFolder`, `newDocument` and `rename` actions on a pane's shown tab.
  newFolder(side: PaneId): void;
  newDocument(side: PaneId): void;
  rename(side: PaneId): void;
}

export function windowRenames(deps: WindowRenamesDeps): WindowRenames {
  const { store, tabs, visible, nav } = deps;
  const trash = () => trashPlace(store.getSnapshot().side, deps.prefs().sidebarPlaces);
  const host: RenameHost = {
    call: callCommand,
    apply: (state) => store.applySnapshot(state),
    reportError,
    reportItemErrors,
    tab: (tabId) => (store.app ? (allTabs(store.app).find((t) => t.id === tabId) ?? null) : null),
    shown: (tab) =>
      visible
        .visible(tab)
        .map((e) => ({ key: e.reference ?? e.name, searchHit: e.reference !== undefined && e.reference !== null })),
    inTrash: (tab) => inTrash(tab.current_path, trash()),
    select: (tabId, names) => tabs.update((s) => setView(s, tabId, { selected: [...names], cursor: names[0] ?? null })),
    clearFilters: (tabId) => {
      visible.clearFilter(tabId);
      visible.clearQuickFilters(tabId);
    },
    navigate: (paneId, tabId, folder, select) => void nav.navigate(paneId, tabId, folder, select),
    focusView: deps.focusView,
    prompt,
  };
  const flow = new RenameFlow(host);
  const shown = (side: PaneId): TabState | undefined => (store.app ? shownTab(store.app[paneKey(side)]) : undefined);
  return {
    flow,
    newFolder(side) {
      const tab = shown(side);
      if (tab) void flow.newFolder(side, tab);
    },
    newDocument(side) {
      const tab = shown(side);
      if (tab) void flow.newDocument(side, tab);
    },
    rename(side) {
      const tab = shown(side);
      if (!tab) return;
      const view = tabs.view(tab.id);
      if (!flow.canRename(tab, view.selected)) return;
      const key = renameTarget(view.selected, view.cursor);
      const entry = visible.visible(tab).find((e) => (e.reference ?? e.name) === key);
      if (entry)
        void flow.rename(side, tab, {
          key: key!,
          name: entry.name,
          searchHit: entry.reference !== undefined && entry.reference !== null,
        });
    },
  };
}
