// The terminal list beside the active terminal when a tab has two or more: its resizer, its rows (with
// renaming, the keys, dragging to reorder and the menu) and the unread and ended marks.
import { IconServer, IconTerminal2, IconX } from "@tabler/icons-react";
import { Tooltip } from "@mantine/core";
import {
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type MutableRefObject,
  type PointerEvent as ReactPointerEvent,
} from "react";

import { showMenu } from "../menus/store";
import type { BottomPanelProps } from "./BottomPanel";
import { clampListWidth, DEFAULT_LIST_WIDTH, DRAG_START_PX, dragIndex, listWidthForKey, terminalMenu } from "./list";
import type { TerminalRecord, ViewState } from "./store";
import { displayFolder } from "./words";

type ListProps = BottomPanelProps & { terminals: readonly TerminalRecord[]; activeId: string; canCreate: boolean };

// What a row acts through: the list's properties and the state the rows share.
interface RowWiring {
  p: ListProps;
  setRenaming: (id: string | null) => void;
  dragging: string | null;
  press: (e: ReactPointerEvent<HTMLElement>, id: string) => void;
  openMenu: (r: TerminalRecord, index: number, x: number, y: number) => void;
  focusTab: (id: string) => void;
  // A drag that ended swallows the click that follows it.
  swallowClick: MutableRefObject<boolean>;
  // When a menu was last opened from the keyboard (its context-menu event then opens none).
  keyMenuAt: MutableRefObject<number>;
}

