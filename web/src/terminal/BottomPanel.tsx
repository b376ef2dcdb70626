// The bottom panel of a tab: its Terminal and Info views, the resizer along its top, the caption with
// the terminal's folder, the buttons, the terminal list when there are two or more, and the slot the
// active terminal's view is attached to (which also takes dropped files).
import {
  IconArrowBarToDown,
  IconEye,
  IconInfoCircle,
  IconLayoutSidebarRight,
  IconLink,
  IconPlus,
  IconSearch,
  IconServer,
  IconTerminal2,
  IconX,
} from "@tabler/icons-react";
import { useEffect, useRef, useState, useSyncExternalStore, type DragEvent, type PointerEvent as ReactPointerEvent } from "react";

import { BottomPreview } from "../preview/BottomPreview";
import type { PreviewEntry } from "../preview/kinds";
import { KindCaption } from "../preview/PreviewPanel";
import type { PaneId, TabState } from "../state/types";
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
}

export function BottomPanel(p: BottomPanelProps) {
  const snap = useSyncExternalStore(p.store.subscribe, p.store.getSnapshot);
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
      data-testid="bottom-panel"
      style={{ height: p.height }}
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
        <div role="tablist" aria-label="Panel" className="bottom-panel__views">
          <button
            type="button"
            role="tab"
            aria-selected={view === "terminal"}
            disabled={!available}
            title={available ? "Terminal" : "No terminal for this location"}
            aria-label={count > 1 ? `Terminal, ${count} sessions` : "Terminal"}
            onClick={() => view !== "terminal" && p.store.show(p.tab.id, "terminal", false)}
          >
            <IconTerminal2 size={14} /> Terminal {count > 1 && <span className="bottom-panel__badge">{count}</span>}
          </button>
          {p.previewInPanel && (
            <button
              type="button"
              role="tab"
              aria-selected={view === "preview"}
              title="Preview"
              onClick={() => view !== "preview" && p.store.show(p.tab.id, "preview", false)}
            >
              <IconEye size={14} /> Preview
            </button>
          )}
          <button
            type="button"
            role="tab"
            aria-selected={view === "info"}
            title="Info"
            onClick={() => view !== "info" && p.store.show(p.tab.id, "info", false)}
          >
            <IconInfoCircle size={14} /> Info
          </button>
        </div>
        {view === "terminal" && active && (
          <button
            type="button"
            className="bottom-panel__caption"
            aria-label={`Terminal folder ${displayFolder(folder, p.home)}${folder !== p.tab.current_path ? ", show in pane" : ""}`}
            title={folder === p.tab.current_path ? "The pane shows this folder" : "Show in pane"}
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
                title="Find in terminal (Ctrl+Shift+F)"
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
                  title={changeRefusal ?? "Change terminal to pane folder"}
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
              title={shell ? "New terminal" : "This location cannot start a terminal"}
              disabled={!shell}
              onClick={() => p.newTerminal(p.tab)}
            >
              <IconPlus size={14} />
            </button>
          )}
          <button
            type="button"
            aria-label={view === "terminal" ? "Hide (keeps the session)" : "Hide"}
            title={view === "terminal" ? "Hide (keeps the session)" : "Hide"}
            onClick={() => p.store.hide(p.tab.id)}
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
            {count > 1 && (
              <TerminalList
                store={p.store}
                tabId={p.tab.id}
                terminals={t.terminals}
                activeId={active.id}
                closeTerminal={p.closeTerminal}
                home={p.home}
              />
            )}
          </>
        )}
        {view === "preview" && (
          <div role="tabpanel" aria-label="Preview" className="bottom-panel__preview">
            <BottomPreview entries={previewed} />
          </div>
        )}
        {view === "info" && (
          <div role="tabpanel" aria-label="Info" className="bottom-panel__info" data-testid="info-view">
            <InfoView tab={p.tab} home={p.home} />
          </div>
        )}
      </div>
    </section>
  );
}

