// The top bar of a pane (the path bar with its history and bookmark buttons), drawn in the pane or in
// the header bar. It is made again only when something it shows changed, not at each snapshot of a
// listing.
import type { ReactNode } from "react";

import type { PaneId, TabState } from "../state/types";
import { EditingTopBar } from "./editing";
import type { WindowParts } from "./parts";

export function topBarOf(w: WindowParts, side: PaneId, shown: TabState, inHeader: boolean): ReactNode {
  const { tabState, bookmarks, sidebarData, servers, retries, nav, editing, views } = w.base;
  const { held, search, activatePane } = w.panes;
  const { barMenus } = w.actions;
  const tab = held.tab(shown);
  const ghosts = tabState.ghosts.get(tab.id);
  const canBookmark = bookmarks.canBookmark(tab.current_path);
  const isBookmarked = bookmarks.isBookmarked(tab.current_path);
  const inputs = [tab, ghosts, sidebarData, servers, retries, canBookmark, isBookmarked];
  return held.get(`${side}\u0000${inHeader}`, [...inputs, nav, barMenus, search, bookmarks, activatePane], () => (
    <EditingTopBar
      key={`${side}-top`}
      side={side}
      tab={tab}
      nav={nav}
      ghosts={ghosts}
      sidebar={sidebarData}
      servers={servers}
      retries={retries}
      editing={editing}
      focusView={() => views.current[side]?.focus()}
      inHeader={inHeader}
      onActivate={() => activatePane(side)}
      onHistoryMenu={(e, forward) => barMenus.history(side, tab, e, forward)}
      onCrumbMenu={(e, crumb) => barMenus.crumb(side, tab, e, crumb)}
      onChildrenMenu={(anchor, crumb, next, owner) => barMenus.children(side, tab, anchor, crumb, next, owner)}
      onFoldedMenu={(anchor, crumbs, owner) => barMenus.folded(side, tab, anchor, crumbs, owner)}
      onLocationMenu={(anchor, owner) => barMenus.locationButton(side, tab, anchor, owner)}
      onSearch={() => search.open(side, tab, "names")}
      bookmark={{
        can: canBookmark,
        is: isBookmarked,
        toggle: () => bookmarks.toggle({ path: tab.current_path, name: tab.title }),
      }}
    />
  ));
}
