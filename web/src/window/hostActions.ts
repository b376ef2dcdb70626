// The part of the actions' host that acts on the window: its flows as the catalogue reaches them, the
// tabs, the dialogs it opens, zoom and scale, the preview's place, undo, reload and quit.
import { useMemo } from "react";

import type { ActionHost } from "../actions";
import { openClean, openCompare, openDuplicates, openJump } from "../analysis";
import { reportError } from "../failures";
import { toggleMainMenu } from "../frame/anchors";
import * as core from "../ipc/commands.gen";
import { paneView, type Prefs } from "../prefs";
import { paneKey } from "../state/merge";
import { showSettings } from "../settings";
import { DEFAULT_SCALE, scaleDown, scaleUp } from "../theme/scale";
import { showUpdates } from "../updates";
import type { ActionHostInput } from "./actionHost";
import { homeOf } from "./home";
import { zoomBy } from "./layout";

// What the host's other parts (the selection, the entries and the terminals) do not answer.
type WindowActions = Omit<ActionHost, SelectionKey | EntryKey | "terminals">;
export type SelectionKey = "selectPattern" | "select" | "selectSameType" | "dismiss" | "toggleQuickFilters";
export type EntryKey =
  | "compress"
  | "makeLinks"
  | "openCursor"
  | "batchRename"
  | "tags"
  | "properties"
  | "quickView"
  | "restore"
  | "extract"
  | "openTerminal";

export function useWindowActions(input: ActionHostInput): WindowActions {
  const { store, nav, editing, bookmarks, setPrefs, appRef, prefsRef } = input.base;
  const { search, setPaneView, activatePane, closeTab, moveTab, reopenTab, jumpTo, openLibraryOf, openConnect } = input.panes;
  const { focusActive, cycleFocus, movePreview } = input.panes;
  const { fileOps, renames, transfers, undo, quit, workspaceRun } = input.flows;
  const { terms, tabSwitchFromTerminal } = input.terminals;
  const { openPalette } = input;
  return useMemo<WindowActions>(
    () => ({
      nav,
      bookmarks,
      fileOps,
      renames,
      transfers,
      setPrefs,
      setPaneView,
      activatePane,
      closeTab,
      reopenTab: (side) => void reopenTab(side),
      moveTabToOtherPane: (side, tabId) => moveTab(side, tabId, null),
      selectTab: (side, index) => {
        const t = appRef.current[paneKey(side)].tabs[index];
        if (t) void nav.selectTab(side, t.id);
      },
      cycleTab: (side, direction) => {
        const pane = appRef.current[paneKey(side)];
        const at = pane.tabs.findIndex((t) => t.id === pane.active_tab_id);
        const n = pane.tabs.length;
        if (n < 2) return;
        const next = pane.tabs[(at + n + direction) % n];
        void nav.selectTab(side, next.id);
        if (tabSwitchFromTerminal.current) terms.followTabSwitch(next);
      },
      editLocation: (tabId) => editing.open(tabId),
      openSearch: (side, tab, target) => search.open(side, tab, target),
      openPalette,
      openJump: (near) => openJump(near, jumpTo),
      openLibrary: (side, tab) => openLibraryOf(side, tab),
      openSettings: (page) => showSettings(page, focusActive),
      openUpdates: () => showUpdates(focusActive),
      openConnect: (side) => openConnect(side),
      openWindow: (location) => void core.openWindow({ path: location }).catch(reportError),
      compare: (source, destination) => openCompare(source, destination),
      findDuplicates: (side, tab) => openDuplicates(side, tab.id),
      cleanFolder: (location) => openClean(location),
      undoLabel: () => appRef.current.undo_label ?? null,
      undo,
      quit,
      reload: () => core.refreshAll().then((u) => store.applySnapshot(u as never), reportError),
      zoom: (side, step) =>
        setPaneView(side, { zoom: step === 0 ? prefsRef.current.zoom : zoomBy(paneView(prefsRef.current, side).zoom, step) }),
      uiScale: (step) =>
        setPrefs((p: Prefs) => ({ uiScale: step === 0 ? DEFAULT_SCALE : step > 0 ? scaleUp(p.uiScale) : scaleDown(p.uiScale) })),
      toggleMainMenu,
      previewInPanel: () => prefsRef.current.previewPlace === "panel",
      movePreview,
      cycleFocus,
      homePath: () => homeOf(store.getSnapshot().side),
      workspace: workspaceRun,
    }),
    [
      store,
      nav,
      search,
      editing,
      bookmarks,
      fileOps,
      renames,
      transfers,
      terms,
      setPrefs,
      setPaneView,
      activatePane,
      closeTab,
      moveTab,
      reopenTab,
      jumpTo,
      openLibraryOf,
      openConnect,
      undo,
      quit,
      focusActive,
      cycleFocus,
      movePreview,
      workspaceRun,
      openPalette,
      tabSwitchFromTerminal,
      appRef,
      prefsRef,
    ],
  );
}