function FindBar({ store, terminalId }: { store: TerminalsStore; terminalId: string }) {
  const requests = useSyncExternalStore(store.subscribe, () => store.getSnapshot().views.get(terminalId)?.find ?? 0);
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
  const focus = useSyncExternalStore(p.store.subscribe, () => p.store.getSnapshot().focus);
  const { store, tab, record, hooks } = p;
  useEffect(() => {
    const el = slot.current;
    if (!el) return;
    const v = viewOf(store, tab.id, record, hooks);
    v.attach(el);
    return () => v.detach();
  }, [store, tab.id, record, hooks]);
  const lastFocus = useRef<number | null>(null);
  useEffect(() => {
    if (!focus || focus.id === lastFocus.current) return;
    lastFocus.current = focus.id;
    if (focus.terminalId === record.id) viewOf(store, tab.id, record, hooks).focus();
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

function TerminalList(p: {
  store: TerminalsStore;
  tabId: string;
  terminals: readonly TerminalRecord[];
  activeId: string;
  home: string | null;
  closeTerminal: (tabId: string, terminalId: string) => void;
}) {
  const snap = useSyncExternalStore(p.store.subscribe, p.store.getSnapshot);
  const [renaming, setRenaming] = useState<string | null>(null);
  const focusTab = (id: string) => requestAnimationFrame(() => document.getElementById(`terminal-tab-${id}`)?.focus());
  return (
    <aside className="terminal-tabs" onMouseDown={(e) => !(e.target instanceof HTMLInputElement) && e.preventDefault()}>
      <div role="tablist" aria-label="Terminals" aria-orientation="vertical">
        {p.terminals.map((r, i) => {
          const v = snap.views.get(r.id);
          const name = r.named ? r.name : v?.title || r.name;
          const label = `${name}${v?.exited ? ", ended" : v?.unread ? ", new output" : ""}`;
          const selected = r.id === p.activeId;
          const row = `terminal-tabs__row${selected ? " terminal-tabs__row--selected" : ""}${v?.unread ? " terminal-tabs__row--unread" : ""}${v?.exited ? " terminal-tabs__row--exited" : ""}`;
          if (renaming === r.id) {
            const commit = (text: string | null) => {
              setRenaming(null);
              if (text !== null) p.store.rename(p.tabId, r.id, text);
              focusTab(r.id);
            };
            return (
              <div key={r.id} className={row}>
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
          return (
            <div key={r.id} className={row}>
              <button
                type="button"
                role="tab"
                id={`terminal-tab-${r.id}`}
                aria-controls={`terminal-panel-${r.id}`}
                aria-selected={selected}
                aria-label={label}
                tabIndex={selected ? 0 : -1}
                title={`${name}\n${displayFolder(v?.folder || r.path, p.home)}${v?.exited ? "\nEnded — press Enter in it to start again" : ""}\nDouble-click to rename · Middle-click to close`}
                onClick={() => p.store.select(p.tabId, r.id, true)}
                onDoubleClick={() => setRenaming(r.id)}
                onAuxClick={(e) => e.button === 1 && p.closeTerminal(p.tabId, r.id)}
                onKeyDown={(e) => {
                  if (e.altKey || e.metaKey || e.nativeEvent.isComposing) return;
                  const n = p.terminals.length;
                  const go = (j: number) => {
                    const next = p.terminals[(j + n) % n];
                    p.store.select(p.tabId, next.id, false);
                    focusTab(next.id);
                  };
                  if (e.ctrlKey) return;
                  let handled = true;
                  if (e.key === "ArrowDown") go(i + 1);
                  else if (e.key === "ArrowUp") go(i - 1);
                  else if (e.key === "Home") go(0);
                  else if (e.key === "End") go(n - 1);
                  else if (e.key === "Enter") p.store.select(p.tabId, r.id, true);
                  else if (e.key === "F2") setRenaming(r.id);
                  else if (e.key === "Delete") p.closeTerminal(p.tabId, r.id);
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
              {v?.unread && <span className="terminal-tabs__dot" aria-hidden />}
              <button
                type="button"
                className="terminal-tabs__close"
                aria-label={`Close ${label}`}
                title="Close (Delete)"
                tabIndex={-1}
                onClick={() => p.closeTerminal(p.tabId, r.id)}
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

function InfoView({ tab, home }: { tab: TabState; home: string | null }) {
  const name = tab.current_path.replace(/\/+$/, "").split("/").pop() || tab.current_path;
  const folders = tab.files.filter((f) => f.is_dir).length;
  return (
    <dl className="bottom-panel__facts">
      <dt>Name</dt>
      <dd>{name}</dd>
      <dt>Kind</dt>
      <dd>Folder</dd>
      <dt>Contains</dt>
      <dd>{`${tab.files.length} ${tab.files.length === 1 ? "item" : "items"} (${folders} ${folders === 1 ? "folder" : "folders"})`}</dd>
      <dt>Where</dt>
      <dd>{displayFolder(tab.current_path, home)}</dd>
    </dl>
  );
}
