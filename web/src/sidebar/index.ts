// The sidebar: Bookmarks, Locations (roots and volumes, the network, servers, "Connect to Server…") and
// the Folders tree of the active tab.
//
// The window drops it into its sidebar place (shown while the `sidebar` preference is on):
//
//   <Sidebar store={store} nav={nav} />
//
// Required props:
//   store   BackendStore     the app state mirror: its `side` is the `sidebar` answer (loaded and polled by
//                            the store), its active pane and tab give the active path and the tree.
//   nav     NavigationController  opens places, roots, servers and tree folders in the active pane
//                            (Ctrl/Meta or the middle button: a new tab); its retries give server status.
// Optional props (what is left out when absent is said for each):
//   bookmarkActions  BookmarkActions  the window's own `windowBookmarkActions(store, usePrefs().store)`,
//                    when it also serves the `bookmark` action and the menus' bookmark entries; else one
//                    is made from the same store and preferences.
//   servers          ServerEntry[]    the window's server list (useServerEntries(store, nav)); else the
//                    sidebar computes the same list itself.
//   memory           ConnectionMemory  servers seen connected / disconnected (default: windowConnections).
//   draggingFolders  boolean          folders are dragged over the window: shows the drop hint.
//   onNavigate(path, mode "default" | "tab", isBookmark)  replaces the opening through `nav`.
//   onContextMenu(event, entry)      the sidebar item menu; else a small menu (Open, Open in New Tab,
//                                    the bookmark entry) is shown.
//   onServerMenu(server, point)      the server menu; without it no "Options for <name>" button.
//   onConnect()                      opens the server connection dialog; without it no
//                                    "Connect to Server…" row.
//   onDrop(path, event)              drops on entries (every droppable row carries data-drop-path).
//   onUnmount(volume)                else `unmount` {path, eject: true} is called and its failure shown.
//   onDisconnect(target)             else the server is disconnected through ServerActions.
//
// Preferences read and written (through usePrefs): sidebarWidth, sidebarPlacesHeight, sidebarPlaces
// (bookmarks, written to settings.json by `save_settings`), collapsed, showHidden, servers, serverReopen,
// keyMode and the keymaps (`bookmark`, `connectSsh`).
//
// Test ids: sidebar (the nav), sidebar-section-toggle (data-section), sidebar-places, bookmark (data-path,
// data-active "current" | "within"), sidebar-empty, sidebar-drop-hint, sidebar-divider, sidebar-locations,
// sidebar-item (computer, roots, network; data-path, data-active), sidebar-space (data-level),
// sidebar-eject, sidebar-server (data-path) with server-tile (data-status), server-warning,
// server-options, server-disconnect; sidebar-connect; tree-fold; folder-tree; tree-node (data-path,
// data-expanded, data-index); tree-toggle; sidebar-resizer; sidebar-announcement.
export { Sidebar, type NavigateMode, type SidebarEntry, type SidebarProps } from "./Sidebar";
export { FolderTree } from "./FolderTree";
export { ServerTile, KindIcon, kindIcon, setIcon } from "./icons";
export { useServerEntries, useSidebarData, windowConnections } from "./useSidebar";
export {
  bookmarkActions,
  windowBookmarkActions,
  windowNotice,
  windowServerActions,
  type BookmarkActions,
  type BookmarkHost,
} from "./actions";
export * from "./bookmarks";
export * from "./data";
export * from "./sections";
export * from "./tree";
export { DirCache } from "./dirCache";
