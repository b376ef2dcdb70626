// The bottom panel of a tab: its Terminal, Preview and Info views, the resizer along its top, the
// caption with the terminal's folder, the buttons, the terminal list when there are two or more (with
// its own resizer, dragging and menu), and the slot the active terminal's view is attached to (which
// also takes dropped files).
import {
  IconArrowBarToDown,
  IconEye,
  IconInfoCircle,
  IconLayoutBottombar,
  IconLayoutSidebarRight,
  IconLink,
  IconPlus,
  IconSearch,
  IconServer,
  IconTerminal2,
  IconX,
} from "@tabler/icons-react";
import { Tooltip } from "@mantine/core";
import {
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";

import type { ShownEntry } from "../files/visible";
import { showMenu } from "../menus/store";
import { BottomPreview } from "../preview/BottomPreview";
import type { PreviewEntry } from "../preview/kinds";
import { KindCaption } from "../preview/PreviewPanel";
import type { PaneId, TabState } from "../state/types";
import { InfoView } from "./InfoView";
import { clampListWidth, DEFAULT_LIST_WIDTH, DRAG_START_PX, dragIndex, listWidthForKey, terminalMenu } from "./list";
import { placementLabel, type Placement } from "./places";
import type { PanelView, TerminalRecord, TerminalsStore } from "./store";
import { existingView, viewOf, type ViewHooks } from "./view";
import { displayFolder, sshHost, terminalPathOf } from "./words";

export const DEFAULT_PANEL_HEIGHT = 260;
const MIN_PANEL_HEIGHT = 120;
const PANEL_ROOM = 160;

// The panel's height held between 120 and the container's height less 160 (120 wins).
export function clampPanelHeight(height: number, container: number): number {
  return Math.round(Math.max(MIN_PANEL_HEIGHT, Math.min(height, container - PANEL_ROOM)));
}

export interface BottomPanelProps {
  store: TerminalsStore;
  tab: TabState;
  side: PaneId;
  height: number;
  setHeight: (height: number) => void;
  home: string | null;
  hooks: ViewHooks;
  newTerminal: (tab: TabState) => void;
  closeTerminal: (tabId: string, terminalId: string) => void;
  dropOnTerminal: (terminalId: string, e: DragEvent) => void;
  showFolder: (tab: TabState, folder: string) => void;
  follow: boolean;
  setFollow: (on: boolean) => void;
  changeFolder: (tab: TabState, terminalId: string) => void;
  // The preview is placed in the bottom panel; the entries it shows; moving it to the right sidebar.
  previewInPanel: boolean;
  previewEntries: () => readonly PreviewEntry[];
  movePreview: () => void;
  // Hides the tab's panel (the focus goes back to the file view when it was in the panel).
  hide: (tabId: string) => void;
  // The display text of an action's shortcut ("" when it has none).
  shortcut: (action: string) => string;
  // Split view, the panel's placement and switching it.
  split: boolean;
  placement: Placement;
  togglePlacement: () => void;
  // The entries the Info view describes, and a location written for reading.
  infoEntries: () => readonly ShownEntry[];
  // Opens the properties dialog for entry keys of the tab.
  openProperties: (names: string[]) => void;
  display: (location: string) => string;
  // The terminal list's width.
  listWidth: number;
  setListWidth: (width: number) => void;
}

// A view's name with its action's shortcut, for tooltips.
const withShortcut = (name: string, shortcut: string) => (shortcut ? `${name} (${shortcut})` : name);

const VIEW_ACTIONS: Record<PanelView, string> = { terminal: "terminalPanel", preview: "previewPanel", info: "infoPanel" };

export function BottomPanel(p: BottomPanelProps) {
  const snap = useSyncExternalStore(p.store.subscribe, p.store.getSnapshot, p.store.getSnapshot);
  const t = p.store.tab(p.tab.id);
  const section = useRef<HTMLElement>(null);
  if (!t.shown) return null;
  // A panel left on the preview shows the info view while the preview is in the sidebar.
  const view: PanelView = t.shown === "preview" && !p.previewInPanel ? "info" : t.shown;
  const previewed = view === "preview" ? p.previewEntries() : [];
  const shell = !!p.tab.capabilities?.shell;
  const available = t.terminals.length > 0 || shell;
  const active = t.terminals.find((r) => r.id === t.activeTerminalId) ?? null;
  const folder = active ? snap.views.get(active.id)?.folder || active.path : p.tab.current_path;
  const count = t.terminals.length;
  const label = view === "terminal" ? "Terminal" : view === "preview" ? "Preview" : "Info";
  const host = sshHost(folder);
  const changeRefusal = !active
    ? null
    : snap.views.get(active.id)?.exited
      ? "The terminal's shell has ended"
      : terminalPathOf(p.tab.current_path, folder) === null
        ? host !== null
          ? `The pane's folder is not on ${host}`
          : "The pane's folder is not on this computer"
        : null;

  // Shows a view; a tab without terminals starts its first one for the terminal view.
  const choose = (v: PanelView) => {
    if (v === "terminal" && count === 0) p.store.open(p.tab.id, p.tab.current_path);
    else p.store.show(p.tab.id, v, false);
  };
  // The views offered in the header, and whether each can be chosen.
  const views: { view: PanelView; enabled: boolean }[] = [
    { view: "terminal", enabled: available },
    ...(p.previewInPanel ? [{ view: "preview" as const, enabled: true }] : []),
    { view: "info", enabled: true },
  ];
  const viewKeys = (e: ReactKeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    const enabled = views.filter((v) => v.enabled);
    const at = enabled.findIndex((v) => v.view === view);
    const next = enabled[(at + (e.key === "ArrowRight" ? 1 : -1) + enabled.length) % enabled.length];
    e.preventDefault();
    if (!next || next.view === view) return;
    choose(next.view);
    requestAnimationFrame(() => section.current?.querySelector<HTMLElement>(`[data-panel-view="${next.view}"]`)?.focus());
  };

  const resize = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = section.current;
    if (!el) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    const move = (ev: PointerEvent) => {
      const bottom = el.getBoundingClientRect().bottom;
      const container = el.parentElement?.getBoundingClientRect().height ?? window.innerHeight;
      p.setHeight(clampPanelHeight(bottom - ev.clientY, container));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <section
      ref={section}
      className={`bottom-panel bottom-panel--${view}`}
      aria-label={label}
      data-pane={p.side}
      data-tab={p.tab.id}
      data-placement={p.placement}
      data-testid="bottom-panel"
      style={{ height: p.height }}
      onPointerDownCapture={(e) => {
        // A press elsewhere in the panel ends a terminal's renaming (losing the focus commits it).
        const editing = section.current?.querySelector<HTMLInputElement>(".terminal-tabs input");
        if (editing && e.target !== editing) editing.blur();
      }}
    >
      <div
        className="bottom-panel__resizer"
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize panel"
        aria-valuenow={p.height}
        title="Drag to resize · double-click for the default height"
        tabIndex={0}
        onPointerDown={resize}
        onDoubleClick={() => p.setHeight(DEFAULT_PANEL_HEIGHT)}
        onKeyDown={(e) => {
          if (e.altKey || e.ctrlKey || e.metaKey) return;
          const container = section.current?.parentElement?.getBoundingClientRect().height ?? window.innerHeight;
          const step = e.shiftKey ? 80 : 20;
          const next =
            e.key === "Home"
              ? DEFAULT_PANEL_HEIGHT
              : e.key === "ArrowUp"
                ? p.height + step
                : e.key === "ArrowDown"
                  ? p.height - step
                  : null;
          if (next === null) return;
          e.preventDefault();
          p.setHeight(clampPanelHeight(next, container));
        }}
      />
      <div className="bottom-panel__header" onMouseDown={(e) => e.preventDefault()}>
        <div role="tablist" aria-label="Panel" className="bottom-panel__views" onKeyDown={viewKeys}>
          <button
            type="button"
            role="tab"
            data-panel-view="terminal"
            aria-selected={view === "terminal"}
            tabIndex={view === "terminal" ? 0 : -1}
            disabled={!available}
            title={available ? withShortcut("Terminal", p.shortcut(VIEW_ACTIONS.terminal)) : "No terminal for this location"}
            aria-label={count > 1 ? `Terminal, ${count} sessions` : "Terminal"}
            onClick={() => view !== "terminal" && choose("terminal")}
          >
            <IconTerminal2 size={14} /> Terminal {count > 1 && <span className="bottom-panel__badge">{count}</span>}
          </button>
          {p.previewInPanel && (
            <button
              type="button"
              role="tab"
              data-panel-view="preview"
              aria-selected={view === "preview"}
              tabIndex={view === "preview" ? 0 : -1}
              title={withShortcut("Preview", p.shortcut(VIEW_ACTIONS.preview))}
              onClick={() => view !== "preview" && choose("preview")}
            >
              <IconEye size={14} /> Preview
            </button>
          )}
          <button
            type="button"
            role="tab"
            data-panel-view="info"
            aria-selected={view === "info"}
            tabIndex={view === "info" ? 0 : -1}
            title={withShortcut("Info", p.shortcut(VIEW_ACTIONS.info))}
            onClick={() => view !== "info" && choose("info")}
          >
            <IconInfoCircle size={14} /> Info
          </button>
        </div>
        {view === "terminal" && active && (
          <button
            type="button"
            className="bottom-panel__caption"
            aria-label={`Terminal folder ${displayFolder(folder, p.home)}${folder !== p.tab.current_path ? ", show in pane" : ""}`}
            title={
              folder === p.tab.current_path
                ? "The pane shows this folder"
                : withShortcut("Show in pane", p.shortcut("terminalShowFolder"))
            }
            disabled={folder === p.tab.current_path}
            onClick={() => p.showFolder(p.tab, folder)}
            data-testid="terminal-folder"
          >
            {displayFolder(folder, p.home)}
          </button>
        )}
        {view === "preview" && previewed.length === 1 && (
          <span className="bottom-panel__caption" data-testid="bottom-preview-caption">
            <KindCaption entry={previewed[0]} />
          </span>
        )}
        <div className="bottom-panel__buttons">
          {view === "preview" && (
            <button type="button" aria-label="Move to right sidebar" title="Move to right sidebar" onClick={p.movePreview}>
              <IconLayoutSidebarRight size={14} />
            </button>
          )}
          {view === "terminal" && active && (
            <>
              <button
                type="button"
                aria-label="Find in terminal"
                title={`Find in terminal (${["Ctrl+Shift+F", p.shortcut("terminalFind")].filter(Boolean).join(" / ")})`}
                onClick={() => p.store.requestFind(active.id)}
              >
                <IconSearch size={14} />
              </button>
              <button
                type="button"
                aria-label="Pane follows the terminal"
                aria-pressed={p.follow}
                title={p.follow ? "Pane follows the terminal: on" : "Pane follows the terminal"}
                onClick={() => {
                  p.setFollow(!p.follow);
                  if (!p.follow && folder !== p.tab.current_path) p.showFolder(p.tab, folder);
                }}
              >
                <IconLink size={14} />
              </button>
              {folder !== p.tab.current_path && (
                <button
                  type="button"
                  aria-label="Change terminal to pane folder"
                  title={changeRefusal ?? withShortcut("Change terminal to pane folder", p.shortcut("terminalChangeFolder"))}
                  disabled={changeRefusal !== null}
                  onClick={() => p.changeFolder(p.tab, active.id)}
                >
                  <IconArrowBarToDown size={14} />
                </button>
              )}
            </>
          )}
          {view === "terminal" && (
            <button
              type="button"
              aria-label="New terminal"
              title={shell ? withShortcut("New terminal", p.shortcut("newTerminal")) : "This location cannot start a terminal"}
              disabled={!shell}
              onClick={() => p.newTerminal(p.tab)}
            >
              <IconPlus size={14} />
            </button>
          )}
          {p.split && (
            <button
              type="button"
              aria-label={placementLabel(p.placement)}
              title={withShortcut(placementLabel(p.placement), p.shortcut("terminalPlacement"))}
              onClick={p.togglePlacement}
              data-testid="panel-placement"
            >
              <IconLayoutBottombar size={14} />
            </button>
          )}
          <button
            type="button"
            aria-label={view === "terminal" ? "Hide (keeps the session)" : "Hide"}
            title={view === "terminal" ? "Hide (keeps the session)" : "Hide"}
            onClick={() => p.hide(p.tab.id)}
          >
            <IconX size={14} />
          </button>
        </div>
      </div>
      <div className="bottom-panel__body">
        {view === "terminal" && active && (
          <>
            <div className="bottom-panel__terminal">
              <FindBar key={active.id} store={p.store} terminalId={active.id} />
              <TerminalSlot key={active.id} {...p} record={active} listed={count > 1} />
            </div>
            {count > 1 && <TerminalList {...p} terminals={t.terminals} activeId={active.id} canCreate={shell} />}
          </>
        )}
        {view === "preview" && (
          <div role="tabpanel" aria-label="Preview" className="bottom-panel__preview">
            <BottomPreview entries={previewed} />
          </div>
        )}
        {view === "info" && (
          <div role="tabpanel" aria-label="Info" className="bottom-panel__info" data-testid="info-view">
            <InfoView
              side={p.side}
              tab={p.tab}
              entries={p.infoEntries()}
              display={p.display}
              openProperties={p.openProperties}
              propertiesTitle={withShortcut("All properties", p.shortcut("properties"))}
            />
          </div>
        )}
      </div>
    </section>
  );
}

function FindBar({ store, terminalId }: { store: TerminalsStore; terminalId: string }) {
  const findRequests = () => store.getSnapshot().views.get(terminalId)?.find ?? 0;
  const requests = useSyncExternalStore(store.subscribe, findRequests, findRequests);
  const [seen, setSeen] = useState(requests);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [caseSensitive, setCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<{ index: number; count: number } | null>(null);
  const [found, setFound] = useState(true);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (requests === seen) return;
    setSeen(requests);
    setOpen(true);
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
  }, [requests, seen]);
  useEffect(() => {
    const view = existingView(terminalId);
    if (!open || !view) return;
    view.onFindResults((index, count) => setResult({ index, count }));
    return () => {
      view.onFindResults(null);
      view.clearFind();
    };
  }, [open, terminalId]);
  if (!open) return null;
  const search = (q: string, backward: boolean, incremental: boolean, opts = { caseSensitive, regex }) => {
    const view = existingView(terminalId);
    if (!view) return;
    if (q === "") {
      view.clearFind();
      setResult(null);
      setFound(true);
      return;
    }
    setFound(view.find(q, opts, backward, incremental));
  };
  const option = (next: { caseSensitive: boolean; regex: boolean }) => {
    existingView(terminalId)?.clearFind();
    setCase(next.caseSensitive);
    setRegex(next.regex);
    search(query, false, true, next);
  };
  const close = () => {
    setOpen(false);
    setQuery("");
    setResult(null);
    existingView(terminalId)?.focus();
  };
  const countText =
    query === ""
      ? null
      : !found || !result || result.count === 0
        ? "No results"
        : result.index < 0
          ? `${result.count}+ matches`
          : `${result.index + 1} of ${result.count}`;
  return (
    <div role="search" aria-label="Find in terminal" className="terminal-find">
      <input
        ref={input}
        placeholder="Find"
        aria-label="Find"
        value={query}
        onChange={(e) => {
          setQuery(e.currentTarget.value);
          search(e.currentTarget.value, false, true);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") search(query, e.shiftKey, false);
          else if (e.key === "Escape") close();
        }}
      />
      {countText !== null && (
        <span role="status" className={`terminal-find__count${countText === "No results" ? " terminal-find__count--none" : ""}`}>
          {countText}
        </span>
      )}
      <button
        type="button"
        aria-label="Match case"
        aria-pressed={caseSensitive}
        title="Match case"
        onClick={() => option({ caseSensitive: !caseSensitive, regex })}
      >
        Aa
      </button>
      <button
        type="button"
        aria-label="Regular expression"
        aria-pressed={regex}
        title="Regular expression"
        onClick={() => option({ caseSensitive, regex: !regex })}
      >
        .*
      </button>
      <button
        type="button"
        aria-label="Previous match (Shift+Enter)"
        title="Previous match (Shift+Enter)"
        disabled={query === ""}
        onClick={() => search(query, true, false)}
      >
        ↑
      </button>
      <button
        type="button"
        aria-label="Next match (Enter)"
        title="Next match (Enter)"
        disabled={query === ""}
        onClick={() => search(query, false, false)}
      >
        ↓
      </button>
      <button type="button" aria-label="Close (Esc)" title="Close (Esc)" onClick={close}>
        <IconX size={12} />
      </button>
    </div>
  );
}

