// The tab strip of a pane: its tabs with titles, server state and terminal counts, scroll buttons when
// they do not fit, widening of a cut title, selecting, closing, reordering and moving tabs by dragging,
// files dragged onto a tab, and reconnecting a tab whose server was lost. See index.ts for the props.
import { ActionIcon, Loader, Tooltip } from "@mantine/core";
import { IconChevronLeft, IconChevronRight, IconFolder, IconPlus, IconTerminal2, IconX } from "@tabler/icons-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
} from "react";

import { reportError } from "../failures";
import * as core from "../ipc/commands.gen";
import type { NavigationController, Retry } from "../navigation/controller";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import type { PaneId, PaneState, TabState } from "../state/types";
import {
  currentTabDrag,
  dropAt,
  insertionIndex,
  isTabDrag,
  markerAt,
  setTabDrag,
  subscribeTabDrag,
  TAB_DRAG_TYPE,
  type Marker,
  type TabDrag,
} from "./drag";
import { reconnects, tabFacts, tabLabel, tileStatus, tooltipLines, type TabFacts, type TabServer } from "./labels";
import { ServerTile } from "./ServerTile";
import { atEnd, atStart, keyTarget, overflows, scrollStep, scrollToShow, widening, type Widening } from "./strip";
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
  onPane(pane: PaneState): void;
  // The tab menu.
  onContextMenu?(e: MouseEvent<HTMLElement>, tab: TabState): void;
  // Files dragged over a tab: whether its location takes them (the callback may set the drop effect),
  // and the drop. Tabs carry `data-drop-path` for window-wide drop handling as well.
  canDropFiles?(location: string, e: DragEvent<HTMLElement>): boolean;
  onDropFiles?(location: string, e: DragEvent<HTMLElement>): void;
  // The tab being dragged, or null when the drag ends.
  onTabDrag?(drag: TabDrag | null): void;
}

const WIDEN_DELAY_MS = 150;

