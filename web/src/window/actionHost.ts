// The window's side of the actions: the host the action catalogue calls (built from the window's flows,
// dialogs and stores), the context of a pane the actions are bound to, and what the keys, menus, bars
// and preview hosts run through it.
import { useCallback, useMemo } from "react";

import {
  bindActions,
  runAction,
  sameTypeOf,
  typeActionButtons,
  type ActionContext,
  type ActionHost,
  type BoundActions,
} from "../actions";
import { openClean, openCompare, openDuplicates, openJump } from "../analysis";
import { showCompress, showProperties } from "../archives";
import type { WindowViewMenus } from "../contextmenu";
import { desktopHost, openEntry, type BrowseHost } from "../desktop";
import { reportError } from "../failures";
import type { WindowFileOps } from "../fileops/window";
import type { ShownEntry, VisibleEntries } from "../files/visible";
import { toggleMainMenu } from "../frame/anchors";
import { patternMatcher } from "../format/format";
import * as core from "../ipc/commands.gen";
import { prompt } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import { paneView, type PaneView, type Prefs, type PrefsContextValue } from "../prefs";
import type { PreviewEntry } from "../preview/kinds";
import { showBatchRename } from "../rename";
import type { WindowRenames } from "../rename/window";
import type { WindowSearch } from "../search";
import { showSettings } from "../settings";
import { windowNotice } from "../sidebar";
import type { BookmarkActions } from "../sidebar/actions";
import type { BackendStore } from "../state/backend";
import { readOutcome } from "../state/outcome";
import { paneKey, shownTab } from "../state/merge";
import { setView, type TabStateStore } from "../state/tabState";
import type { AppState, PaneId, TabState } from "../state/types";
import { showTags, type TagMirror } from "../tags";
import { otherPlacement } from "../terminal/places";
import type { terminalRunner } from "../terminal/runner";
import type { TerminalsStore } from "../terminal/store";
import type { windowTerminals } from "../terminal/window";
import { DEFAULT_SCALE, scaleDown, scaleUp } from "../theme/scale";
import { isDrivesOverview } from "../transfers/actions";
import type { WindowTransfers } from "../transfers/window";
import { UNDO_NOTICE_MS } from "../fileops";
import { showUpdates } from "../updates";
import type { BarMenus } from "./barMenus";
import type { LocationEditing } from "./editing";
import { homeOf } from "./home";
import { zoomBy } from "./layout";
import type { Live } from "./live";

