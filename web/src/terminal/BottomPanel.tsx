// The bottom panel of a tab: its Terminal, Preview and Info views, the resizer along its top, the
// caption with the terminal's folder, the buttons, the terminal list when there are two or more (with
// its own resizer, dragging and menu), and the slot the active terminal's view is attached to (which
// also takes dropped files).
import { useRef, useSyncExternalStore, type DragEvent, type PointerEvent as ReactPointerEvent } from "react";

import type { ShownEntry } from "../files/visible";
import { BottomPreview } from "../preview/BottomPreview";
import type { PreviewEntry } from "../preview/kinds";
import type { PaneId, TabState } from "../state/types";
import { TerminalFindBar } from "./TerminalFindBar";
import { InfoView } from "./InfoView";
import { PanelHeader } from "./PanelHeader";
import { panelView, withShortcut } from "./panelView";
import type { Placement } from "./places";
import type { TerminalsStore } from "./store";
import { TerminalList } from "./TerminalList";
import { TerminalSlot } from "./TerminalSlot";
import type { ViewHooks } from "./views";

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
  // The entries the Info view describes.
  infoEntries: () => readonly ShownEntry[];
  // Opens the properties dialog for entry keys of the tab.
  openProperties: (names: string[]) => void;
  // The terminal list's width.
  listWidth: number;
  setListWidth: (width: number) => void;
}

export function BottomPanel(p: BottomPanelProps) {
  const snap = useSyncExternalStore(p.store.subscribe, p.store.getSnapshot, p.store.getSnapshot);
  const t = p.store.tab(p.tab.id);
  const section = useRef<HTMLElement>(null);
  if (!t.shown) return null;
  const s = panelView(p, t, t.shown, snap, section);
  const { view, previewed, shell, active, count, label } = s;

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
      <PanelHeader p={p} s={s} />
      <div className="bottom-panel__body">
        {view === "terminal" && active && (
          <>
            <div className="bottom-panel__terminal">
              <TerminalFindBar key={active.id} store={p.store} terminalId={active.id} />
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
              openProperties={p.openProperties}
              propertiesTitle={withShortcut("All properties", p.shortcut("properties"))}
            />
          </div>
        )}
      </div>
    </section>
  );
}
