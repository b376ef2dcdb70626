// The sidebar and the panes (one, or two with the splitter between them), each behind its error
// boundary, a pane with its renaming, view menus and entry drags.
import type { ReactNode } from "react";

import { openClean } from "../analysis";
import { ViewMenusContext } from "../contextmenu";
import { trashName, windowEmptyTrash } from "../fileops";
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

export function sidebarOf(w: WindowParts): ReactNode {
  const { appRef, barMenus } = w;
  return (
    <ErrorBoundary what="The sidebar">
      <Sidebar
        store={w.store}
        nav={w.nav}
        servers={w.servers}
        bookmarkActions={w.bookmarks}
        serverActions={w.serverActions}
        onServerMenu={barMenus.server}
        onConnect={() => w.openConnect(appRef.current.active_pane ?? "left")}
        onOpenInOtherPane={(location) => barMenus.openInOtherPane(appRef.current.active_pane ?? "left", location)}
        onTerminalHere={(location) => w.terminalHere(appRef.current.active_pane ?? "left", location)}
        onCleanFolder={(location) => openClean(location)}
      />
    </ErrorBoundary>
  );
}

// The column of each shown pane, the splitter before the second one.
export function paneColumns(w: WindowParts, placed: ReturnType<typeof placedBottomPanels>): ReactNode[] {
  const { app, split, sides } = w;
  return sides.map((side, i) => {
    const tab = shownTab(app[paneKey(side)]);
    const node = tab ? (
      <ErrorBoundary key={side} what={`The ${side} pane`} resetKey={`${tab.id}\u0000${tab.current_path}`}>
        <RenameContext.Provider value={w.renameScopes[side]}>
          <ViewMenusContext.Provider value={w.viewMenus.forSide(side)}>
            <EntryDragContext.Provider value={w.entryDrags[side]}>{paneOf(w, placed, side)}</EntryDragContext.Provider>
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
      return [w.splitter, column];
    }
    return column;
  });
}

function paneOf(w: WindowParts, placed: ReturnType<typeof placedBottomPanels>, side: PaneId): ReactNode {
  const { app, split, prefs, tabState, search, store, terms, trash } = w;
  const pane = app[paneKey(side)];
  const tab = shownTab(pane)!;
  const otherTab = split ? shownTab(app[paneKey(otherSide(side))]) : undefined;
  return (
    <Pane
      key={side}
      side={side}
      pane={pane}
      tab={tab}
      active={side === w.active}
      split={split}
      prefs={prefs}
      view={tabState.views.get(tab.id)}
      ghosts={tabState.ghosts.get(tab.id)}
      columnRoot={tabState.columnRoots.get(tab.id) ?? null}
      visible={w.visible}
      clipboard={app.clipboard}
      nav={w.nav}
      tabs={w.tabs}
      bindings={w.bindings}
      visibleVersion={w.visibleVersion}
      actionOf={w.actionOf}
      run={w.run}
      browse={w.browseFor}
      barOf={w.barOf}
      otherLabel={otherTab ? w.shownTitle(otherTab) : null}
      otherKey={otherTab ? `${otherTab.id}\u0000${otherTab.current_path}\u0000${!!otherTab.unavailable}` : ""}
      setPrefs={w.setPrefs}
      setPaneView={w.setPaneView}
      viewRef={(h) => (w.views.current[side] = h)}
      topBar={w.paneTopBars ? topBarOf(w, side, tab, false) : null}
      servers={w.servers}
      retries={w.retries}
      homePath={w.homePath}
      trash={trash}
      canRestoreTrash={w.canRestoreTrash}
      onEmptyTrash={() => void windowEmptyTrash(store, trashName(trash))}
      onReconnectDevice={w.devices.reconnect}
      loadedAt={w.ages.loadedAt(tab.id)}
      bottomPanel={placed.panels.some((panel) => panel.place === side) ? bottomPanelOf(w, placed.placement, side, tab) : null}
      terminals={w.terminalStore}
      onTogglePanel={() => terms.togglePanel(tab)}
      onCloseTab={w.closeTab}
      onTabMenu={w.barMenus.tab}
      onReplacePane={w.replacePane}
      onEditServer={(target) => w.openConnect(side, target)}
      onMoveTab={w.moveTab}
      onActivate={() => w.activatePane(side)}
      search={search}
      session={search.sessions.of(tab)}
      searchVersion={w.searchVersion}
    />
  );
}
