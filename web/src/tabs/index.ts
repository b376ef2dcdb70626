// The tab strip of a pane.
//
// <TabStrip side pane nav servers retries homePath? trash? terminals? filesDragging? onClose onMoveIn onPane
//           onContextMenu? canDropFiles? onDropFiles? onTabDrag?/>
//   side/pane      the pane ("left" | "right") and its PaneState; the shown tab is pane.active_tab_id.
//   nav            the NavigationController: selectTab, retryTab (reconnect) and openNewTab ("New tab" and
//                  double-clicking the list's empty part open a tab at the shown tab's location).
//   servers        the window's server entries (servers/connections `serverEntries`, or anything with
//                  {target, name, color?, connected, status}); retries: `nav.retries`.
//   homePath       the local home folder's location: tabs showing it are titled "Home".
//   trash          the trash folder and its name: tabs showing it are titled with the name.
//   terminals      tab id -> number of terminals.
//   filesDragging  a drag of files runs: tooltips stay closed.
//   onClose        the window's closeTab (middle click and the close button).
//   onMoveIn       a tab of the other pane was dropped here at an index: the window's moveTab (which turns
//                  split view on). Reordering inside the pane calls `reorder_tab` itself and hands the
//                  answer to onPane (replace the pane in the store).
//   onContextMenu  the tab menu; canDropFiles/onDropFiles: files dragged onto a tab (the tab is selected
//                  while they hover over it); onTabDrag: the dragged tab or null (sidebar bookmarking).
// The strip reads `tabDisplay`, `serverTabLabel` and the keymaps from the preferences provider.
//
// Test ids: tab-strip (also classes `tabstrip tab-strip`), tab-list, tab (data-tab-id, data-path,
// data-active, data-drop-path), tab-close, tab-terminals, tab-insert, tab-new, tab-scroll-left,
// tab-scroll-right.
export { TabStrip, type TabStripProps } from "./TabStrip";
export { ServerTile, tileColours } from "./ServerTile";
export { currentTabDrag, setTabDrag, subscribeTabDrag, isTabDrag, TAB_DRAG_TYPE, type TabDrag } from "./drag";
export * from "./labels";
