// The parts of the actions' host that act on a pane's entries and terminals: the selection (by pattern,
// by type, cleared), the dialogs opened on the chosen entries (compress, batch rename, tags,
// properties, the quick view), links, restoring and extracting, and the tab's terminals.
import { useCallback, useMemo } from "react";

import { sameTypeOf, type ActionHost } from "../actions";
import { showCompress, showProperties } from "../archives";
import { desktopHost, openEntry, type BrowseHost } from "../desktop";
import { reportError } from "../failures";
import { UNDO_NOTICE_MS } from "../fileops";
import { patternMatcher } from "../format/format";
import * as core from "../ipc/commands.gen";
import { prompt } from "../menus/store";
import type { Prefs } from "../prefs";
import { showBatchRename } from "../rename";
import { windowNotice } from "../sidebar";
import type { BackendStore } from "../listing/backend";
import { paneKey, shownTab } from "../state/merge";
import { readOutcome } from "../state/outcome";
import { setView } from "../state/tabState";
import type { PaneId, TabState } from "../state/types";
import { showTags, storeTags } from "../tags";
import { otherPlacement } from "../terminal/places";
import type { ActionHostInput } from "./actionHost";
import type { EntryKey, SelectionKey } from "./hostActions";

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

export function useSelectionActions(input: ActionHostInput): Pick<ActionHost, SelectionKey> {
  const { tabs, appRef } = input.base;
  const { visible } = input.panes;
  const { transfers } = input.flows;
  const tabOf = useCallback((side: PaneId): TabState | undefined => shownTab(appRef.current[paneKey(side)]), [appRef]);
  return useMemo<Pick<ActionHost, SelectionKey>>(
    () => ({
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
    }),
    [tabs, visible, transfers, tabOf, appRef],
  );
}

export function useEntryActions(
  input: ActionHostInput,
  // Where the entries a pane opens are shown.
  browseFor: (side: PaneId, tabId: string) => BrowseHost,
): Pick<ActionHost, EntryKey> {
  const { store } = input.base;
  const { tagMirror, focusActive } = input.panes;
  const { renames, undo, displayLocation, setQuick } = input.flows;
  const { viewMenusRef } = input;
  return useMemo<Pick<ActionHost, EntryKey>>(
    () => ({
      compress: (c) =>
        showCompress({
          paneId: c.paneId,
          tabId: c.tab.id,
          entries: c.files.map((f) => ({ name: f.name, is_dir: f.is_dir, is_symlink: f.is_symlink, key: f.reference ?? f.name })),
          done: (o, tabId) => renames.flow.applyOutcome(readOutcome(o), tabId, c.tab.current_path),
        }),
      makeLinks: (side, tab, names) =>
        void core
          .makeLinks({ paneId: side, tabId: tab.id, fileNames: [...names] })
          .then((outcome) => renames.flow.applyOutcome(outcome, null, null), reportError),
      openCursor: (c) => {
        if (c.cursor) void openEntry(desktopHost, browseFor(c.paneId, c.tab.id), c.paneId, c.tab, c.cursor, "default");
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
      tags: (c) => {
        const target = {
          paneId: c.paneId,
          tabId: c.tab.id,
          items: c.files.map((f) => ({ key: f.reference ?? f.name, name: f.name, tags: f.tags ?? [] })),
        };
        showTags({
          items: target.items,
          closed: focusActive,
          submit: (full, kept) =>
            void storeTags(target, full, kept, {
              merge: (answer) => tagMirror.merge(answer),
              refresh: () => core.refreshAll().then((u) => store.applySnapshot(u as never)),
              report: reportError,
            }),
        });
      },
      properties: (c) =>
        openProperties(
          store,
          c.paneId,
          c.tab.id,
          c.files.map((f) => f.reference ?? f.name),
          displayLocation,
          focusActive,
        ),
      quickView: (c) => {
        if (c.cursor) setQuick({ side: c.paneId, tabId: c.tab.id, path: c.cursor.path });
      },
      restore: (c) => viewMenusRef.current?.restore(c.paneId, c.tab, c.files),
      extract: (c, mode) => viewMenusRef.current?.extract(c.paneId, c.tab, c.files, mode),
      openTerminal: (side, tab, fileName) => void core.openTerminal({ paneId: side, tabId: tab.id, fileName }).catch(reportError),
    }),
    [store, renames, tagMirror, undo, focusActive, displayLocation, setQuick, viewMenusRef, browseFor],
  );
}

export function useTerminalActions(input: ActionHostInput): ActionHost["terminals"] {
  const { nav, setPrefs, appRef } = input.base;
  const { terms, terminalStore, runner } = input.terminals;
  return useMemo<ActionHost["terminals"]>(
    () => ({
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
    }),
    [nav, terms, terminalStore, runner, setPrefs, appRef],
  );
}