// The properties dialog for entries of a tab (none: its folder); a changed permission refreshes the tabs.
export function openProperties(
  store: BackendStore,
  paneId: PaneId,
  tabId: string,
  names: string[],
  place: (location: string) => string,
  closed: () => void,
): void {
  showProperties({
    paneId,
    tabId,
    names,
    error: reportError,
    changed: () => void core.refreshAll().then((u) => store.applySnapshot(u as never), reportError),
    place,
    closed,
  });
}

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
  const {
    store,
    nav,
    tabs,
    visible,
    search,
    editing,
    bookmarks,
    fileOps,
    renames,
    transfers,
    tagMirror,
    terms,
    terminalStore,
    runner,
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
    displayLocation,
    workspaceRun,
    openPalette,
    setQuick,
    tabSwitchFromTerminal,
    viewMenusRef,
    barMenusRef,
    appRef,
    prefsRef,
  } = input;
  const tabOf = useCallback((side: PaneId): TabState | undefined => shownTab(appRef.current[paneKey(side)]), [appRef]);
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
  const actionHost = useMemo<ActionHost>(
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
      compress: (c) =>
        showCompress({
          paneId: c.paneId,
          tabId: c.tab.id,
          entries: c.files.map((f) => ({ name: f.name, is_dir: f.is_dir, is_symlink: f.is_symlink, key: f.reference ?? f.name })),
          done: (o, tabId) => renames.flow.applyOutcome(readOutcome(o), tabId, c.tab.current_path),
        }),
      selectPattern: (side) =>
        void prompt({
          title: "Select Items Matching",
          label: "Pattern, e.g. *.jpg or IMG_????.png",
          initial: "*",
          confirmLabel: "Select",
        }).then((pattern) => {
          const tab = tabOf(side);
          if (pattern === null || !tab) return;
          const matches = patternMatcher(pattern);
          const chosen = visible
            .visible(tab)
            .filter((e) => matches(e.name))
            .map((e) => e.reference ?? e.name);
          tabs.update((st) => setView(st, tab.id, { selected: chosen, cursor: chosen[0] ?? tabs.view(tab.id).cursor }));
        }),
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
      toggleQuickFilters: (tab) => void visible.toggleQuickFilters(tab),
      select: (side, change) => {
        const tab = tabOf(side);
        if (!tab) return;
        const shown = visible.visible(tab).map((e) => e.reference ?? e.name);
        const next = change(shown, tabs.view(tab.id));
        tabs.update((s) => setView(s, tab.id, { selected: [...next.selected], cursor: next.cursor }));
      },
      selectSameType: (side, origin) => {
        const tab = tabOf(side);
        if (!tab) return;
        const chosen = sameTypeOf(origin, visible.visible(tab)).map((e) => e.reference ?? e.name);
        tabs.update((s) => setView(s, tab.id, { selected: chosen, cursor: tabs.view(tab.id).cursor ?? chosen[0] ?? null }));
      },
      makeLinks: (side, tab, names) =>
        void core
          .makeLinks({ paneId: side, tabId: tab.id, fileNames: [...names] })
          .then((outcome) => renames.flow.applyOutcome(outcome, null, null), reportError),
      openCursor: (c) => {
        if (c.cursor) void openEntry(desktopHost, browseFor(c.paneId, c.tab.id), c.paneId, c.tab, c.cursor, "default");
      },
      dismiss: (side, tab) => {
        if (visible.quickFiltersOpen(tab)) {
          visible.clearQuickFilters(tab.id);
          return true;
        }
        if (tabs.view(tab.id).selected.length > 0) {
          tabs.update((s) => setView(s, tab.id, { selected: [], cursor: tabs.view(tab.id).cursor }));
          return true;
        }
        if (appRef.current.clipboard) {
          transfers.clearMark(side);
          return true;
        }
        return false;
      },
      batchRename: (c) =>
        showBatchRename({
          paneId: c.paneId,
          tabId: c.tab.id,
          files: c.files,
          closed: focusActive,
          done: (outcome, renamed) => {
            renames.flow.applyOutcome(outcome, c.tab.id, c.tab.current_path);
            windowNotice({
              id: `undo-${Date.now()}`,
              message: `Renamed ${renamed === 1 ? "1 item" : `${renamed} items`}`,
              ms: UNDO_NOTICE_MS,
              undo,
            });
          },
        }),
      tags: (c) =>
        showTags({
          paneId: c.paneId,
          tabId: c.tab.id,
          items: c.files.map((f) => ({ key: f.reference ?? f.name, name: f.name, tags: f.tags ?? [] })),
          closed: focusActive,
          done: (answer) => {
            tagMirror.merge(answer);
            void core.refreshAll().then((u) => store.applySnapshot(u as never), reportError);
          },
        }),
      properties: (c) =>
        openProperties(
          store,
          c.paneId,
          c.tab.id,
          c.files.map((f) => f.reference ?? f.name),
          displayLocation,
          focusActive,
        ),
      workspace: workspaceRun,
      quickView: (c) => {
        if (c.cursor) setQuick({ side: c.paneId, tabId: c.tab.id, path: c.cursor.path });
      },
      restore: (c) => viewMenusRef.current?.restore(c.paneId, c.tab, c.files),
      extract: (c, mode) => viewMenusRef.current?.extract(c.paneId, c.tab, c.files, mode),
      openTerminal: (side, tab, fileName) => void core.openTerminal({ paneId: side, tabId: tab.id, fileName }).catch(reportError),
      terminals: {
        count: (tabId) => terminalStore.tab(tabId).terminals.length,
        shown: (tabId) => terminalStore.tab(tabId).shown,
        togglePanel: (tab) => terms.toggleTerminal(tab),
        toggleInfo: (tab) => terms.showInfo(tab),
        togglePreview: (tab) => terminalStore.show(tab.id, "preview", true),
        add: (tab) => void terms.newTerminal(tab),
        cycle: (tab, direction) => terminalStore.cycle(tab.id, direction, true),
        closeActive: (tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          if (active) void terms.closeTerminal(tab.id, active);
        },
        find: (tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          if (active) terminalStore.requestFind(active);
        },
        changeFolder: (tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          if (active) void terms.changeFolder(tab, active);
        },
        showFolder: (side, tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          const folder = active ? terminalStore.view(active)?.folder : null;
          if (folder && folder !== tab.current_path) void nav.navigate(side, tab.id, folder);
        },
        togglePlacement: () =>
          terms.togglePlacement(shownTab(appRef.current[paneKey(appRef.current.active_pane ?? "left")]), () =>
            setPrefs((p: Prefs) => ({ terminalPlacement: otherPlacement(p.terminalPlacement) })),
          ),
        run: (tab, folder, command) => void runner.run(tab, folder, command),
      },
    }),
    [
      nav,
      browseFor,
      editing,
      bookmarks,
      fileOps,
      renames,
      transfers,
      setPrefs,
      setPaneView,
      activatePane,
      closeTab,
      moveTab,
      reopenTab,
      undo,
      quit,
      cycleFocus,
      store,
      visible,
      tabs,
      focusActive,
      displayLocation,
      tagMirror,
      jumpTo,
      openConnect,
      workspaceRun,
      search,
      terms,
      terminalStore,
      runner,
      openLibraryOf,
      movePreview,
      openPalette,
      setQuick,
      tabOf,
      tabSwitchFromTerminal,
      viewMenusRef,
      appRef,
      prefsRef,
    ],
  );

  // The context of the file actions for a pane: its shown tab with the selection (or a menu's targets).
  const actionContext = useCallback(
    (side: PaneId, target: ShownEntry | null = null, files?: readonly ShownEntry[]): ActionContext | null => {
      const t = transfers.context(side, target);
      if (!t) return null;
      const cursorKey = tabs.view(t.tab.id).cursor;
      const cursor =
        cursorKey === null ? null : (visible.visible(t.tab).find((e) => (e.reference ?? e.name) === cursorKey) ?? null);
      return {
        paneId: side,
        tab: t.tab,
        files: files ?? t.selected,
        target: t.target,
        cursor,
        targetCapabilities: t.targetCapabilities ?? null,
        inTrash: t.inTrash,
        deviceOverview: isDrivesOverview(t.tab),
        trashName: t.trashName,
        clipboardPaths: appRef.current.clipboard?.paths ?? [],
        split: t.split,
        destination: t.destination,
        destinationInTrash: t.destinationInTrash,
        host: actionHost,
      };
    },
    [transfers, tabs, visible, actionHost, appRef],
  );
  const bindFor = useCallback(
    (side: PaneId, target: ShownEntry | null = null, files?: readonly ShownEntry[]): BoundActions => {
      const c = actionContext(side, target, files);
      return c ? bindActions(c) : new Map();
    },
    [actionContext],
  );

  // Runs an action of the catalogue by id for a pane; false when it was not handled.
  const run = useCallback((action: string, side: PaneId): boolean => runAction(bindFor(side), action), [bindFor]);
  // The type actions of an entry of a pane, as the preview hosts show them.
  const typeActionsOf = useCallback(
    (side: PaneId, entry: PreviewEntry | null | undefined) => {
      const c = entry ? actionContext(side, null, [entry as unknown as ShownEntry]) : null;
      return c ? typeActionButtons(c) : [];
    },
    [actionContext],
  );
  const paneActions = useMemo(
    () => ({
      left: (entry: PreviewEntry) => typeActionsOf("left", entry),
      right: (entry: PreviewEntry) => typeActionsOf("right", entry),
    }),
    [typeActionsOf],
  );
  // The command bar's view of a pane: its context with the actions bound to the selection and to
  // the folder itself.
  const barOf = useCallback(
    (side: PaneId) => {
      const c = actionContext(side);
      return c ? { context: c, selection: bindActions(c), folder: bindActions({ ...c, files: [] }) } : null;
    },
    [actionContext],
  );
  return { browseFor, actionHost, bindFor, run, typeActionsOf, paneActions, barOf };
}
