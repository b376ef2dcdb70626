// The menus of the top bar and the tab strip bound to the window: where each opens and what its
// entries do with the window's tabs, panes, bookmarks and preferences.
import type { MouseEvent } from "react";

import {
  childrenEntries,
  foldedEntries,
  historyMenu,
  locationButtonMenu,
  locationMenu,
  tabMenu,
  type BookmarkEntry,
  type Go,
  type LocationButtonRoot,
  type TerminalHere,
} from "../navigation/bars";
import { trashPlace } from "../fileops";
import * as core from "../ipc/commands.gen";
import { showMenu } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import type { Prefs, PrefsUpdate } from "../prefs";
import type { ServerActions, ServerEntry } from "../servers/connections";
import { targetOf, type SavedServer } from "../servers/targets";
import type { BookmarkActions } from "../sidebar/actions";
import { COMPUTER_PATH, isPrefix, localDevice, NETWORK_PATH, readSidebarData } from "../sidebar/data";
import { copyLocationText } from "../sidebar/actions";
import type { BackendStore } from "../listing/backend";
import { otherSide, paneKey, shownTab } from "../state/merge";
import type { Crumb, PaneId, TabState } from "../state/types";
import { openServerMenu, windowTabs } from "./serverBarMenu";

export interface BarMenusDeps {
  store: BackendStore;
  nav: NavigationController;
  prefs(): Prefs;
  setPrefs(update: PrefsUpdate): void;
  bookmarks: BookmarkActions;
  shortcut(action: string): string;
  servers(): readonly ServerEntry[];
  closeTab(side: PaneId, tabId: string): void;
  moveTab(from: PaneId, tabId: string, index: number | null): void;
  reopenTab(side: PaneId): void;
  // Asks before programs running in the terminals of these tabs end; true to go on.
  confirmEndPrograms?(tabIds: readonly string[]): Promise<boolean>;
  serverActions?: ServerActions;
  // The server connection dialog for a pane, prefilled with a server's record.
  editServer?(side: PaneId, record: SavedServer): void;
  // A new tab of the pane on a location with its terminal shown.
  terminalHere?(side: PaneId, location: string): void;
  // The server connection dialog for a pane.
  connectServer?(side: PaneId): void;
}

export interface BarMenus {
  history(side: PaneId, tab: TabState, e: MouseEvent<HTMLElement>, forward: boolean): void;
  crumb(side: PaneId, tab: TabState, e: MouseEvent<HTMLElement>, crumb: Crumb): void;
  children(side: PaneId, tab: TabState, anchor: HTMLElement, crumb: Crumb, next: Crumb | null, owner: string): void;
  folded(side: PaneId, tab: TabState, anchor: HTMLElement, crumbs: Crumb[], owner: string): void;
  locationButton(side: PaneId, tab: TabState, anchor: HTMLElement, owner: string): void;
  tab(side: PaneId, tab: TabState, e: MouseEvent<HTMLElement>): void;
  // The menu of a server of the sidebar, acting on the active pane.
  server(server: ServerEntry, at: { clientX: number; clientY: number }): void;
  // Shows a location in the other pane (split view turns on).
  openInOtherPane(side: PaneId, location: string): void;
}

// The root among `roots` that holds `location` (the longest prefix).
function holdingRoot(roots: readonly { path: string }[], location: string): string | null {
  let best: string | null = null;
  for (const r of roots) if (isPrefix(r.path, location) && (best === null || r.path.length > best.length)) best = r.path;
  return best;
}