export function TerminalList(p: ListProps) {
  const snap = useSyncExternalStore(p.store.subscribe, p.store.getSnapshot, p.store.getSnapshot);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const aside = useRef<HTMLElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const swallowClick = useRef(false);
  const keyMenuAt = useRef(0);
  const tabId = p.tab.id;
  const focusTab = (id: string) => requestAnimationFrame(() => document.getElementById(`terminal-tab-${id}`)?.focus());
  const bodyWidth = () => aside.current?.parentElement?.getBoundingClientRect().width ?? window.innerWidth;

  // The active row stays in view.
  useEffect(() => {
    document.getElementById(`terminal-tab-${p.activeId}`)?.scrollIntoView?.({ block: "nearest" });
  }, [p.activeId]);

  const resize = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = aside.current;
    if (!el) return;
    e.preventDefault();
    const move = (ev: PointerEvent) => p.setListWidth(clampListWidth(el.getBoundingClientRect().right - ev.clientX, bodyWidth()));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  };

  // A press on a row starts watching the pointer; moved 4 pixels up or down, the row is dragged and its
  // terminal takes the place the pointer points at.
  const press = (e: ReactPointerEvent<HTMLElement>, id: string) => {
    if (e.button !== 0 || renaming === id) return;
    const startY = e.clientY;
    let moving = false;
    const move = (ev: PointerEvent) => {
      if (!moving) {
        if (Math.abs(ev.clientY - startY) < DRAG_START_PX) return;
        moving = true;
        setDragging(id);
      }
      const rows = [...(list.current?.querySelectorAll<HTMLElement>("[data-terminal-row]") ?? [])].filter(
        (row) => row.dataset.terminalRow !== id,
      );
      const middles = rows.map((row) => {
        const b = row.getBoundingClientRect();
        return b.top + b.height / 2;
      });
      p.store.move(tabId, id, dragIndex(middles, ev.clientY));
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      if (!moving) return;
      setDragging(null);
      swallowClick.current = true;
      setTimeout(() => (swallowClick.current = false), 0);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const openMenu = (r: TerminalRecord, index: number, x: number, y: number) => {
    const v = snap.views.get(r.id);
    const folder = v?.folder || r.path;
    showMenu({
      x,
      y,
      items: terminalMenu({
        index,
        count: p.terminals.length,
        active: r.id === p.activeId,
        exited: !!v?.exited,
        canCreate: p.canCreate,
        shortcut: p.shortcut,
        rename: () => setRenaming(r.id),
        move: (to) => p.store.move(tabId, r.id, to),
        showFolder: () => folder !== p.tab.current_path && p.showFolder(p.tab, folder),
        changeFolder: () => p.changeFolder(p.tab, r.id),
        create: () => p.newTerminal(p.tab),
        close: () => p.closeTerminal(tabId, r.id),
      }),
    });
  };

  const wiring: RowWiring = { p, setRenaming, dragging, press, openMenu, focusTab, swallowClick, keyMenuAt };
  return (
    <aside
      ref={aside}
      className="terminal-tabs"
      style={{ width: p.listWidth }}
      onMouseDown={(e) => !(e.target instanceof HTMLInputElement) && e.preventDefault()}
    >
      <div
        className="terminal-tabs__resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize terminal list"
        aria-valuenow={p.listWidth}
        title="Drag to resize · double-click for the default width"
        tabIndex={0}
        onPointerDown={resize}
        onDoubleClick={() => p.setListWidth(DEFAULT_LIST_WIDTH)}
        onKeyDown={(e) => {
          if (e.altKey || e.ctrlKey || e.metaKey) return;
          const next = listWidthForKey(p.listWidth, e.key, e.shiftKey, bodyWidth());
          if (next === null) return;
          e.preventDefault();
          e.stopPropagation();
          p.setListWidth(next);
        }}
      />
      <div
        ref={list}
        role="tablist"
        aria-label="Terminals"
        aria-orientation="vertical"
        className="terminal-tabs__list"
        onDoubleClick={(e) => {
          if (e.target === e.currentTarget && p.canCreate) p.newTerminal(p.tab);
        }}
      >
        {p.terminals.map((r, i) => (
          <TerminalRow key={r.id} w={wiring} r={r} i={i} v={snap.views.get(r.id)} renaming={renaming === r.id} />
        ))}
      </div>
    </aside>
  );
}

// One row of the list: the terminal's name with its tooltip, keys and close button, or the field that
// renames it.
function TerminalRow({
  w,
  r,
  i,
  v,
  renaming,
}: {
  w: RowWiring;
  r: TerminalRecord;
  i: number;
  v: ViewState | undefined;
  renaming: boolean;
}) {
  const { p, setRenaming, dragging, press, openMenu, focusTab, swallowClick, keyMenuAt } = w;
  const tabId = p.tab.id;
  const name = r.named ? r.name : v?.title || r.name;
  const label = `${name}${v?.exited ? ", ended" : v?.unread ? ", new output" : ""}`;
  const selected = r.id === p.activeId;
  const row = `terminal-tabs__row${selected ? " terminal-tabs__row--selected" : ""}${v?.unread ? " terminal-tabs__row--unread" : ""}${v?.exited ? " terminal-tabs__row--exited" : ""}${dragging === r.id ? " terminal-tabs__row--dragging" : ""}`;
  if (renaming) {
    const commit = (text: string | null) => {
      setRenaming(null);
      if (text !== null) p.store.rename(tabId, r.id, text);
      focusTab(r.id);
    };
    return (
      <div className={row} data-terminal-row={r.id}>
        <input
          aria-label="Terminal name"
          maxLength={80}
          defaultValue={r.name}
          autoFocus
          onFocus={(e) => e.currentTarget.select()}
          onBlur={(e) => commit(e.currentTarget.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") commit(e.currentTarget.value);
            else if (e.key === "Escape") commit(null);
          }}
        />
      </div>
    );
  }
  const tooltip = (
    <div className="terminal-tabs__tip">
      <b>{name}</b>
      <div>{displayFolder(v?.folder || r.path, p.home)}</div>
      {v?.exited && <div>Ended — press Enter in it to start again</div>}
      <div>Double-click to rename · Middle-click to close · Drag to reorder</div>
    </div>
  );
  return (
    <div
      key={r.id}
      className={row}
      data-terminal-row={r.id}
      onPointerDown={(e) => press(e, r.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        if (Date.now() - keyMenuAt.current < 300) return;
        openMenu(r, i, e.clientX, e.clientY);
      }}
    >
      <Tooltip label={tooltip} openDelay={600} position="left" multiline maw={360} disabled={dragging !== null}>
        <button
          type="button"
          role="tab"
          id={`terminal-tab-${r.id}`}
          aria-controls={`terminal-panel-${r.id}`}
          aria-selected={selected}
          aria-label={label}
          tabIndex={selected ? 0 : -1}
          onClick={() => {
            if (!swallowClick.current) p.store.select(tabId, r.id, true);
          }}
          onDoubleClick={() => setRenaming(r.id)}
          onAuxClick={(e) => e.button === 1 && p.closeTerminal(tabId, r.id)}
          onKeyDown={(e) => {
            if (e.altKey || e.metaKey || e.nativeEvent.isComposing) return;
            const n = p.terminals.length;
            const go = (j: number) => {
              const next = p.terminals[(j + n) % n];
              p.store.select(tabId, next.id, false);
              focusTab(next.id);
            };
            let handled = true;
            if (e.ctrlKey) {
              if (!e.shiftKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
              p.store.move(tabId, r.id, i + (e.key === "ArrowUp" ? -1 : 1));
              focusTab(r.id);
            } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
              keyMenuAt.current = Date.now();
              const b = e.currentTarget.parentElement!.getBoundingClientRect();
              openMenu(r, i, b.left, b.bottom + 2);
            } else if (e.key === "ArrowDown") go(i + 1);
            else if (e.key === "ArrowUp") go(i - 1);
            else if (e.key === "Home") go(0);
            else if (e.key === "End") go(n - 1);
            else if (e.key === "Enter") p.store.select(tabId, r.id, true);
            else if (e.key === "F2") setRenaming(r.id);
            else if (e.key === "Delete") p.closeTerminal(tabId, r.id);
            else handled = false;
            if (handled) {
              e.preventDefault();
              e.stopPropagation();
            }
          }}
        >
          {r.path.startsWith("ssh://") ? <IconServer size={13} /> : <IconTerminal2 size={13} />}
          <span className="truncate">{name}</span>
        </button>
      </Tooltip>
      {v?.unread && <span className="terminal-tabs__dot" aria-hidden />}
      <button
        type="button"
        className="terminal-tabs__close"
        aria-label={`Close ${label}`}
        title="Close (Delete)"
        tabIndex={-1}
        onClick={() => p.closeTerminal(tabId, r.id)}
      >
        <IconX size={12} />
      </button>
    </div>
  );
}
