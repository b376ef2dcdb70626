// What the pane hands its file view to act with: the selection, opening entries and the selection, the
// parent folder, the typed filter, the sort and the list's columns.
import { useCallback, useRef } from "react";

import { desktopHost, openEntries, openEntry } from "../../desktop";
import type { ShownEntry } from "../../files/visible";
import { paneSort, type DetailColumn, type Prefs, type SortKey } from "../../prefs";
import { keyOf, type FileViewHandle, type OpenHow } from "../../views/FileView";
import type { ColumnId } from "../../views/geometry";
import type { Selection } from "../../state/selection";
import { setView, type ViewState } from "../../state/tabState";
import type { PaneProps } from "./props";

export function useViewHandlers(p: PaneProps, entries: ShownEntry[], view: ViewState) {
  const { side, tab } = p;
  const onSelect = useCallback((s: Selection) => p.tabs.update((st) => setView(st, tab.id, s)), [p.tabs, tab.id]);

  // The view's handlers act on the tab as it stands when they run: a listing streaming in gives the tab a
  // new record at every snapshot, which redraws the view only when its entries changed.
  const tabNow = useRef(tab);
  tabNow.current = tab;
  const viewRefNow = useRef(p.viewRef);
  viewRefNow.current = p.viewRef;
  const viewRef = useCallback((h: FileViewHandle | null) => viewRefNow.current(h), []);

  // Folders and archives open in the window, files with their default applications.
  const open = useCallback(
    (entry: ShownEntry, how: OpenHow) => {
      const t = tabNow.current;
      void openEntry(desktopHost, p.browse(side, t.id), side, t, entry, how);
    },
    [p.browse, side],
  );
  const openSelection = useCallback(
    (how: OpenHow) => {
      const chosen = new Set(view.selected);
      const picked = entries.filter((e) => chosen.has(keyOf(e)));
      const t = tabNow.current;
      void openEntries(desktopHost, p.browse(side, t.id), side, t, picked, how);
    },
    [entries, p.browse, side, view.selected],
  );
  const onParent = useCallback(() => void p.nav.goUp(side, tabNow.current), [p.nav, side]);
  const onFilter = useCallback((text: string) => p.visible.setFilter(tabNow.current, text), [p.visible]);

  const setSort = useCallback(
    (key: SortKey) =>
      p.setPrefs((pr: Prefs) => {
        const s = paneSort(pr, side);
        const next = s.sortKey === key ? { ...s, sortDesc: !s.sortDesc } : { ...s, sortKey: key, sortDesc: false };
        return { paneSorts: { ...pr.paneSorts, [side]: next } };
      }),
    [p.setPrefs, side],
  );
  const setColumns = useCallback((order: ColumnId[]) => p.setPrefs({ columns: order as DetailColumn[] }), [p.setPrefs]);
  const setWidth = useCallback(
    (column: ColumnId, width: number | null) =>
      p.setPrefs((pr: Prefs) => {
        const held = { ...(pr.columnWidths?.[side] ?? {}) };
        if (width === null) delete held[column];
        else held[column] = width;
        return { columnWidths: { ...pr.columnWidths, [side]: held } };
      }),
    [p.setPrefs, side],
  );

  return { onSelect, viewRef, open, openSelection, onParent, onFilter, setSort, setColumns, setWidth };
}
