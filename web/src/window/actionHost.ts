// The window's side of the actions: the host the action catalogue calls (built from the window's flows,
// dialogs and stores), the context of a pane the actions are bound to, and what the keys, menus, bars
// and preview hosts run through it. The host is put together from its parts (hostActions.ts: the
// window, its tabs and dialogs; hostEntryActions.ts: the selection, the entries and the terminals);
// the actions bound to a pane are in boundActions.ts.
import { useCallback, useMemo } from "react";

import type { ActionHost } from "../actions";
import type { WindowViewMenus } from "../contextmenu";
import type { BrowseHost } from "../desktop";
import type { WindowFileOps } from "../fileops/window";
import type { VisibleEntries } from "../files/visible";
import * as core from "../ipc/commands.gen";
import type { NavigationController } from "../navigation/controller";
import type { PaneView, Prefs, PrefsContextValue } from "../prefs";
import type { WindowRenames } from "../rename/window";
import type { WindowSearch } from "../search";
import type { BookmarkActions } from "../sidebar/actions";
import type { BackendStore } from "../listing/backend";
import type { TabStateStore } from "../state/tabState";
import type { AppState, PaneId, TabState } from "../state/types";
import type { TagMirror } from "../tags";
import type { terminalRunner } from "../terminal/runner";
import type { TerminalsStore } from "../terminal/store";
import type { windowTerminals } from "../terminal/window";
import type { WindowTransfers } from "../transfers/window";
import type { BarMenus } from "./barMenus";
import { useBoundActions } from "./boundActions";
import type { LocationEditing } from "./editing";
import { useWindowActions } from "./hostActions";
import { useEntryActions, useSelectionActions, useTerminalActions } from "./hostEntryActions";
import type { Live } from "./live";

export interface ActionHostInput {
  store: BackendStore;
  nav: NavigationController;
  tabs: TabStateStore;
  visible: VisibleEntries;
  search: WindowSearch;
  editing: LocationEditing;
  bookmarks: BookmarkActions;
  fileOps: WindowFileOps;
  renames: WindowRenames;
  transfers: WindowTransfers;
  tagMirror: TagMirror;
  terms: ReturnType<typeof windowTerminals>;
  terminalStore: TerminalsStore;
  runner: ReturnType<typeof terminalRunner>;
  setPrefs: PrefsContextValue["setPrefs"];
  setPaneView: (side: PaneId, patch: Partial<PaneView>) => void;
  activatePane: (side: PaneId) => void;
  closeTab: (side: PaneId, tabId: string) => void;
  moveTab: (from: PaneId, tabId: string, index: number | null) => void;
  reopenTab: (side: PaneId) => Promise<unknown>;
  jumpTo: (path: string) => void;
  openLibraryOf: (side: PaneId, tab: TabState) => void;
  openConnect: (side: PaneId) => void;
  undo: () => void;
  quit: () => void;
  focusActive: () => void;
  cycleFocus: (side: PaneId, direction: 1 | -1) => void;
  movePreview: () => void;
  displayLocation: (location: string) => string;
  workspaceRun: (action: string) => boolean;
  openPalette: () => void;
  setQuick: (quick: { side: PaneId; tabId: string; path: string }) => void;
  // Set while a key pressed inside a terminal switches tabs.
  tabSwitchFromTerminal: Live<boolean>;
  viewMenusRef: Live<WindowViewMenus | null>;
  barMenusRef: Live<BarMenus | null>;
  appRef: Live<AppState>;
  prefsRef: Live<Prefs>;
}

// The host of the actions and the actions bound to a pane's context.
export function useActionHost(input: ActionHostInput) {
  const { nav, barMenusRef } = input;
  // Where the entries a pane opens are shown: its tab, new tabs of the pane, or the other pane.
  const browseFor = useCallback(
    (side: PaneId, tabId: string): BrowseHost => ({
      canBrowse: (location) => core.canBrowse({ path: location }),
      navigate: (location) => void nav.navigate(side, tabId, location),
      openLocation: (location, how) => {
        if (how === "other-pane") barMenusRef.current?.openInOtherPane(side, location);
        else void nav.openNewTab(side, location, how === "tab");
      },
    }),
    [nav, barMenusRef],
  );
  const windowActions = useWindowActions(input);
  const selectionActions = useSelectionActions(input);
  const entryActions = useEntryActions(input, browseFor);
  const terminals = useTerminalActions(input);
  const actionHost = useMemo<ActionHost>(
    () => ({ ...windowActions, ...selectionActions, ...entryActions, terminals }),
    [windowActions, selectionActions, entryActions, terminals],
  );
  return { browseFor, actionHost, ...useBoundActions(actionHost, input) };
}
