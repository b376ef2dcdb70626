// The tabs of the window's panes: closing (after asking whether programs in its terminals may end),
// moving to the other pane, reopening, and what opens in the active tab or in a new one (a folder
// jumped to, the library, the server connection dialog).
import { useCallback } from "react";

import { showConnect } from "../connect";
import { reportError } from "../failures";
import * as core from "../ipc/commands.gen";
import { showLibrary, type WindowSearch } from "../search";
import { readServersPreference, type SavedServer } from "../servers/targets";
import { otherSide, paneKey, shownTab } from "../state/merge";
import { setView } from "../state/tabState";
import type { PaneAnswer, PaneId, TabState } from "../state/types";
import type { windowTerminals } from "../terminal/window";
import type { WindowBase } from "./useWindowBase";

interface TabOpsInput {
  search: WindowSearch;
  terms: ReturnType<typeof windowTerminals>;
  activatePane: (side: PaneId) => void;
  focusActive: () => void;
}

export function useTabOps(base: WindowBase, { search, terms, activatePane, focusActive }: TabOpsInput) {
  const { store, nav, tabs, setPrefs, appRef, prefsRef } = base;
  const closeTab = useCallback(
    async (side: PaneId, tabId: string) => {
      // Programs running in the tab's terminals end with it: ask first.
      if (!(await terms.confirmEnd([tabId]))) return;
      const before = appRef.current[paneKey(side)];
      const wasOnly = before.tabs.length === 1;
      core.closeTab({ paneId: side, tabId }).then((pane) => {
        store.replacePane(pane);
        nav.forgetTab(tabId);
        if (prefsRef.current.split && wasOnly) {
          setPrefs({ split: false });
          activatePane(otherSide(side));
        }
        focusActive();
      }, reportError);
    },
    [store, nav, setPrefs, activatePane, focusActive, terms, appRef, prefsRef],
  );
  const moveTab = useCallback(
    (from: PaneId, tabId: string, index: number | null) => {
      core.moveTab({ paneId: from, tabId, index }).then(([a, b]) => {
        store.replacePane(a);
        store.replacePane(b);
        if (!prefsRef.current.split) setPrefs({ split: true });
        activatePane(otherSide(from));
      }, reportError);
    },
    [store, setPrefs, activatePane, prefsRef],
  );
  const replacePane = useCallback((pane: PaneAnswer) => store.replacePane(pane), [store]);
  const reopenTab = useCallback(
    (side: PaneId) => core.reopenTab({ paneId: side }).then((pane) => store.replacePane(pane), reportError),
    [store],
  );
  // Opens a folder in the active pane's tab (the jump list, the analysis dialogs' "Show in folder").
  const jumpTo = useCallback(
    (path: string) => {
      const side = appRef.current.active_pane ?? "left";
      const t = shownTab(appRef.current[paneKey(side)]);
      if (t) void nav.navigate(side, t.id, path);
    },
    [nav, appRef],
  );
  // The saved searches and collections of the library, acting on a tab: a saved search runs in it, a
  // collection becomes its search (its selection cleared).
  const openLibraryOf = useCallback(
    (side: PaneId, tab: TabState) =>
      showLibrary({
        paneId: side,
        tabId: tab.id,
        selected: tabs.view(tab.id).selected,
        runQuery: (q) => search.runSaved(side, tab, q),
        showCollection: (name, hits) => {
          tabs.update((st) => setView(st, tab.id, { selected: [], cursor: null }));
          search.sessions.showCollection(tab, name, hits);
        },
        reportError,
      }),
    [tabs, search],
  );
  // The server connection dialog for a pane: its locations open in a new tab of that pane. With a target,
  // it edits that saved server; with a record, it starts from that record.
  const openConnect = useCallback(
    (side: PaneId, server?: string | SavedServer) => {
      const entry =
        typeof server === "string"
          ? readServersPreference(prefsRef.current.servers).saved.find((s) => s.target === server)
          : server;
      showConnect({ pane: side, entry: entry ?? null, open: (location) => void nav.openNewTab(side, location) });
    },
    [nav, prefsRef],
  );
  return { closeTab, moveTab, replacePane, reopenTab, jumpTo, openLibraryOf, openConnect };
}

export type TabOps = ReturnType<typeof useTabOps>;
