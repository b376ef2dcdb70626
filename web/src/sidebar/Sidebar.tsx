// The sidebar: Bookmarks, Locations and the Folders tree of the active tab. The logic lives in the plain
// modules beside it; this component draws and wires it. See index.ts for the props the window passes.
import { IconAlertTriangle, IconChevronDown, IconDots, IconPlayerEject, IconPlugConnectedX, IconPlus } from "@tabler/icons-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";

import { trashPlace } from "../fileops";
import type { NavigationController } from "../navigation/controller";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import { sidebarDevices, type ConnectionMemory, type ServerActions, type ServerEntry } from "../servers/connections";
import type { BackendStore } from "../state/backend";
import type { PaneId } from "../state/types";
import { windowBookmarkActions, windowServerActions, type BookmarkActions } from "./actions";
import { windowDevices } from "./devices";
import { BookmarkStylePopover } from "./StylePopover";
import { bookmarks, readCustomisation, SECTION_TITLE, stepTarget, type Bookmark } from "./bookmarks";
import type { Volume } from "./data";
import { DirCache } from "./dirCache";
import { FolderTree } from "./FolderTree";
import { KindIcon, ServerTile, setIcon } from "./icons";
import {
  activeEntry,
  bookmarkTitle,
  clampPlacesHeight,
  clampWidth,
  computerPath,
  DEFAULT_PLACES_HEIGHT,
  DEFAULT_WIDTH,
  heightKey,
  homeVolume,
  keyedEntries,
  localRoots,
  MAX_WIDTH,
  MIN_WIDTH,
  networkPlace,
  rowMove,
  serverAccessibleName,
  serverTitle,
  showsWarning,
  toggleSection,
  volumeTitle,
  widthKey,
  type SectionId,
} from "./sections";
import { TreeExpansion } from "./tree";
import { openEntryMenu, openPlacesMenu } from "./menus";
import { useBookmarkDrag } from "./bookmarkDrag";
import { sidebarRow, VolumeSpace, type MenuPoint, type RowProps } from "./row";
import { useActiveFolder, useServerEntries, useSidebarData, windowConnections, type ActiveFolder } from "./useSidebar";
import "./sidebar.css";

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

const noModifiers = (e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean }) => !e.altKey && !e.ctrlKey && !e.metaKey;

// Drawn again only when its properties or what it reads of the stores change.
export const Sidebar = memo(SidebarImpl);

