// Drags on the tab strip: a tab dragged to another place in the strip or in from the other pane's strip
// (with the insertion marker), and files dragged onto a tab (the tab is selected while they hover).
import { useEffect, useState, type DragEvent } from "react";

import { reportError } from "../failures";
import * as core from "../ipc/commands.gen";
import {
  currentTabDrag,
  dropAt,
  insertionIndex,
  isTabDrag,
  markerAt,
  setTabDrag,
  TAB_DRAG_TYPE,
  type Marker,
  type TabDrag,
} from "./drag";
import type { TabFacts } from "./labels";
import type { TabStripProps } from "./TabStrip";

interface TabDragsInput {
  p: TabStripProps;
  activeId: string | undefined;
  tabRefs: { readonly current: Map<string, HTMLDivElement> };
  select: (id: string) => void;
  endWidening: () => void;
}

export function useTabDrags({ p, activeId, tabRefs, select, endWidening }: TabDragsInput) {
  const { side, pane } = p;
  const [marker, setMarker] = useState<Marker | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [dropOn, setDropOn] = useState<string | null>(null);

  // A files drag that ends anywhere removes the highlight.
  useEffect(() => {
    if (dropOn === null) return;
    const clear = () => setDropOn(null);
    window.addEventListener("dragend", clear, true);
    window.addEventListener("drop", clear, true);
    return () => {
      window.removeEventListener("dragend", clear, true);
      window.removeEventListener("drop", clear, true);
    };
  }, [dropOn]);

  // ---- dragging tabs -----------------------------------------------------------------------------
  const ownIndex = (drag: TabDrag | null) =>
    drag && drag.paneId === side ? pane.tabs.findIndex((t) => t.id === drag.tabId) : -1;

  const indexAt = (x: number) =>
    insertionIndex(
      pane.tabs.map((t) => {
        const r = tabRefs.current.get(t.id)?.getBoundingClientRect();
        return r ? r.left + r.width / 2 : Number.POSITIVE_INFINITY;
      }),
      x,
    );

  const onDragStart = (e: DragEvent<HTMLDivElement>, f: TabFacts) => {
    endWidening();
    setDragging(f.id);
    e.dataTransfer.setData(TAB_DRAG_TYPE, f.id);
    e.dataTransfer.effectAllowed = "copyMove";
    const drag: TabDrag = { paneId: side, tabId: f.id, path: f.location, title: f.title };
    setTabDrag(drag);
    p.onTabDrag?.(drag);
  };

  const onDragEnd = () => {
    setDragging(null);
    setMarker(null);
    if (currentTabDrag()) {
      setTabDrag(null);
      p.onTabDrag?.(null);
    }
  };

  const onListDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!isTabDrag(e.dataTransfer.types)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    const own = ownIndex(currentTabDrag());
    const next = markerAt(indexAt(e.clientX), pane.tabs.length, own < 0 ? null : own);
    setMarker((m) => (m?.index === next?.index && m?.side === next?.side ? m : next));
  };

  const onListDragLeave = (e: DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget as Node | null;
    if (!to || !e.currentTarget.contains(to)) setMarker(null);
  };

  const onListDrop = (e: DragEvent<HTMLDivElement>) => {
    if (!isTabDrag(e.dataTransfer.types)) return;
    e.preventDefault();
    setMarker(null);
    const drag = currentTabDrag();
    const tabId = drag?.tabId ?? e.dataTransfer.getData(TAB_DRAG_TYPE);
    if (!tabId) return;
    const here = pane.tabs.findIndex((t) => t.id === tabId);
    const drop = dropAt(indexAt(e.clientX), here < 0 ? null : here);
    if (drop.kind === "move-in") {
      p.onMoveIn(tabId, drop.index);
      setTabDrag(null);
      p.onTabDrag?.(null);
    } else if (drop.kind === "reorder") {
      core.reorderTab({ paneId: side, tabId, index: drop.index }).then(p.onPane, reportError);
    }
  };

  // ---- files dragged over a tab ------------------------------------------------------------------
  // The events go on to the window's drop handling, which sets the effect, shows the drop preview and
  // takes it away when the drag ends, and which leaves a drop the tab took alone.
  const onTabDragOver = (e: DragEvent<HTMLDivElement>, f: TabFacts) => {
    if (isTabDrag(e.dataTransfer.types) || !p.canDropFiles?.(f.location, e)) return;
    e.preventDefault();
    if (dropOn !== f.id) setDropOn(f.id);
    if (f.id !== activeId) select(f.id);
  };

  const onTabDrop = (e: DragEvent<HTMLDivElement>, f: TabFacts) => {
    if (isTabDrag(e.dataTransfer.types) || !p.onDropFiles) return;
    e.preventDefault();
    setDropOn(null);
    p.onDropFiles(f.location, e);
  };

  return {
    marker,
    dragging,
    dropOn,
    setDropOn,
    onDragStart,
    onDragEnd,
    onListDragOver,
    onListDragLeave,
    onListDrop,
    onTabDragOver,
    onTabDrop,
  };
}