function TerminalSlot(p: BottomPanelProps & { record: TerminalRecord; listed: boolean }) {
  const slot = useRef<HTMLDivElement>(null);
  const [dropping, setDropping] = useState(false);
  const focusRequest = () => p.store.getSnapshot().focus;
  const focus = useSyncExternalStore(p.store.subscribe, focusRequest, focusRequest);
  const { store, tab, record, hooks } = p;
  useEffect(() => {
    const el = slot.current;
    if (!el) return;
    const v = viewOf(store, tab.id, record, hooks);
    v.attach(el);
    return () => v.detach();
  }, [store, tab.id, record, hooks]);
  useEffect(() => {
    if (focus?.terminalId === record.id) viewOf(store, tab.id, record, hooks).answerFocus(focus.id);
  }, [focus, store, tab.id, record, hooks]);
  useEffect(() => {
    const end = () => setDropping(false);
    window.addEventListener("dragend", end);
    window.addEventListener("drop", end);
    return () => {
      window.removeEventListener("dragend", end);
      window.removeEventListener("drop", end);
    };
  }, []);
  const accepts = (e: DragEvent) =>
    [...e.dataTransfer.types].some((type) => type === "Files" || type.startsWith("application/x-tovrel"));
  return (
    <div
      ref={slot}
      className={`bottom-panel__slot${dropping ? " bottom-panel__slot--drop" : ""}`}
      role="tabpanel"
      id={`terminal-panel-${record.id}`}
      aria-labelledby={p.listed ? `terminal-tab-${record.id}` : undefined}
      aria-label={p.listed ? undefined : record.name || "Terminal"}
      data-terminal={record.id}
      data-testid="terminal-slot"
      onDragOver={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        e.stopPropagation();
        e.dataTransfer.dropEffect = "copy";
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        e.stopPropagation();
        setDropping(false);
        p.dropOnTerminal(record.id, e);
      }}
    />
  );
}

