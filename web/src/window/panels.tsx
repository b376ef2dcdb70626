// The panels beside the panes: the bottom panels (below each shown pane, or once below both for the
// active pane's tab), the preview panel at the right edge, the quick view and the floating status of a
// drag.
import type { ReactNode } from "react";

import { shortcutLabel } from "../prefs";
import { PreviewPanel } from "../preview/PreviewPanel";
import { QuickView } from "../preview/QuickView";
import { PreviewActionsContext } from "../preview/TypeActions";
import type { PreviewEntry } from "../preview/kinds";
import { shownTab } from "../state/merge";
import type { PaneId, TabState } from "../state/types";
import { BottomPanel, DEFAULT_PANEL_HEIGHT } from "../terminal/BottomPanel";
import { DEFAULT_LIST_WIDTH } from "../terminal/list";
import { placedPanels, type Placement } from "../terminal/places";
import { previewPlace, type DropPreview } from "../transfers";
import { ErrorBoundary } from "./ErrorBoundary";
import { openProperties } from "./hostEntryActions";
import type { WindowParts } from "./parts";

// Where the bottom panels are drawn, and the one below both panes when there is one.
export function placedBottomPanels({ base, panes }: WindowParts) {
  const { app, prefs, split, active } = base;
  const { activeTab } = panes;
  const placement: Placement = prefs.terminalPlacement === "full" ? "full" : "pane";
  const panels = placedPanels(placement, split, active, {
    left: shownTab(app.left_pane)?.id,
    right: shownTab(app.right_pane)?.id,
  });
  const full = panels.find((panel) => panel.place === "full");
  const fullPanel = full && activeTab ? { side: full.side, tab: activeTab } : null;
  return { placement, panels, fullPanel };
}

export function bottomPanelOf(w: WindowParts, placement: Placement, side: PaneId, tab: TabState): ReactNode {
  const { prefs, setPrefs, nav, store, split } = w.base;
  const { homePath, focusActive, panelEntries, movePreview } = w.panes;
  const { terminalStore, terms, viewHooks, panelDrop } = w.terminals;
  const { displayLocation } = w.flows;
  const { bindings, paneActions, run } = w.actions;
  return (
    <ErrorBoundary what="The bottom panel" resetKey={tab.id}>
      <PreviewActionsContext.Provider value={paneActions[side]}>
        <BottomPanel
          store={terminalStore}
          tab={tab}
          side={side}
          height={prefs.terminalHeight || DEFAULT_PANEL_HEIGHT}
          setHeight={(terminalHeight) => setPrefs({ terminalHeight })}
          home={homePath}
          hooks={viewHooks}
          newTerminal={(t) => terms.newTerminal(t)}
          closeTerminal={(tabId, terminalId) => void terms.closeTerminal(tabId, terminalId)}
          dropOnTerminal={panelDrop}
          showFolder={(t, folder) => void nav.navigate(side, t.id, folder)}
          follow={prefs.terminalFollowFolder}
          setFollow={(terminalFollowFolder) => setPrefs({ terminalFollowFolder })}
          changeFolder={(t, terminalId) => void terms.changeFolder(t, terminalId)}
          previewInPanel={prefs.previewPlace === "panel"}
          previewEntries={() => panelEntries(tab)}
          movePreview={movePreview}
          hide={terms.hide}
          shortcut={(action) => shortcutLabel(bindings, action).split(" / ")[0] ?? ""}
          split={split}
          placement={placement}
          togglePlacement={() => run("terminalPlacement", side)}
          infoEntries={() => panelEntries(tab)}
          openProperties={(names) => openProperties(store, side, tab.id, names, displayLocation, focusActive)}
          listWidth={prefs.terminalListWidth || DEFAULT_LIST_WIDTH}
          setListWidth={(terminalListWidth) => setPrefs({ terminalListWidth })}
        />
      </PreviewActionsContext.Provider>
    </ErrorBoundary>
  );
}

// The preview panel at the right edge, showing the entry under the active tab's cursor.
export function previewPanelOf(w: WindowParts): ReactNode {
  const { prefs, setPrefs, active } = w.base;
  const { activeTab, cursorEntry, movePreview } = w.panes;
  const { bindings, typeActionsOf } = w.actions;
  if (!prefs.previewPanel || prefs.previewPlace === "panel") return false;
  const panelEntry = (activeTab && (cursorEntry(activeTab) as PreviewEntry | undefined)) ?? null;
  return (
    <ErrorBoundary what="The preview panel">
      <PreviewPanel
        entry={panelEntry}
        actions={typeActionsOf(active, panelEntry)}
        shortcuts={{ toggle: shortcutLabel(bindings, "previewPanel"), move: shortcutLabel(bindings, "previewPlacement") }}
        width={prefs.previewWidth}
        onClose={() => setPrefs({ previewPanel: false })}
        onWidth={(width) => setPrefs({ previewWidth: width })}
        showHidden={prefs.showHidden}
        thumbnails={prefs.thumbnails}
        onMove={movePreview}
      />
    </ErrorBoundary>
  );
}

// The quick view over the tab it was opened on; moving sets the tab's cursor to the new entry.
export function quickViewOf(w: WindowParts): ReactNode {
  const { tabs, prefs, views } = w.base;
  const { visible, tabOf } = w.panes;
  const { quick, setQuick, renames } = w.flows;
  const { typeActionsOf } = w.actions;
  if (!quick) return null;
  const tab = tabOf(quick.side);
  if (!tab || tab.id !== quick.tabId) return null;
  const entries = visible.visible(tab) as unknown as PreviewEntry[];
  const entry = entries.find((e) => e.path === quick.path);
  if (!entry) return null;
  return (
    <ErrorBoundary what="The quick view">
      <QuickView
        entry={entry}
        entries={entries}
        showHidden={prefs.showHidden}
        thumbnails={prefs.thumbnails}
        onClose={() => {
          setQuick(null);
          views.current[quick.side]?.focus();
        }}
        onOutcome={(outcome) => renames.flow.applyOutcome(outcome, null, null)}
        actions={typeActionsOf(quick.side, entry)}
        onMove={(next) => {
          const shown = visible.visible(tab).find((e) => e.path === next.path);
          if (shown) {
            const key = shown.reference ?? shown.name;
            tabs.update((st) => ({ ...st, views: new Map(st.views).set(tab.id, { selected: [key], cursor: key }) }));
          }
          setQuick({ ...quick, path: next.path });
        }}
      />
    </ErrorBoundary>
  );
}

// The floating status beside the pointer while entries are dragged over a target.
export function DropPreviewView({ preview }: { preview: DropPreview }) {
  const at = previewPlace(preview.x, preview.y, window.innerWidth, window.innerHeight);
  return (
    <div className="drop-preview" style={at} role="status" data-testid="drop-preview" data-effect={preview.effect}>
      <div>{preview.text}</div>
      <div className="truncate">{preview.location}</div>
    </div>
  );
}
