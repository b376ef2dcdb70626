// What a pane measures for its bars: the free space of its folder's volume and its own width.
import { useEffect, useState } from "react";

import * as core from "../../ipc/commands.gen";
import type { PaneId, TabState } from "../../state/types";

export interface FreeSpace {
  key: string;
  total: number;
  free: number;
}

// Asked while the pane is active or split view shows it; null while unknown or for another folder.
export function useFreeSpace(side: PaneId, tab: TabState, active: boolean, split: boolean): FreeSpace | null {
  const [free, setFree] = useState<FreeSpace | null>(null);
  // Asked again when the listing's size changes, once it is complete (not at every batch while it streams).
  const freeKey = `${tab.id}\u0000${tab.current_path}\u0000${tab.loading ? "" : tab.files.length}`;
  useEffect(() => {
    if (!active && !split) return;
    let live = true;
    core.diskUsage({ paneId: side, tabId: tab.id }).then(
      (u) => live && setFree(u ? { key: tab.id + tab.current_path, total: u.total, free: u.free } : null),
      () => live && setFree(null),
    );
    return () => {
      live = false;
    };
  }, [freeKey, active, split, side, tab.id, tab.current_path]);
  return free && free.key === tab.id + tab.current_path ? free : null;
}

// The pane's width, which decides the command bar's buttons; null until measured.
export function usePaneWidth(section: React.RefObject<HTMLElement | null>): number | null {
  const [paneWidth, setPaneWidth] = useState<number | null>(null);
  useEffect(() => {
    const el = section.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setPaneWidth(el.getBoundingClientRect().width));
    observer.observe(el);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return paneWidth;
}
