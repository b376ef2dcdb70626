// The sidebar: Bookmarks, Locations and the Folders tree of the active tab. The logic lives in the plain
// modules beside it; this component wires it and puts the sections together (Places.tsx, Locations.tsx,
// FolderTree.tsx, with their headers and resizers). See index.ts for the props the window passes.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import type { NavigationController } from "../navigation/controller";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import { sidebarDevices, type ConnectionMemory, type ServerActions, type ServerEntry } from "../servers/connections";
import type { BackendStore } from "../listing/backend";
import type { PaneId } from "../state/types";
import { windowBookmarkActions, type BookmarkActions } from "./actions";
import { BookmarkStylePopover } from "./StylePopover";
import { bookmarks, readCustomisation, SECTION_TITLE, type Bookmark, type PinPosition } from "./bookmarks";
import type { Volume } from "./data";
import { DirCache } from "./dirCache";
import { FolderTree } from "./FolderTree";
import { Locations } from "./Locations";
import { Places } from "./Places";
import { PlacesDivider, WidthResizer } from "./resizers";
import { SectionHeader, TreeFoldButton } from "./SectionHeader";
import {
  activeEntry,
  clampWidth,
  computerPath,
  DEFAULT_PLACES_HEIGHT,
  DEFAULT_WIDTH,
  homeVolume,
  keyedEntries,
  localRoots,
  networkPlace,
  rowMove,
} from "./sections";
import { TreeExpansion } from "./tree";
import { openPlacesMenu } from "./menus";
import { useBookmarkDrag } from "./bookmarkDrag";
import type { MenuPoint, RowWiring } from "./row";
import { useEntryMenu } from "./useEntryMenu";
import { useActiveFolder, useServerEntries, useSidebarData, windowConnections, type ActiveFolder } from "./useSidebar";
import "./sidebar.css";
import { trashPlace } from "./trash";

export type NavigateMode = "default" | "tab";

export type SidebarEntry =
  | { type: "place"; path: string; name: string; bookmark: Bookmark }
  | { type: "computer"; path: string; name: string }
  | { type: "root"; path: string; name: string; volume: Volume | null }
  | { type: "network"; path: string; name: string }
  | { type: "folder"; path: string; name: string };

export interface SidebarProps {
  store: BackendStore;
  nav: NavigationController;
  bookmarkActions?: BookmarkActions;
  servers?: readonly ServerEntry[];
  memory?: ConnectionMemory;
  draggingFolders?: boolean;
  onNavigate?(path: string, mode: NavigateMode, bookmark: boolean): void;
  onContextMenu?(event: React.MouseEvent | MenuPoint, entry: SidebarEntry): void;
  // Opens the server's menu at a point (a pointer's, or below the focused row for the keyboard).
  onServerMenu?(server: ServerEntry, at: { clientX: number; clientY: number }): void;
  onConnect?(): void;
  onDrop?(path: string, event: React.DragEvent): void;
  onUnmount?(volume: Volume): void;
  onDisconnect?(target: string): void;
  // A location in the other pane; in a new tab with its terminal; the Clean Folder dialog on it.
  onOpenInOtherPane?(location: string): void;
  onTerminalHere?(location: string): void;
  onCleanFolder?(location: string): void;
  // The window's server actions; without them the sidebar makes its own.
  serverActions?: ServerActions;
}

// Tree expansion is kept per window, across hiding and showing the sidebar.
const windowTree = new TreeExpansion();
// The tree expands the crumbs of a new active folder as the sidebar takes the folder, so that one
// drawing shows both.
const followTree = (folder: ActiveFolder) =>
  void windowTree.follow(
    folder.tab.current_path,
    folder.tab.crumbs.map((c) => c.path),
  );

const modeOf = (e: React.MouseEvent): NavigateMode => (e.ctrlKey || e.metaKey || e.button === 1 ? "tab" : "default");

// Up and down among the rows of the places and locations (the tree has keys of its own).
function moveAmongRows(root: HTMLElement | null, e: React.KeyboardEvent) {
  if ((e.target as Element).closest('[role="tree"]')) return;
  const rows = [...(root?.querySelectorAll<HTMLElement>("[data-sidebar-row]") ?? [])];
  const at = rows.indexOf(document.activeElement as HTMLElement);
  const next = rowMove(rows.length, at, {
    key: e.key,
    alt: e.altKey,
    ctrl: e.ctrlKey,
    meta: e.metaKey,
    composing: e.nativeEvent.isComposing,
  });
  if (next === null) return;
  e.preventDefault();
  rows[next].focus({ preventScroll: true });
  rows[next].scrollIntoView({ block: "nearest" });
}

// Drawn again only when its properties or what it reads of the stores change.
export const Sidebar = memo(SidebarImpl);

