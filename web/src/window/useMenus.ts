// The menus of the file views (entries and background), of the top bars and of the tab strips, built
// when they open from the window's latest actions and shortcuts.
import { useMemo } from "react";

import type { BoundActions } from "../actions";
import { openClean } from "../analysis";
import { windowViewMenus } from "../contextmenu";
import type { BrowseHost } from "../desktop";
import { reportError } from "../failures";
import type { ShownEntry, VisibleEntries } from "../files/visible";
import * as core from "../ipc/commands.gen";
import type { NavigationController } from "../navigation/controller";
import { shortcutLabel, type Prefs, type PrefsContextValue } from "../prefs";
import type { WindowRenames } from "../rename/window";
import type { WindowSearch } from "../search";
import type { ServerActions, ServerEntry } from "../servers/connections";
import type { SavedServer } from "../servers/targets";
import type { BookmarkActions } from "../sidebar/actions";
import type { BackendStore } from "../listing/backend";
import type { TabStateStore } from "../state/tabState";
import type { PaneId, TabState } from "../state/types";
import type { TagAnswer, TagMirror } from "../tags";
import type { terminalRunner } from "../terminal/runner";
import type { TerminalsStore } from "../terminal/store";
import type { windowTerminals } from "../terminal/window";
import type { WindowTransfers } from "../transfers/window";
import { windowBarMenus } from "./barMenus";
import type { Live } from "./live";

export interface WindowMenusInput {
  store: BackendStore;
  nav: NavigationController;
  tabs: TabStateStore;
  visible: VisibleEntries;
  search: WindowSearch;
  browseFor: (side: PaneId, tabId: string) => BrowseHost;
  setPrefs: PrefsContextValue["setPrefs"];
  renames: WindowRenames;
  bookmarks: BookmarkActions;
  transfers: WindowTransfers;
  tagMirror: TagMirror;
  runner: ReturnType<typeof terminalRunner>;
  terms: ReturnType<typeof windowTerminals>;
  terminalStore: TerminalsStore;
  serverActions: ServerActions;
  terminalHere: (side: PaneId, location: string) => void;
  closeTab: (side: PaneId, tabId: string) => void;
  moveTab: (from: PaneId, tabId: string, index: number | null) => void;
  reopenTab: (side: PaneId) => Promise<unknown>;
  openConnect: (side: PaneId, server?: string | SavedServer) => void;
  // The window's latest actions, bindings and servers.
  runRef: Live<(action: string, side: PaneId) => boolean>;
  bindRef: Live<(side: PaneId, target?: ShownEntry | null, files?: readonly ShownEntry[]) => BoundActions>;
  bindingsRef: Live<Parameters<typeof shortcutLabel>[0]>;
  serversRef: Live<readonly ServerEntry[]>;
  prefsRef: Live<Prefs>;
}

export function useWindowMenus(input: WindowMenusInput) {
  const { store, nav, tabs, visible, search, browseFor, setPrefs, renames, bookmarks, transfers, tagMirror, runner } = input;
  const { terms, terminalStore, serverActions, terminalHere, closeTab, moveTab, reopenTab, openConnect } = input;
  const { runRef, bindRef, bindingsRef, serversRef, prefsRef } = input;
  const viewMenus = useMemo(
    () =>
      windowViewMenus({
        store,
        tabs,
        visible,
        nav,
        browse: browseFor,
        prefs: () => prefsRef.current,
        setPrefs,
        run: (action, side) => runRef.current(action, side),
        bind: (side, target, files) => bindRef.current(side, target, files),
        hasTags: (entry) => (entry.tags?.length ?? 0) > 0,
        clearTags: (side, tab, targets) =>
          core
            .tagItems({ paneId: side, tabId: tab.id, fileNames: targets.map((t) => t.reference ?? t.name), tags: [] })
            .then((answer) => {
              tagMirror.merge(answer as TagAnswer);
              return core.refreshAll().then((u) => store.applySnapshot(u as never));
            }, reportError),
        renames,
        bookmarks,
        shortcut: (action) => shortcutLabel(bindingsRef.current, action),
        transfers,
        runInTerminal: (tab, entry) => runner.menuEntry(tab, entry),
        openWindow: (location) => void core.openWindow({ path: location }).catch(reportError),
        terminalHere,
        cleanFolder: (location) => openClean(location),
        bottomPanel: (tabId) => terminalStore.tab(tabId).shown ?? null,
        showHitFolder: (side: PaneId, tab: TabState, folder, select) => {
          search.sessions.close(tab.id);
          void nav.navigate(side, tab.id, folder, select ?? undefined);
        },
      }),
    [
      store,
      tabs,
      visible,
      nav,
      browseFor,
      setPrefs,
      renames,
      bookmarks,
      transfers,
      tagMirror,
      runner,
      terminalHere,
      terminalStore,
      search,
      runRef,
      bindRef,
      bindingsRef,
      prefsRef,
    ],
  );

  // The menus of the top bars and tab strips.
  const barMenus = useMemo(
    () =>
      windowBarMenus({
        store,
        nav,
        prefs: () => prefsRef.current,
        setPrefs,
        bookmarks,
        shortcut: (action) => shortcutLabel(bindingsRef.current, action),
        servers: () => serversRef.current,
        closeTab,
        moveTab,
        reopenTab: (side) => void reopenTab(side),
        confirmEndPrograms: (tabIds) => terms.confirmEnd(tabIds),
        serverActions,
        editServer: (side, record) => openConnect(side, record),
        terminalHere,
        connectServer: (side) => openConnect(side),
      }),
    [
      store,
      nav,
      setPrefs,
      bookmarks,
      closeTab,
      moveTab,
      reopenTab,
      terms,
      serverActions,
      openConnect,
      terminalHere,
      bindingsRef,
      serversRef,
      prefsRef,
    ],
  );
  return { viewMenus, barMenus };
}
