// The menus of the file views (entries and background), of the top bars and of the tab strips, built
// when they open from the window's latest actions and shortcuts.
import { useMemo } from "react";

import type { BoundActions } from "../actions";
import { openClean } from "../analysis";
import { windowViewMenus } from "../contextmenu";
import type { BrowseHost } from "../desktop";
import { reportError } from "../failures";
import type { ShownEntry } from "../files/visible";
import * as core from "../ipc/commands.gen";
import { shortcutLabel } from "../prefs";
import type { PaneId, TabState } from "../state/types";
import type { TagAnswer } from "../tags";
import { windowBarMenus } from "./barMenus";
import type { Live } from "./live";
import type { FlowParts, PaneParts } from "./parts";
import type { WindowTerminals } from "./useTerminals";
import type { WindowBase } from "./useWindowBase";

// What the menus read beside the window's parts: where entries open, and the window's latest actions and
// bindings.
interface WindowMenusInput {
  browseFor: (side: PaneId, tabId: string) => BrowseHost;
  runRef: Live<(action: string, side: PaneId) => boolean>;
  bindRef: Live<(side: PaneId, target?: ShownEntry | null, files?: readonly ShownEntry[]) => BoundActions>;
  bindingsRef: Live<Parameters<typeof shortcutLabel>[0]>;
}

export function useWindowMenus(
  base: WindowBase,
  panes: PaneParts,
  terminals: WindowTerminals,
  flows: FlowParts,
  { browseFor, runRef, bindRef, bindingsRef }: WindowMenusInput,
) {
  const { store, nav, tabs, setPrefs, bookmarks, serverActions, prefsRef } = base;
  const { visible, search, tagMirror, terminalHere, closeTab, moveTab, reopenTab, openConnect } = panes;
  const { runner, terms, terminalStore } = terminals;
  const { renames, transfers, serversRef } = flows;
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

export type WindowMenus = ReturnType<typeof useWindowMenus>;
