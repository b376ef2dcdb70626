// The tab strip of a pane: its tabs with titles, server state and terminal counts, scroll buttons when
// they do not fit, widening of a cut title, selecting, closing, reordering and moving tabs by dragging,
// files dragged onto a tab, and reconnecting a tab whose server was lost. See index.ts for the props.
import {
  memo,
  useCallback,
  useMemo,
  useRef,
  useSyncExternalStore,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
} from "react";

import type { NavigationController } from "../navigation/controller";
import type { Retry } from "../servers/connections";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import type { PaneAnswer, PaneId, PaneState, TabState } from "../state/types";
import { currentTabDrag, subscribeTabDrag, type TabDrag } from "./drag";
import { reconnects, tabFacts, type TabFacts, type TabServer } from "./labels";
import { keyTarget } from "./strip";
import { NewTabButton, ScrollButton } from "./StripButtons";
import { drawTab, type StripTabHost } from "./StripTab";
import { useStripScroll } from "./useStripScroll";
import { useTabDrags } from "./useTabDrags";
import "./tabs.css";

export interface TabStripProps {
  side: PaneId;
  pane: PaneState;
  // Selecting, reconnecting and new tabs go through the navigation controller.
  nav: NavigationController;
  // The window's server entries (servers/connections `serverEntries`) and the controller's retries.
  servers: readonly TabServer[];
  retries: ReadonlyMap<string, Retry>;
  // The local home folder's location: a tab showing it is titled "Home".
  homePath?: string | null;
  trash?: { path: string; name: string } | null;
  // The number of terminals of a tab.
  terminals?: (tabId: string) => number;
  // A drag of files runs somewhere in the window: tooltips stay closed.
  filesDragging?: boolean;
  // Closing a tab (the window's closeTab: confirmation, split view, focus).
  onClose(tabId: string): void;
  // Moving a tab of the other pane into this one at an index (the window's moveTab: split view on).
  onMoveIn(tabId: string, index: number): void;
  // The answer of `reorder_tab` (and of nothing else) replaces the pane.
  onPane(pane: PaneAnswer): void;
  // The tab menu.
  onContextMenu?(e: MouseEvent<HTMLElement>, tab: TabState): void;
  // Files dragged over a tab: whether its location takes them (the callback may set the drop effect),
  // and the drop. Tabs carry `data-drop-path` for window-wide drop handling as well.
  canDropFiles?(location: string, e: DragEvent<HTMLElement>): boolean;
  onDropFiles?(location: string, e: DragEvent<HTMLElement>): void;
  // The tab being dragged, or null when the drag ends.
  onTabDrag?(drag: TabDrag | null): void;
}

function TabStripImpl(p: TabStripProps) {
  const { side, pane, nav } = p;
  const { prefs, keymaps } = usePrefs();
  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const scrollable = prefs.tabDisplay === "scrollable";
  const nameLabel = prefs.serverTabLabel === "name";
  const newTabTip = shortcutLabel(bindings, "newTab").split(" / ")[0];

  const tabDrag = useSyncExternalStore(subscribeTabDrag, currentTabDrag, currentTabDrag);
  const hovered = useRef<string | null>(null);
  const keyboardFocus = useRef<string | null>(null);
  const pointerDown = useRef(false);

  const facts = useMemo(
    () =>
      pane.tabs.map((t) =>
        tabFacts(t, { homePath: p.homePath, trash: p.trash, servers: p.servers, retries: p.retries, terminals: p.terminals }),
      ),
    [pane.tabs, p.homePath, p.trash, p.servers, p.retries, p.terminals],
  );
  const activeId = pane.tabs.some((t) => t.id === pane.active_tab_id) ? pane.active_tab_id : pane.tabs[0]?.id;
  const tabKey = pane.tabs.map((t) => t.id).join("\n");

  const { listRef, tabRefs, scroll, measure, scrollBy, expanded, setExpanded, widen, widenTimer, endWidening } = useStripScroll(
    activeId,
    tabKey,
    scrollable,
    nameLabel,
  );

  // ---- actions -----------------------------------------------------------------------------------
  const select = useCallback((id: string) => void nav.selectTab(side, id), [nav, side]);
  const reconnect = useCallback((id: string) => void nav.retryTab(side, id), [nav, side]);
  const openNew = useCallback(() => {
    const shown = pane.tabs.find((t) => t.id === activeId);
    if (shown) void nav.openNewTab(side, shown.current_path);
  }, [nav, side, pane.tabs, activeId]);

  const focusTab = (id: string) => {
    keyboardFocus.current = id;
    tabRefs.current.get(id)?.focus();
  };

  const onTabKeyDown = (e: KeyboardEvent<HTMLDivElement>, index: number, f: TabFacts) => {
    const target = keyTarget(e.key, index, pane.tabs.length, e);
    if (target !== null) {
      e.preventDefault();
      const id = pane.tabs[target].id;
      select(id);
      focusTab(id);
      return;
    }
    if (e.key === "Escape") {
      endWidening();
      return;
    }
    if ((e.key === "Enter" || e.key === " ") && !e.ctrlKey && !e.metaKey && !e.altKey) {
      e.preventDefault();
      if (reconnects(f)) reconnect(f.id);
      else select(f.id);
    }
  };

  const drags = useTabDrags({ p, activeId, tabRefs, select, endWidening });
  const { marker, dragging, dropOn, setDropOn } = drags;

  // ---- drawing -----------------------------------------------------------------------------------
  const tipsOff = tabDrag !== null || dragging !== null || !!p.filesDragging || dropOn !== null;
  const host: StripTabHost = {
    side,
    activeId,
    expanded,
    dropOn,
    dragging,
    marker,
    tipsOff,
    nameLabel,
    tabRefs,
    pointerDown,
    keyboardFocus,
    hovered,
    widenTimer,
    select,
    reconnect,
    close: p.onClose,
    contextMenu: p.onContextMenu,
    keyDown: onTabKeyDown,
    widen,
    endWidening,
    setExpanded,
    setDropOn,
    dragStart: drags.onDragStart,
    dragEnd: drags.onDragEnd,
    dragOver: drags.onTabDragOver,
    drop: drags.onTabDrop,
  };

  return (
    <div className={`tabstrip tab-strip${scrollable ? "" : " tabstrip--compact"}`} data-testid="tab-strip" data-pane={side}>
      {scroll.over && <ScrollButton way="left" disabled={scroll.start} scrollBy={scrollBy} />}
      <div
        ref={listRef}
        className="tabstrip__list"
        role="tablist"
        id={`${side}-tabs`}
        aria-label={`${side} pane tabs`}
        data-testid="tab-list"
        onScroll={() => {
          endWidening();
          measure();
        }}
        onDoubleClick={(e) => {
          if (e.target === e.currentTarget) openNew();
        }}
        onDragOver={drags.onListDragOver}
        onDragLeave={drags.onListDragLeave}
        onDrop={drags.onListDrop}
      >
        {pane.tabs.map((t, i) => drawTab(host, t, facts[i], i))}
      </div>
      {scroll.over && <ScrollButton way="right" disabled={scroll.end} scrollBy={scrollBy} />}
      <NewTabButton shortcut={newTabTip} openNew={openNew} />
    </div>
  );
}

export const TabStrip = memo(TabStripImpl);