export function windowBarMenus(deps: BarMenusDeps): BarMenus {
  const { store, nav } = deps;

  const openInOtherPane = (side: PaneId, location: string) => {
    if (!deps.prefs().split) deps.setPrefs({ split: true });
    const other = otherSide(side);
    const there = store.app ? shownTab(store.app[paneKey(other)]) : undefined;
    if (there) void nav.navigate(other, there.id, location);
    else void nav.openNewTab(other, location);
    nav.activatePane(other);
  };

  // Opens a location from a menu entry: in a new tab with the new-tab modifier, else in the tab.
  const goFrom =
    (side: PaneId, tab: TabState): Go =>
    (location, info) => {
      if (info.newTab) void nav.openInNewTab(side, location);
      else void nav.navigate(side, tab.id, location);
    };

  const bookmarkOf = (location: string, name: string): BookmarkEntry | null =>
    deps.bookmarks.canBookmark(location)
      ? {
          bookmarked: deps.bookmarks.isBookmarked(location),
          toggle: () => deps.bookmarks.toggle({ path: location, name }),
          shortcut: deps.shortcut("bookmark"),
        }
      : null;

  const terminalOf = (side: PaneId, tab: TabState): TerminalHere | null =>
    deps.terminalHere
      ? {
          shell: tab.capabilities.shell === true,
          trash: trashPlace(store.getSnapshot().side, deps.prefs().sidebarPlaces)?.path ?? null,
          open: (location) => deps.terminalHere?.(side, location),
        }
      : null;

  const copy = copyLocationText;
  const tabs = windowTabs(deps);

  return {
    openInOtherPane,

    history(side, tab, e, forward) {
      const entries = historyMenu(tab, forward, (steps) => void nav.goHistory(side, tab, forward, steps));
      if (entries.length === 0) return;
      showMenu({ items: entries, x: e.clientX, y: e.clientY });
    },

    crumb(side, tab, e, crumb) {
      const entries = locationMenu(
        crumb.path,
        {
          open: (location, how) => {
            if (how === "tab") void nav.openInNewTab(side, location);
            else if (how === "other-pane") openInOtherPane(side, location);
            else void nav.navigate(side, tab.id, location);
          },
          copy,
        },
        bookmarkOf(crumb.path, crumb.name),
        terminalOf(side, tab),
      );
      showMenu({ items: entries, x: e.clientX, y: e.clientY });
    },

    children(side, tab, anchor, crumb, next, owner) {
      const r = anchor.getBoundingClientRect();
      const go = goFrom(side, tab);
      const showHidden = deps.prefs().showHidden;
      showMenu({
        items: core.listDirs({ path: crumb.path }).then((folders) => childrenEntries(folders, next, showHidden, go)),
        x: r.left - 4,
        y: r.bottom + 8,
        owner,
        emptyLabel: "No folders",
      });
    },

    folded(side, tab, anchor, crumbs, owner) {
      const r = anchor.getBoundingClientRect();
      showMenu({ items: foldedEntries(crumbs, goFrom(side, tab)), x: r.left - 4, y: r.bottom + 8, owner });
    },

    locationButton(side, tab, anchor, owner) {
      const data = readSidebarData(store.getSnapshot().side);
      const local = localDevice(data);
      const here = tab.current_path;
      const target = targetOf(here);
      const servers = deps.servers();
      const server = target ? servers.find((s) => s.target === target) : undefined;
      const localRoots = local?.roots ?? [];
      const computerPlace = data.places.find((p) => p.path === COMPUTER_PATH);
      const computerPath = computerPlace
        ? computerPlace.path
        : (localRoots.find((r) => r.kind === "home")?.path ?? localRoots[0]?.path ?? null);
      const network = data.places.find((p) => p.path === NETWORK_PATH);
      const roots = server ? (server.device?.connected ? server.device.roots : []) : localRoots;
      const holding = holdingRoot(roots, here);
      const shownRoots: LocationButtonRoot[] = roots.map((r) => ({ name: r.name, path: r.path, current: r.path === holding }));
      const r = anchor.getBoundingClientRect();
      showMenu({
        items: locationButtonMenu(
          {
            computer: {
              current: target === null && !here.startsWith(NETWORK_PATH),
              path: localRoots.length > 0 ? computerPath : null,
            },
            network: network ? { name: network.name, path: network.path, current: here.startsWith(NETWORK_PATH) } : null,
            servers: servers.map((s) => ({ name: s.name, path: s.path, current: s.target === target })),
            rootsOf: server ? server.name : "this computer",
            roots: shownRoots,
          },
          goFrom(side, tab),
          deps.connectServer ? () => deps.connectServer?.(side) : undefined,
        ),
        x: r.left,
        y: r.bottom + 4,
        owner,
      });
    },

    tab(side, tab, e) {
      const pane = store.app?.[paneKey(side)];
      const p = deps.prefs();
      const entries = tabMenu(
        {
          tab,
          several: (pane?.tabs.length ?? 0) > 1,
          remote: targetOf(tab.current_path) !== null,
          compactTabs: p.tabDisplay === "compact",
          serverName: p.serverTabLabel === "name",
          shortcut: deps.shortcut,
          bookmark: bookmarkOf(tab.current_path, tab.title),
          shell: tab.capabilities.shell === true,
        },
        {
          newTab: () => void nav.openNewTab(side, tab.current_path),
          reopenTab: () => deps.reopenTab(side),
          openInOtherPane: () => openInOtherPane(side, tab.current_path),
          moveToOtherPane: () => deps.moveTab(side, tab.id, null),
          closeTab: () => deps.closeTab(side, tab.id),
          closeOtherTabs: () => void closeOthers(side, tab.id),
          setCompactTabs: (on) => deps.setPrefs({ tabDisplay: on ? "compact" : "scrollable" }),
          setServerName: (on) => deps.setPrefs({ serverTabLabel: on ? "name" : "tile" }),
          terminalHere: deps.terminalHere ? () => deps.terminalHere?.(side, tab.current_path) : undefined,
        },
      );
      showMenu({ items: entries, x: e.clientX, y: e.clientY });
    },

    server: (server, e) => openServerMenu(deps, tabs, openInOtherPane, server, e),
  };

  // Closes every other tab of the pane in turn.
  async function closeOthers(side: PaneId, keep: string): Promise<void> {
    const pane = store.app?.[paneKey(side)];
    if (!pane) return;
    await tabs.close(pane.tabs.filter((t) => t.id !== keep).map((tab) => ({ side, tab })));
  }
}