function TerminalList(p: BottomPanelProps & { terminals: readonly TerminalRecord[]; activeId: string; canCreate: boolean }) {
  const snap = useSyncExternalStore(p.store.subscribe, p.store.getSnapshot, p.store.getSnapshot);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const aside = useRef<HTMLElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // A drag that ended swallows the click that follows it.
  const swallowClick = useRef(false);
  // When a menu was last opened from the keyboard (its context-menu event then opens none).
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
        {p.terminals.map((r, i) => {
          const v = snap.views.get(r.id);
          const name = r.named ? r.name : v?.title || r.name;
          const label = `${name}${v?.exited ? ", ended" : v?.unread ? ", new output" : ""}`;
          const selected = r.id === p.activeId;
          const row = `terminal-tabs__row${selected ? " terminal-tabs__row--selected" : ""}${v?.unread ? " terminal-tabs__row--unread" : ""}${v?.exited ? " terminal-tabs__row--exited" : ""}${dragging === r.id ? " terminal-tabs__row--dragging" : ""}`;
          if (renaming === r.id) {
            const commit = (text: string | null) => {
              setRenaming(null);
              if (text !== null) p.store.rename(tabId, r.id, text);
              focusTab(r.id);
            };
            return (
              <div key={r.id} className={row} data-terminal-row={r.id}>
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
        })}
      </div>
    </aside>
  );
}
