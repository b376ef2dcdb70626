// The sidebar and the panes (one, or two with the splitter between them), each behind its error
// boundary, a pane with its renaming, view menus and entry drags.
import type { ReactNode } from "react";

import { openClean } from "../analysis";
import { ViewMenusContext } from "../contextmenu";
import { trashName, windowEmptyTrash } from "../fileops";
import { dragEffect } from "../format/format";
import { RenameContext } from "../rename";
import { Sidebar } from "../sidebar";
import { otherSide, paneKey, shownTab } from "../state/merge";
import type { PaneId } from "../state/types";
import { EntryDragContext } from "../transfers";
import { ErrorBoundary } from "./ErrorBoundary";
import { Pane } from "./Pane";
import { bottomPanelOf, type placedBottomPanels } from "./panels";
import type { WindowParts } from "./parts";
import { topBarOf } from "./topBars";

export function sidebarOf({ base, panes, actions }: WindowParts): ReactNode {
  const { appRef } = base;
  const { barMenus } = actions;
  return (
    <ErrorBoundary what="The sidebar">
      <Sidebar
        store={base.store}
        nav={base.nav}
        servers={base.servers}
        bookmarkActions={base.bookmarks}
        serverActions={base.serverActions}
        onServerMenu={barMenus.server}
        onConnect={() => panes.openConnect(appRef.current.active_pane ?? "left")}
        onOpenInOtherPane={(location) => barMenus.openInOtherPane(appRef.current.active_pane ?? "left", location)}
        onTerminalHere={(location) => panes.terminalHere(appRef.current.active_pane ?? "left", location)}
        onCleanFolder={(location) => openClean(location)}
      />
    </ErrorBoundary>
  );
}

// The column of each shown pane, the splitter before the second one.
export function paneColumns(w: WindowParts, placed: ReturnType<typeof placedBottomPanels>): ReactNode[] {
  const { app, split } = w.base;
  const { sides, splitter } = w.panes;
  const { renameScopes, entryDrags } = w.flows;
  const { viewMenus } = w.actions;
  return sides.map((side, i) => {
    const tab = shownTab(app[paneKey(side)]);
    const node = tab ? (
      <ErrorBoundary key={side} what={`The ${side} pane`} resetKey={`${tab.id}\u0000${tab.current_path}`}>
        <RenameContext.Provider value={renameScopes[side]}>
          <ViewMenusContext.Provider value={viewMenus.forSide(side)}>
            <EntryDragContext.Provider value={entryDrags[side]}>{paneOf(w, placed, side)}</EntryDragContext.Provider>
          </ViewMenusContext.Provider>
        </RenameContext.Provider>
      </ErrorBoundary>
    ) : (
      <section key={side} className="pane pane--empty" />
    );
    const column = (
      <div key={side} className="pane-column">
        {node}
      </div>
    );
    if (split && i === 1) {
      return [splitter.splitter, column];
    }
    return column;
  });
}

function paneOf(w: WindowParts, placed: ReturnType<typeof placedBottomPanels>, side: PaneId): ReactNode {
  const { base, panes, terminals, actions, flows } = w;
  const { app, split, prefs, tabState, store } = base;
  const { transfers } = flows;
  const { search, trash } = panes;
  const pane = app[paneKey(side)];
  const tab = shownTab(pane)!;
  const otherTab = split ? shownTab(app[paneKey(otherSide(side))]) : undefined;
  return (
    <Pane
      key={side}
      side={side}
      pane={pane}
      tab={tab}
      active={side === base.active}
      split={split}
      prefs={prefs}
      view={tabState.views.get(tab.id)}
      ghosts={tabState.ghosts.get(tab.id)}
      columnRoot={tabState.columnRoots.get(tab.id) ?? null}
      visible={panes.visible}
      clipboard={app.clipboard}
      nav={base.nav}
      tabs={base.tabs}
      bindings={actions.bindings}
      visibleVersion={panes.visibleVersion}
      actionOf={actions.actionOf}
      run={actions.run}
      browse={actions.browseFor}
      barOf={actions.barOf}
      otherLabel={otherTab ? panes.shownTitle(otherTab) : null}
      otherKey={otherTab ? `${otherTab.id}\u0000${otherTab.current_path}\u0000${!!otherTab.unavailable}` : ""}
      setPrefs={base.setPrefs}
      setPaneView={panes.setPaneView}
      viewRef={(h) => (base.views.current[side] = h)}
      topBar={panes.paneTopBars ? topBarOf(w, side, tab, false) : null}
      servers={base.servers}
      retries={base.retries}
      homePath={panes.homePath}
      trash={trash}
      canRestoreTrash={panes.canRestoreTrash}
      onEmptyTrash={() => void windowEmptyTrash(store, trashName(trash))}
      onReconnectDevice={panes.devices.reconnect}
      loadedAt={panes.ages.loadedAt(tab.id)}
      bottomPanel={placed.panels.some((panel) => panel.place === side) ? bottomPanelOf(w, placed.placement, side, tab) : null}
      terminals={terminals.terminalStore}
      onTogglePanel={() => terminals.terms.togglePanel(tab)}
      onCloseTab={panes.closeTab}
      onTabMenu={actions.barMenus.tab}
      onLocationMenu={actions.barMenus.crumb}
      onReplacePane={panes.replacePane}
      onEditServer={(target) => panes.openConnect(side, target)}
      onMoveTab={panes.moveTab}
      canDropFiles={transfers.canDrop}
      onDropFiles={(location, e) => void transfers.dropEntries(location, dragEffect(e.dataTransfer.effectAllowed))}
      onActivate={() => panes.activatePane(side)}
      search={search}
      session={search.sessions.of(tab)}
      searchVersion={panes.searchVersion}
    />
  );
}