function SidebarImpl(props: SidebarProps) {
  const { store, nav } = props;
  const prefsContext = usePrefs();
  const { prefs, keymaps } = prefsContext;
  const data = useSidebarData(store);
  const folder = useActiveFolder(store, followTree);
  const computedServers = useServerEntries(store, nav, props.memory ?? windowConnections);
  const servers = props.servers ?? computedServers;
  const actions = useMemo(
    () => props.bookmarkActions ?? windowBookmarkActions(store, prefsContext.store),
    [props.bookmarkActions, store, prefsContext.store],
  );
  const [cache] = useState(() => new DirCache());
  useEffect(() => () => cache.close(), [cache]);

  const pane: PaneId = folder?.pane ?? "left";
  const tab = folder?.tab;
  const activePath = tab?.current_path ?? null;
  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);

  const custom = useMemo(() => readCustomisation(prefs.sidebarPlaces), [prefs.sidebarPlaces]);
  const shown = useMemo(() => bookmarks(data.places, custom), [data.places, custom]);
  const roots = useMemo(() => localRoots(data, shown), [data, shown]);
  const computer = computerPath(data);
  const network = networkPlace(data);
  const collapsed = Array.isArray(prefs.collapsed) ? prefs.collapsed : [];
  const width = clampWidth(Number.isFinite(prefs.sidebarWidth) ? prefs.sidebarWidth : DEFAULT_WIDTH);
  const placesHeight = Number.isFinite(prefs.sidebarPlacesHeight) ? prefs.sidebarPlacesHeight : DEFAULT_PLACES_HEIGHT;
  const active = activeEntry(keyedEntries(shown, computer, roots, servers), activePath);
  // The trash is a root of the tree as well: shown from the trash down, not through the hidden folders
  // that hold it.
  const treeRoots = useMemo(() => {
    const trash = trashPlace(data, prefs.sidebarPlaces);
    const roots = sidebarDevices(data.devices, servers).flatMap((d) => d.roots);
    return trash ? [...roots, { kind: "trash", ...trash }] : roots;
  }, [data, servers, prefs.sidebarPlaces]);

  // ---- navigation and menus ------------------------------------------------------------------------
  const navigate = useCallback(
    (path: string, mode: NavigateMode, bookmark = false) => {
      if (props.onNavigate) return props.onNavigate(path, mode, bookmark);
      if (mode === "tab") void nav.openInNewTab(pane, path);
      else if (tab) void nav.navigate(pane, tab.id, path);
      else void nav.openNewTab(pane, path);
    },
    [props, nav, pane, tab],
  );

  const root = useRef<HTMLElement>(null);
  const { entryMenu, styling, closeStyling, disconnect, unmount } = useEntryMenu(props, {
    store,
    nav,
    data,
    actions,
    bindings,
    navigate,
    root,
  });
  const rows: RowWiring = {
    mark: (key) => (active?.key === key ? (active.current ? "current" : "within") : undefined),
    open: (path, e, bookmark = false) => navigate(path, modeOf(e), bookmark),
    menu: entryMenu,
    onDrop: props.onDrop,
  };

  const placesCollapsed = collapsed.includes("places");
  const placesMenu = (e: React.MouseEvent) => openPlacesMenu(e, data.places, custom, actions);

  // ---- bookmark reordering -------------------------------------------------------------------------
  const [announcement, setAnnouncement] = useState("");
  const placesList = useRef<HTMLDivElement>(null);
  const moveBookmark = (path: string, target: PinPosition) => {
    const said = actions.move(path, target);
    if (said) setAnnouncement(said);
  };
  const drag = useBookmarkDrag(placesList, moveBookmark);

  const home = data.places.find((p) => p.kind === "home");
  // Re-render when the fold button's state changes.
  useSyncExternalStore(windowTree.subscribe, windowTree.getVersion);

  return (
    <nav
      ref={root}
      className="sidebar"
      aria-label="Sidebar"
      data-testid="sidebar"
      style={{ width }}
      onKeyDown={(e) => moveAmongRows(root.current, e)}
    >
      {/* The section's own menu opens from anywhere in it but its rows: its header and label too. */}
      <section className="sidebar-section" data-section="places" onContextMenu={placesMenu}>
        <SectionHeader id="places" title={SECTION_TITLE} collapsed={collapsed} />
        {!placesCollapsed && (
          <Places
            shown={shown}
            servers={servers}
            homeSpace={home ? homeVolume(data, home.path) : null}
            draggingFolders={props.draggingFolders}
            bookmarkShortcut={shortcutLabel(bindings, "bookmark").split(" / ")[0]}
            height={placesHeight}
            list={placesList}
            drag={drag}
            rows={rows}
            move={moveBookmark}
          />
        )}
      </section>
      {placesCollapsed ? (
        <hr className="sidebar-divider sidebar-divider--static" aria-hidden />
      ) : (
        <PlacesDivider height={placesHeight} sidebarHeight={() => root.current?.clientHeight ?? null} />
      )}
      <section className="sidebar-section" data-section="locations">
        <SectionHeader id="locations" title="Locations" collapsed={collapsed} />
        {!collapsed.includes("locations") && (
          <Locations
            computer={computer}
            roots={roots}
            network={network}
            servers={servers}
            connectShortcut={shortcutLabel(bindings, "connectSsh").split(" / ")[0]}
            rows={rows}
            unmount={unmount}
            disconnect={disconnect}
            onServerMenu={props.onServerMenu}
            onConnect={props.onConnect}
          />
        )}
      </section>
      <section className="sidebar-section sidebar-section--folders" data-section="folders">
        <SectionHeader id="folders" title="Folders" collapsed={collapsed} extra={<TreeFoldButton tree={windowTree} />} />
        {!collapsed.includes("folders") && tab && (
          <FolderTree
            tab={tab}
            roots={treeRoots}
            servers={servers}
            showHidden={prefs.showHidden}
            expansion={windowTree}
            cache={cache}
            onOpen={(path, newTab) => navigate(path, newTab ? "tab" : "default")}
            onContextMenu={(e, node) => entryMenu(e, { type: "folder", path: node.path, name: node.name })}
          />
        )}
      </section>
      <WidthResizer width={width} />
      <div className="sidebar-sr" aria-live="polite" data-testid="sidebar-announcement">
        {announcement}
      </div>
      {drag.ghost}
      {styling && (
        <BookmarkStylePopover
          bookmark={shown.find((b) => b.path === styling.bookmark.path) ?? styling.bookmark}
          x={styling.x}
          y={styling.y}
          onChange={(style) => actions.setStyle(styling.bookmark.path, style)}
          onClose={closeStyling}
        />
      )}
    </nav>
  );
}