function TabStripImpl(p: TabStripProps) {
  const { side, pane, nav } = p;
  const { prefs, keymaps } = usePrefs();
  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const scrollable = prefs.tabDisplay === "scrollable";
  const nameLabel = prefs.serverTabLabel === "name";
  const newTabTip = shortcutLabel(bindings, "newTab").split(" / ")[0];

  const listRef = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLDivElement>());
  const [scroll, setScroll] = useState({ over: false, start: true, end: true });
  const [marker, setMarker] = useState<Marker | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [dropOn, setDropOn] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<({ id: string; width: number } & Widening) | null>(null);
  const tabDrag = useSyncExternalStore(subscribeTabDrag, currentTabDrag, currentTabDrag);
  const hovered = useRef<string | null>(null);
  const keyboardFocus = useRef<string | null>(null);
  const pointerDown = useRef(false);
  const widenTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const facts = useMemo(
    () =>
      pane.tabs.map((t) =>
        tabFacts(t, { homePath: p.homePath, trash: p.trash, servers: p.servers, retries: p.retries, terminals: p.terminals }),
      ),
    [pane.tabs, p.homePath, p.trash, p.servers, p.retries, p.terminals],
  );
  const activeId = pane.tabs.some((t) => t.id === pane.active_tab_id) ? pane.active_tab_id : pane.tabs[0]?.id;
  const tabKey = pane.tabs.map((t) => t.id).join("\n");

  // ---- scrolling ---------------------------------------------------------------------------------
  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const over = scrollable && overflows(list.scrollWidth, list.clientWidth);
    const next = { over, start: atStart(list.scrollLeft), end: atEnd(list.scrollLeft, list.scrollWidth, list.clientWidth) };
    setScroll((s) => (s.over === next.over && s.start === next.start && s.end === next.end ? s : next));
  }, [scrollable]);

  const showActive = useCallback(() => {
    const list = listRef.current;
    const el = activeId ? tabRefs.current.get(activeId) : undefined;
    if (!list || !el) return;
    const lr = list.getBoundingClientRect();
    const tr = el.getBoundingClientRect();
    const left = tr.left - lr.left + list.scrollLeft;
    const to = scrollToShow(list.scrollLeft, list.clientWidth, left, tr.width);
    if (to !== list.scrollLeft) list.scrollLeft = to;
  }, [activeId]);

  const endWidening = useCallback(() => {
    if (widenTimer.current) clearTimeout(widenTimer.current);
    widenTimer.current = null;
    setExpanded(null);
  }, []);

  useLayoutEffect(() => {
    showActive();
    measure();
  }, [activeId, tabKey, scrollable, showActive, measure]);

  useEffect(() => endWidening(), [scrollable, nameLabel, endWidening]);

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      endWidening();
      showActive();
      measure();
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [showActive, measure, endWidening]);

  useEffect(
    () => () => {
      if (widenTimer.current) clearTimeout(widenTimer.current);
    },
    [],
  );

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

  const scrollBy = (direction: 1 | -1) => {
    const list = listRef.current;
    if (list) list.scrollBy({ left: direction * scrollStep(list.clientWidth), behavior: "smooth" });
  };

  // ---- widening ----------------------------------------------------------------------------------
  const widen = useCallback((id: string) => {
    const el = tabRefs.current.get(id);
    const list = listRef.current;
    const title = el?.querySelector<HTMLElement>(".tab__title");
    if (!el || !list || !title || currentTabDrag() || el.classList.contains("tab--expanded")) return;
    const tr = el.getBoundingClientRect();
    const lr = list.getBoundingClientRect();
    const w = widening(
      title.scrollWidth,
      title.clientWidth,
      { left: tr.left, width: tr.width },
      { left: lr.left, width: list.clientWidth },
    );
    setExpanded(w ? { id, width: tr.width, ...w } : null);
  }, []);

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
  const onTabDragOver = (e: DragEvent<HTMLDivElement>, f: TabFacts) => {
    if (isTabDrag(e.dataTransfer.types) || !p.canDropFiles?.(f.location, e)) return;
    e.preventDefault();
    e.stopPropagation();
    if (dropOn !== f.id) setDropOn(f.id);
    if (f.id !== activeId) select(f.id);
  };

  const onTabDrop = (e: DragEvent<HTMLDivElement>, f: TabFacts) => {
    if (isTabDrag(e.dataTransfer.types) || !p.onDropFiles) return;
    e.preventDefault();
    e.stopPropagation();
    setDropOn(null);
    p.onDropFiles(f.location, e);
  };

  // ---- drawing -----------------------------------------------------------------------------------
  const tipsOff = tabDrag !== null || dragging !== null || !!p.filesDragging || dropOn !== null;

  const drawTab = (t: TabState, f: TabFacts, index: number) => {
    const active = t.id === activeId;
    const widened = expanded?.id === t.id ? expanded : null;
    const classes = ["tab"];
    if (active) classes.push("tab--active");
    if (widened) classes.push("tab--expanded");
    if (dropOn === t.id) classes.push("tab--drop");
    if (dragging === t.id) classes.push("tab--dragging");
    if (f.remote) classes.push("tab--remote");
    if (f.lost) classes.push("tab--lost");
    if (f.connecting) classes.push("tab--connecting");
    const style: CSSProperties = {};
    if (f.server) (style as Record<string, string>)["--tab-tint"] = `var(--mantine-color-${f.server.color}-filled)`;
    if (widened) {
      const width = widened.width + widened.extra;
      Object.assign(style, {
        width,
        minWidth: width,
        maxWidth: width,
        marginRight: -widened.extra,
        transform: `translateX(${-widened.shift}px)`,
      });
    }
    const lines = tooltipLines(f);
    return (
      <Tooltip
        key={t.id}
        label={
          <div className="tab__tooltip">
            {lines.map((line, i) => (
              <div key={i} className={i === 0 ? "tab__tooltip-title" : undefined}>
                {line}
              </div>
            ))}
          </div>
        }
        position="bottom-start"
        openDelay={500}
        closeDelay={150}
        events={{ hover: true, focus: true, touch: false }}
        disabled={tipsOff}
        multiline
        maw={420}
      >
        <div
          ref={(el) => {
            if (el) tabRefs.current.set(t.id, el);
            else tabRefs.current.delete(t.id);
          }}
          id={t.id}
          role="tab"
          aria-selected={active}
          aria-controls={`${side}-panel`}
          aria-label={tabLabel(f)}
          aria-busy={f.connecting || undefined}
          tabIndex={active ? 0 : -1}
          className={classes.join(" ")}
          style={style}
          draggable
          data-testid="tab"
          data-tab-id={t.id}
          data-path={t.current_path}
          data-drop-path={t.current_path}
          data-active={active}
          onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
            pointerDown.current = true;
            if (e.button === 0) select(t.id);
          }}
          onPointerUp={() => {
            pointerDown.current = false;
          }}
          onClick={() => {
            if (reconnects(f)) reconnect(t.id);
          }}
          onAuxClick={(e) => {
            if (e.button === 1) {
              e.preventDefault();
              p.onClose(t.id);
            }
          }}
          onMouseDown={(e) => {
            // No autoscroll on the middle button.
            if (e.button === 1) e.preventDefault();
          }}
          onContextMenu={(e) => {
            if (!p.onContextMenu) return;
            e.preventDefault();
            p.onContextMenu(e, t);
          }}
          onKeyDown={(e) => onTabKeyDown(e, index, f)}
          onFocus={() => {
            const byKeyboard = !pointerDown.current;
            pointerDown.current = false;
            if (!byKeyboard) return;
            keyboardFocus.current = t.id;
            if (!active) select(t.id);
            widen(t.id);
          }}
          onBlur={() => {
            if (keyboardFocus.current === t.id) keyboardFocus.current = null;
            if (hovered.current !== t.id && expanded?.id === t.id) endWidening();
          }}
          onPointerEnter={(e) => {
            hovered.current = t.id;
            if (e.pointerType !== "mouse" || (e.target as Element).closest(".tab__close")) return;
            if (widenTimer.current) clearTimeout(widenTimer.current);
            widenTimer.current = setTimeout(() => widen(t.id), WIDEN_DELAY_MS);
          }}
          onPointerLeave={() => {
            if (hovered.current === t.id) hovered.current = null;
            if (widenTimer.current) clearTimeout(widenTimer.current);
            widenTimer.current = null;
            if (keyboardFocus.current !== t.id && expanded?.id === t.id) setExpanded(null);
          }}
          onDragStart={(e) => onDragStart(e, f)}
          onDragEnd={onDragEnd}
          onDragOver={(e) => onTabDragOver(e, f)}
          onDragLeave={(e) => {
            const to = e.relatedTarget as Node | null;
            if ((!to || !e.currentTarget.contains(to)) && dropOn === t.id) setDropOn(null);
          }}
          onDrop={(e) => onTabDrop(e, f)}
        >
          {marker && marker.index === index && (
            <span className={`tab__insert tab__insert--${marker.side}`} data-testid="tab-insert" aria-hidden />
          )}
          <span className="tab__icon" aria-hidden>
            {f.connecting ? (
              <Loader size={12} />
            ) : f.server ? (
              <ServerTile name={f.server.name} color={f.server.color} status={tileStatus(f)} size={16} />
            ) : (
              <IconFolder size={15} stroke={1.75} />
            )}
          </span>
          <span className="tab__title truncate">{f.title}</span>
          {f.server && nameLabel && (
            <span className="tab__server truncate" style={{ color: `var(--mantine-color-${f.server.color}-light-color)` }}>
              {f.server.name}
            </span>
          )}
          {f.terminals > 0 && (
            <span className="tab__terminals" data-testid="tab-terminals" aria-hidden>
              <IconTerminal2 size={13} stroke={1.75} />
              {f.terminals > 1 && <span className="tab__terminal-count">{f.terminals}</span>}
            </span>
          )}
          <button
            type="button"
            className="tab__close bare"
            tabIndex={-1}
            aria-label={`Close ${f.title}`}
            title={`Close ${f.title}`}
            data-testid="tab-close"
            draggable={false}
            onPointerDown={(e) => e.stopPropagation()}
            onMouseDown={(e) => e.preventDefault()}
            onClick={(e) => {
              e.stopPropagation();
              p.onClose(t.id);
            }}
          >
            <IconX size={12} stroke={2} />
          </button>
        </div>
      </Tooltip>
    );
  };

  return (
    <div className={`tabstrip tab-strip${scrollable ? "" : " tabstrip--compact"}`} data-testid="tab-strip" data-pane={side}>
      {scroll.over && (
        <ActionIcon
          variant="subtle"
          size="sm"
          className="tabstrip__scroll"
          aria-label="Scroll tabs left"
          title="Scroll tabs left"
          data-testid="tab-scroll-left"
          disabled={scroll.start}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => scrollBy(-1)}
        >
          <IconChevronLeft size={14} />
        </ActionIcon>
      )}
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
        onDragOver={onListDragOver}
        onDragLeave={onListDragLeave}
        onDrop={onListDrop}
      >
        {pane.tabs.map((t, i) => drawTab(t, facts[i], i))}
      </div>
      {scroll.over && (
        <ActionIcon
          variant="subtle"
          size="sm"
          className="tabstrip__scroll"
          aria-label="Scroll tabs right"
          title="Scroll tabs right"
          data-testid="tab-scroll-right"
          disabled={scroll.end}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => scrollBy(1)}
        >
          <IconChevronRight size={14} />
        </ActionIcon>
      )}
      <Tooltip label={newTabTip ? `New tab (${newTabTip})` : "New tab"}>
        <ActionIcon
          variant="subtle"
          size="md"
          className="tabstrip__new"
          aria-label="New tab"
          data-testid="tab-new"
          onMouseDown={(e) => e.preventDefault()}
          onClick={openNew}
        >
          <IconPlus size={15} />
        </ActionIcon>
      </Tooltip>
    </div>
  );
}

export const TabStrip = memo(TabStripImpl);