function SidebarImpl(props: SidebarProps) {
  const { store, nav } = props;
  const prefsContext = usePrefs();
  const { prefs, setPrefs, keymaps } = prefsContext;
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
  const markOf = (key: string) => (active?.key === key ? (active.current ? "current" : "within") : undefined);
  // The trash is a root of the tree as well: shown from the trash down, not through the hidden folders
  // that hold it.
  const treeRoots = useMemo(() => {
    const trash = trashPlace(data, prefs.sidebarPlaces);
    const roots = sidebarDevices(data.devices, servers).flatMap((d) => d.roots);
    return trash ? [...roots, { kind: "trash", ...trash }] : roots;
  }, [data, servers, prefs.sidebarPlaces]);

  // ---- navigation ----------------------------------------------------------------------------------
  const navigate = useCallback(
    (path: string, mode: NavigateMode, bookmark = false) => {
      if (props.onNavigate) return props.onNavigate(path, mode, bookmark);
      if (mode === "tab") void nav.openInNewTab(pane, path);
      else if (tab) void nav.navigate(pane, tab.id, path);
      else void nav.openNewTab(pane, path);
    },
    [props, nav, pane, tab],
  );
  const modeOf = (e: React.MouseEvent): NavigateMode => (e.ctrlKey || e.metaKey || e.button === 1 ? "tab" : "default");

  const entryMenu = (e: React.MouseEvent | MenuPoint, entry: SidebarEntry) =>
    openEntryMenu(
      {
        onContextMenu: props.onContextMenu,
        onOpenInOtherPane: props.onOpenInOtherPane,
        onTerminalHere: props.onTerminalHere,
        onCleanFolder: props.onCleanFolder,
        store,
        data,
        sidebarPlaces: prefs.sidebarPlaces,
        actions,
        bindings,
        anchorOf: (path) => root.current?.querySelector(`[data-sidebar-row][data-path="${CSS.escape(path)}"]`) ?? null,
        navigate,
        style: (bookmark, x, y) => setStyling({ bookmark, x, y }),
        devices,
        disconnect: (target) => disconnect(target),
      },
      e,
      entry,
    );
  const [styling, setStyling] = useState<{ bookmark: Bookmark; x: number; y: number } | null>(null);
  const devices = useMemo(() => windowDevices(store), [store]);

  const placesMenu = (e: React.MouseEvent) => openPlacesMenu(e, data.places, custom, actions);

  // ---- servers -------------------------------------------------------------------------------------
  const ownActions = useMemo(
    () => props.serverActions ?? windowServerActions(store, nav, prefsContext.store, props.memory ?? windowConnections),
    [props.serverActions, prefsContext.store, store, nav, props.memory],
  );
  const disconnect = (target: string) =>
    props.onDisconnect ? props.onDisconnect(target) : void ownActions.run(target, "disconnect");

  const unmount = (volume: Volume) => (props.onUnmount ? props.onUnmount(volume) : void devices.unmount(volume, false));

  // ---- sizes ---------------------------------------------------------------------------------------
  const root = useRef<HTMLElement>(null);
  const sidebarHeight = () => root.current?.clientHeight ?? null;
  const startDrag = (e: React.PointerEvent, onMove: (dx: number, dy: number) => void) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const move = (m: PointerEvent) => onMove(m.clientX - x0, m.clientY - y0);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      document.body.style.removeProperty("cursor");
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const placesCollapsed = collapsed.includes("places");

  // ---- keyboard among rows ---------------------------------------------------------------------------
  const onRowsKey = (e: React.KeyboardEvent) => {
    if ((e.target as Element).closest('[role="tree"]')) return;
    const rows = [...(root.current?.querySelectorAll<HTMLElement>("[data-sidebar-row]") ?? [])];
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
  };

  // ---- bookmark reordering -------------------------------------------------------------------------
  const [announcement, setAnnouncement] = useState("");
  const placesList = useRef<HTMLDivElement>(null);
  const drag = useBookmarkDrag(placesList, (path, target) => {
    const said = actions.move(path, target);
    if (said) setAnnouncement(said);
  });

  const row = (p: RowProps) => sidebarRow(p, props.onDrop);
  const home = data.places.find((p) => p.kind === "home");
  const homeSpace = home ? homeVolume(data, home.path) : null;

  // ---- sections ------------------------------------------------------------------------------------
  const header = (id: SectionId, title: string, extra?: ReactNode) => (
    <div className="sidebar-section__header">
      <button
        type="button"
        className="sidebar-section__toggle"
        aria-expanded={!collapsed.includes(id)}
        data-testid="sidebar-section-toggle"
        data-section={id}
        onClick={() => setPrefs({ collapsed: toggleSection(collapsed, id) })}
      >
        <IconChevronDown size={12} className={collapsed.includes(id) ? "chevron chevron--closed" : "chevron"} aria-hidden />
        {title}
      </button>
      {extra}
    </div>
  );

  const bookmarkRow = (b: Bookmark) => {
    const Glyph = b.style?.icon ? setIcon(b.style.icon) : null;
    const colour = b.style?.color ? `var(--mantine-color-${b.style.color}-filled)` : undefined;
    return row({
      key: `place:${b.path}`,
      path: b.path,
      label: b.name,
      icon: Glyph ? (
        <Glyph size={16} stroke={1.7} color={colour} aria-hidden className="sidebar-icon" />
      ) : (
        <KindIcon kind={b.kind} color={colour} />
      ),
      title: bookmarkTitle(b.path, servers),
      testId: "bookmark",
      mark: markOf(`place:${b.path}`),
      extra: b.kind === "home" ? <VolumeSpace volume={homeSpace} /> : null,
      onClick: (e) => {
        if (drag.consumeClick()) return;
        navigate(b.path, modeOf(e), true);
      },
      onContextMenu: (e) => entryMenu(e, { type: "place", path: b.path, name: b.name, bookmark: b }),
      onPointerDown: (e) => {
        if (e.button === 0 && noModifiers(e)) drag.press(e, b);
      },
      onKeyDown: (e) => {
        if (!e.altKey || e.ctrlKey || e.metaKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
        e.preventDefault();
        e.stopPropagation();
        const target = stepTarget(shown, b.path, e.key === "ArrowUp" ? -1 : 1);
        if (!target) return;
        const said = actions.move(b.path, target);
        if (said) setAnnouncement(said);
        requestAnimationFrame(() =>
          placesList.current?.querySelector<HTMLElement>(`[data-testid="bookmark"][data-path="${CSS.escape(b.path)}"]`)?.focus(),
        );
      },
    });
  };

  const bookmarkShortcut = shortcutLabel(bindings, "bookmark").split(" / ")[0];
  const connectShortcut = shortcutLabel(bindings, "connectSsh").split(" / ")[0];

  const placesBody = (
    <div
      ref={placesList}
      className="sidebar-places"
      style={{ maxHeight: placesHeight }}
      data-testid="sidebar-places"
      onContextMenu={placesMenu}
    >
      {props.draggingFolders && (
        <div className="sidebar-hint" data-testid="sidebar-drop-hint">
          {shown.length > 0 ? "Drop to add here, or between shortcuts" : `Drop to add to ${SECTION_TITLE}`}
        </div>
      )}
      {shown.length === 0 && !props.draggingFolders && (
        <div className="sidebar-empty" data-testid="sidebar-empty">
          <div>Keep favorite folders close.</div>
          <small>
            Drag a folder here
            {bookmarkShortcut !== "" && (
              <>
                {" or press "}
                <kbd>{bookmarkShortcut}</kbd>
              </>
            )}
            .
          </small>
        </div>
      )}
      {shown.map((b) => (
        <div key={b.path} className={drag.markerFor(b.path)}>
          {bookmarkRow(b)}
        </div>
      ))}
    </div>
  );

  const serverRow = (s: ServerEntry) =>
    row({
      key: `server:${s.target}`,
      path: s.path,
      label: s.name,
      icon: <ServerTile name={s.name} color={s.color} icon={s.icon} status={s.status} />,
      title: serverTitle(s),
      aria: serverAccessibleName(s),
      testId: "sidebar-server",
      mark: markOf(`server:${s.target}`),
      drop: s.connected,
      busy: s.status === "connecting",
      extra: showsWarning(s) ? (
        <IconAlertTriangle size={14} className="sidebar-warning" data-testid="server-warning" aria-hidden />
      ) : null,
      after: (
        <>
          {props.onServerMenu && (
            <button
              type="button"
              className="sidebar-row__button"
              aria-label={`Options for ${s.name}`}
              title={`Options for ${s.name}`}
              data-testid="server-options"
              onClick={(e) => {
                e.stopPropagation();
                // Under the button, as button menus open.
                const box = e.currentTarget.getBoundingClientRect();
                props.onServerMenu?.(s, { clientX: box.left, clientY: box.bottom + 6 });
              }}
            >
              <IconDots size={14} aria-hidden />
            </button>
          )}
          {s.connected && (
            <button
              type="button"
              className="sidebar-row__button"
              aria-label={`Disconnect ${s.name}`}
              title={`Disconnect ${s.name}`}
              data-testid="server-disconnect"
              onClick={(e) => {
                e.stopPropagation();
                disconnect(s.target);
              }}
            >
              <IconPlugConnectedX size={14} aria-hidden />
            </button>
          )}
        </>
      ),
      onClick: (e) => navigate(s.path, modeOf(e)),
      onContextMenu: props.onServerMenu
        ? (e) => {
            e.preventDefault();
            props.onServerMenu?.(s, e);
          }
        : undefined,
    });

  const locationsBody = (
    <div className="sidebar-locations" data-testid="sidebar-locations">
      {computer &&
        row({
          key: "computer",
          path: computer,
          label: "This computer",
          icon: <KindIcon kind="computer" />,
          title: computer,
          testId: "sidebar-item",
          mark: markOf("computer"),
          drop: false,
          onClick: (e) => navigate(computer, modeOf(e)),
          onContextMenu: (e) => entryMenu(e, { type: "computer", path: computer, name: "This computer" }),
        })}
      {roots.map((r) =>
        row({
          key: `root:${r.path}`,
          path: r.path,
          label: r.name,
          icon: <KindIcon kind={r.kind} />,
          title: volumeTitle(r.path, r.volume),
          testId: "sidebar-item",
          mark: markOf(`root:${r.path}`),
          extra: <VolumeSpace volume={r.volume} />,
          after: r.ejectable ? (
            <button
              type="button"
              className="sidebar-row__button"
              aria-label={`Unmount ${r.name}`}
              title={`Unmount ${r.name}`}
              data-testid="sidebar-eject"
              onClick={(e) => {
                e.stopPropagation();
                if (r.volume) unmount(r.volume);
              }}
            >
              <IconPlayerEject size={14} aria-hidden />
            </button>
          ) : null,
          onClick: (e) => navigate(r.path, modeOf(e)),
          onContextMenu: (e) => entryMenu(e, { type: "root", path: r.path, name: r.name, volume: r.volume }),
        }),
      )}
      {network &&
        row({
          key: "network",
          path: network.path,
          label: network.name,
          icon: <KindIcon kind="network" />,
          title: network.path,
          testId: "sidebar-item",
          mark: markOf("network"),
          drop: false,
          onClick: (e) => navigate(network.path, modeOf(e)),
          onContextMenu: (e) => entryMenu(e, { type: "network", path: network.path, name: network.name }),
        })}
      {servers.map(serverRow)}
      {props.onConnect &&
        row({
          key: "connect",
          path: "",
          label: "Connect to Server…",
          icon: <IconPlus size={16} aria-hidden className="sidebar-icon" />,
          title: `Connect to Server${connectShortcut !== "" ? ` (${connectShortcut})` : ""}`,
          testId: "sidebar-connect",
          drop: false,
          onClick: () => props.onConnect?.(),
        })}
    </div>
  );

  const fold = windowTree.foldButton();
  const foldButton =
    fold === null ? null : (
      <button
        type="button"
        className="sidebar-section__fold"
        data-testid="tree-fold"
        onClick={() => (fold === "collapse" ? windowTree.collapseAll() : windowTree.restore())}
      >
        {fold === "collapse" ? "Collapse all" : "Restore folders"}
      </button>
    );
  // Re-render when the fold button's state changes.
  useSyncExternalStore(windowTree.subscribe, windowTree.getVersion);

  return (
    <nav ref={root} className="sidebar" aria-label="Sidebar" data-testid="sidebar" style={{ width }} onKeyDown={onRowsKey}>
      <section className="sidebar-section" data-section="places">
        {header("places", SECTION_TITLE)}
        {!placesCollapsed && placesBody}
      </section>
      {placesCollapsed ? (
        <hr className="sidebar-divider sidebar-divider--static" aria-hidden />
      ) : (
        <div
          className="sidebar-divider"
          role="separator"
          aria-orientation="horizontal"
          aria-label={`Resize ${SECTION_TITLE}`}
          aria-valuenow={placesHeight}
          title="Drag or use arrow keys to resize · Home to reset"
          tabIndex={0}
          data-testid="sidebar-divider"
          onPointerDown={(e) => {
            const start = placesHeight;
            startDrag(e, (_, dy) => setPrefs({ sidebarPlacesHeight: clampPlacesHeight(start + dy, sidebarHeight()) }));
          }}
          onKeyDown={(e) => {
            const next = heightKey(placesHeight, { key: e.key, shift: e.shiftKey }, sidebarHeight());
            if (next === null) return;
            e.preventDefault();
            e.stopPropagation();
            setPrefs({ sidebarPlacesHeight: next });
          }}
        />
      )}
      <section className="sidebar-section" data-section="locations">
        {header("locations", "Locations")}
        {!collapsed.includes("locations") && locationsBody}
      </section>
      <section className="sidebar-section sidebar-section--folders" data-section="folders">
        {header("folders", "Folders", foldButton)}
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
      <div
        className="sidebar-resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        aria-valuenow={width}
        aria-valuemin={MIN_WIDTH}
        aria-valuemax={MAX_WIDTH}
        tabIndex={0}
        data-testid="sidebar-resizer"
        onPointerDown={(e) => {
          const start = width;
          startDrag(e, (dx) => setPrefs({ sidebarWidth: clampWidth(start + dx) }));
        }}
        onKeyDown={(e) => {
          const next = widthKey(width, { key: e.key, shift: e.shiftKey });
          if (next === null) return;
          e.preventDefault();
          e.stopPropagation();
          setPrefs({ sidebarWidth: next });
        }}
      />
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
          onClose={() => setStyling(null)}
        />
      )}
    </nav>
  );
}
