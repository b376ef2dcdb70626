// One pane for its shown tab: the tab strip's place, the command bar, the view (or the column view) and
// the status bar.
import { ActionIcon, Button, Divider, Loader, Slider, Tooltip } from "@mantine/core";
import {
  IconAlertTriangle,
  IconArrowsSort,
  IconDots,
  IconColumns3,
  IconEyeOff,
  IconFilter,
  IconFolderOpen,
  IconLayoutBottombar,
  IconLayoutGrid,
  IconLayoutList,
  IconList,
  IconServer,
  IconTrash,
  IconZoomIn,
  IconZoomOut,
} from "@tabler/icons-react";
import { memo, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import { CommandBarButtons, commandBarItems, type CommandBarItem } from "../actions";
import type { BoundActions } from "../actions/bind";
import type { FileActionContext } from "../actions/catalogue";

import { ViewMenusContext } from "../contextmenu/window";
import { desktopHost, openEntries, openEntry, type BrowseHost } from "../desktop";
import type { ShownEntry, VisibleEntries } from "../files/visible";
import { formatSize, freeSpaceLevel } from "../format/format";
import * as core from "../ipc/commands.gen";
import { showMenu, closeMenu, openMenuOwner } from "../menus/store";
import type { NavigationController, Retry } from "../navigation/controller";
import { BUSY_BAR_DELAY_MS, FailureBar, TabConnectionBar, useHeldFor } from "../failures";
import type { ServerStatus } from "../failures/connectionBar";
import { isGvfs } from "../ipc/paths";
import type { ServerEntry } from "../servers/connections";
import { targetOf } from "../servers/targets";
import { TabStrip, tabTitle } from "../tabs";
import { trashName, type TrashPlace } from "../fileops/labels";
import {
  paneSort,
  paneView,
  shortcutLabel,
  type Bindings,
  type DetailColumn,
  type PaneView,
  type Prefs,
  type PrefsUpdate,
  type SortKey,
  type ViewMode,
} from "../prefs";
import type { ClipboardMark, Crumb, PaneId, PaneState, TabState } from "../state/types";
import type { TerminalsStore } from "../terminal/store";
import { ColumnView } from "../views/ColumnView";
import { QuickFiltersBar } from "../views/QuickFiltersBar";
import { FileView, keyOf, type FileViewHandle, type OpenHow } from "../views/FileView";
import type { ColumnId } from "../views/geometry";
import type { Selection } from "../state/selection";
import { sameBesidesListing, sameFieldsBesides, samePaneBesidesListing } from "./held";
import { offlineText, panelToggleTitle, statusText } from "./status";
import { NO_VIEW, setView, type TabStateStore, type ViewState } from "../state/tabState";
import { searchFailureBar } from "../search/failureBar";
import { localHits, SearchView } from "../search/SearchView";
import { isLocal, type Hit, type Layout, type Session, type WindowSearch } from "../search";

export interface PaneProps {
  // Opens the server connection dialog on the saved server with this target; without it no "Edit Server…".
  onEditServer?(target: string): void;
  side: PaneId;
  pane: PaneState;
  tab: TabState;
  active: boolean;
  split: boolean;
  prefs: Prefs;
  view: ViewState | undefined;
  ghosts: readonly Crumb[] | undefined;
  columnRoot: string | null;
  visible: VisibleEntries;
  clipboard: ClipboardMark | null;
  nav: NavigationController;
  tabs: TabStateStore;
  bindings: Bindings;
  // Changes whenever the tabs' filters change.
  visibleVersion: number;
  actionOf(e: KeyboardEvent | React.KeyboardEvent): string | null;
  run(action: string, side: PaneId): boolean;
  // Where the entries the pane's tab opens are shown.
  browse(side: PaneId, tabId: string): BrowseHost;
  // The pane's action context with its actions bound to the selection and to the folder, or null.
  barOf(side: PaneId): { context: FileActionContext; selection: BoundActions; folder: BoundActions } | null;
  // The label of the other pane's folder, and a key that changes with that folder and its state.
  otherLabel: string | null;
  otherKey: string;
  setPrefs(update: PrefsUpdate): void;
  setPaneView(side: PaneId, patch: Partial<PaneView>): void;
  viewRef(h: FileViewHandle | null): void;
  onActivate(): void;
  // The pane's own top bar (split view with a top bar in each pane), else null.
  topBar: React.ReactNode;
  servers: readonly ServerEntry[];
  retries: ReadonlyMap<string, Retry>;
  homePath: string | null;
  // The trash place of the sidebar, whether it can be restored from, and emptying it.
  trash: TrashPlace | null;
  canRestoreTrash: boolean;
  onEmptyTrash(): void;
  // The tab's bottom panel when it is placed in the pane; the terminals, whose panel the status bar's
  // toggle shows and hides.
  bottomPanel?: React.ReactNode;
  terminals?: TerminalsStore;
  onTogglePanel?(): void;
  // When the tab's listing of a server last changed while connected (null: not known).
  loadedAt?: number | null;
  // Reconnects the device that holds a location (a folder of a phone or camera that stopped answering).
  onReconnectDevice?(location: string): void;
  onCloseTab(side: PaneId, tabId: string): void;
  // The menu of a tab of the strip.
  onTabMenu(side: PaneId, tab: TabState, e: React.MouseEvent<HTMLElement>): void;
  onReplacePane(pane: PaneState): void;
  // Moves a tab out of pane `from` into the other pane.
  onMoveTab(from: PaneId, tabId: string, index: number | null): void;
  // The window's searches and this tab's search, if any (searchVersion changes with every session).
  search: WindowSearch;
  session: Session | undefined;
  searchVersion: number;
}

const VIEW_ICONS: Record<ViewMode, typeof IconLayoutGrid> = {
  grid: IconLayoutGrid,
  list: IconLayoutList,
  compact: IconList,
  columns: IconColumns3,
};
const VIEW_ACTIONS: [ViewMode, string][] = [
  ["grid", "viewGrid"],
  ["list", "viewList"],
  ["compact", "viewCompact"],
  ["columns", "viewColumns"],
];
const VIEW_WORDS: Record<ViewMode, string> = { grid: "grid", list: "list", compact: "compact", columns: "columns" };
const NO_HITS: Hit[] = [];
const NO_SELECTION: Selection = { selected: [], cursor: null };
const sortHits = (hits: Hit[] | null) => [...(hits ?? [])].sort((a, b) => b.score - a.score);
// Properties the window makes anew at each drawing; the bars do not use them.
const FRESH_CALLBACKS: ReadonlySet<string> = new Set(["viewRef", "onActivate", "onEmptyTrash", "bottomPanel", "onTogglePanel"]);
const NO_TERMINALS = { subscribe: () => () => undefined };

// Whether the pane's bars drawn with `held` still stand for `next`: a snapshot of the loading tab's
// listing changed nothing else (the last snapshot, which ends the loading, draws them again).
function sameBesidesStreaming(held: PaneProps, next: PaneProps): boolean {
  if (held === next) return true;
  if (!next.tab.loading || !held.tab.loading) return false;
  return (
    sameFieldsBesides(held, next, (k) => k === "tab" || k === "pane" || FRESH_CALLBACKS.has(k)) &&
    sameBesidesListing(held.tab, next.tab) &&
    samePaneBesidesListing(held.pane, next.pane)
  );
}

function PaneImpl(p: PaneProps) {
  const { side, tab, prefs } = p;
  // The properties the bars were last made with (see sameBesidesStreaming).
  const barsFor = useRef(p);
  if (!sameBesidesStreaming(barsFor.current, p)) barsFor.current = p;
  const bars = barsFor.current;
  const view = p.view ?? NO_VIEW;
  const menus = useContext(ViewMenusContext);
  const pv = paneView(prefs, side);
  const sort = useMemo(() => paneSort(prefs, side), [prefs, side]);
  // The entries change whenever the tab's files, the sort or the filters do, and at the frames' steps
  // that take a streaming listing's entries into its order.
  useSyncExternalStore(p.visible.subscribeSteps, p.visible.stepCount);
  const entries = p.visible.visible(tab);

  const onSelect = useCallback((s: Selection) => p.tabs.update((st) => setView(st, tab.id, s)), [p.tabs, tab.id]);

  // The view's handlers act on the tab as it stands when they run: a listing streaming in gives the tab a
  // new record at every snapshot, which redraws the view only when its entries changed.
  const tabNow = useRef(tab);
  tabNow.current = tab;
  const viewRefNow = useRef(p.viewRef);
  viewRefNow.current = p.viewRef;
  const viewRef = useCallback((h: FileViewHandle | null) => viewRefNow.current(h), []);

  // Folders and archives open in the window, files with their default applications.
  const open = useCallback(
    (entry: ShownEntry, how: OpenHow) => {
      const t = tabNow.current;
      void openEntry(desktopHost, p.browse(side, t.id), side, t, entry, how);
    },
    [p.browse, side],
  );
  const openSelection = useCallback(
    (how: OpenHow) => {
      const chosen = new Set(view.selected);
      const picked = entries.filter((e) => chosen.has(keyOf(e)));
      const t = tabNow.current;
      void openEntries(desktopHost, p.browse(side, t.id), side, t, picked, how);
    },
    [entries, p.browse, side, view.selected],
  );
  const onParent = useCallback(() => void p.nav.goUp(side, tabNow.current), [p.nav, side]);
  const onFilter = useCallback((text: string) => p.visible.setFilter(tabNow.current, text), [p.visible]);

  const setSort = useCallback(
    (key: SortKey) =>
      p.setPrefs((pr: Prefs) => {
        const s = paneSort(pr, side);
        const next = s.sortKey === key ? { ...s, sortDesc: !s.sortDesc } : { ...s, sortKey: key, sortDesc: false };
        return { paneSorts: { ...pr.paneSorts, [side]: next } };
      }),
    [p.setPrefs, side],
  );
  const setColumns = useCallback((order: ColumnId[]) => p.setPrefs({ columns: order as DetailColumn[] }), [p.setPrefs]);
  const setWidth = useCallback(
    (column: ColumnId, width: number | null) =>
      p.setPrefs((pr: Prefs) => {
        const held = { ...(pr.columnWidths?.[side] ?? {}) };
        if (width === null) delete held[column];
        else held[column] = width;
        return { columnWidths: { ...pr.columnWidths, [side]: held } };
      }),
    [p.setPrefs, side],
  );

  // ---- free space ------------------------------------------------------------------------------
  const [free, setFree] = useState<{ key: string; total: number; free: number } | null>(null);
  // Asked again when the listing's size changes, once it is complete (not at every batch while it streams).
  const freeKey = `${tab.id}\u0000${tab.current_path}\u0000${tab.loading ? "" : tab.files.length}`;
  useEffect(() => {
    if (!p.active && !p.split) return;
    let live = true;
    core.diskUsage({ paneId: side, tabId: tab.id }).then(
      (u) => live && setFree(u ? { key: tab.id + tab.current_path, total: u.total, free: u.free } : null),
      () => live && setFree(null),
    );
    return () => {
      live = false;
    };
  }, [freeKey, p.active, p.split, side, tab.id, tab.current_path]);
  const freeShown = free && free.key === tab.id + tab.current_path ? free : null;

  // The pane's width, which decides the command bar's buttons.
  const section = useRef<HTMLElement>(null);
  const [paneWidth, setPaneWidth] = useState<number | null>(null);
  useEffect(() => {
    const el = section.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setPaneWidth(el.getBoundingClientRect().width));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Until the view's order has taken in the whole listing, the folder is still loading as far as the
  // user can tell: the count of the status bar is not yet the folder's.
  const loading = tab.loading || tab.needs_listing || p.visible.catchingUp(tab);
  const unfiltered = p.visible.unfilteredCount(tab);
  const filter = p.visible.filterOf(tab);
  const quick = p.visible.quickFilterOf(tab);
  const quickSet = !p.session && (quick.kind !== "all" || quick.modified !== "all");
  const showsTrash = p.trash !== null && tab.current_path === p.trash.path;
  const hiddenOnly = tab.files.length > 0 && tab.files.every((f) => f.hidden) && !prefs.showHidden;
  const { trash, bindings, setPrefs, visible } = p;
  const tabId = tab.id;
  // A server folder being opened shows nothing until its busy bar would show; one whose server is not
  // connected, or an unavailable folder, says its files were not loaded.
  const tabTarget = targetOf(tab.current_path);
  const tabRetry = p.retries.get(tab.id);
  const connectingNow = !!tabRetry && tabRetry.error === null && !tabRetry.cancelled;
  const openingHeld = useHeldFor(tabTarget !== null && (connectingNow || loading), BUSY_BAR_DELAY_MS);
  const opening = tabTarget !== null && (connectingNow || loading) && !openingHeld;
  const notLoaded =
    (tabTarget !== null && !p.servers.some((s) => s.target === tabTarget && s.status === "connected")) ||
    !!tab.unavailable ||
    connectingNow;

  // Kept while what it shows stays, like the view's other properties.
  const empty = useMemo(
    () => (
      <div className="view__empty center-stack" data-testid="empty-state">
        {filter && unfiltered > 0 ? (
          <>
            <div>No names match “{filter.trim()}”</div>
            <div className="view__empty-hint">Backspace to edit · Esc to clear</div>
            <Button size="xs" variant="light" onClick={() => visible.clearFilter(tabId)}>
              Clear filter
            </Button>
          </>
        ) : opening ? null : loading || (notLoaded && connectingNow) ? (
          <>
            <Loader size="sm" />
            <div>Loading files…</div>
          </>
        ) : notLoaded ? (
          <>
            <IconServer size={48} />
            <div>Files haven’t been loaded for this folder.</div>
          </>
        ) : quickSet ? (
          <>
            <IconFilter size={48} />
            <div>No items match these filters</div>
            <Button size="xs" variant="light" onClick={() => visible.clearQuickFilters(tabId)}>
              Clear quick filters
            </Button>
          </>
        ) : hiddenOnly ? (
          <>
            <IconEyeOff size={48} />
            <div>Only hidden files here</div>
            <Button
              size="xs"
              variant="light"
              title={shortcutLabel(bindings, "showHidden")}
              onClick={() => setPrefs({ showHidden: true })}
            >
              Show Hidden Files
            </Button>
          </>
        ) : showsTrash ? (
          <>
            <IconTrash size={48} />
            <div>{trashName(trash)} is empty</div>
          </>
        ) : (
          <>
            <IconFolderOpen size={48} />
            <div>This folder is empty</div>
          </>
        )}
      </div>
    ),
    [
      filter,
      unfiltered,
      opening,
      loading,
      notLoaded,
      connectingNow,
      quickSet,
      hiddenOnly,
      showsTrash,
      trash,
      bindings,
      setPrefs,
      visible,
      tabId,
    ],
  );

  const fileView = (
    <FileView
      ref={viewRef}
      id={`${side}-view`}
      locationKey={`${tab.id}\u0000${tab.current_path}`}
      entries={entries}
      mode={pv.viewMode}
      zoom={pv.zoom}
      selected={view.selected}
      cursor={view.cursor}
      singleClick={prefs.singleClick}
      columns={prefs.columns}
      columnWidths={prefs.columnWidths?.[side]}
      sort={sort}
      clipboard={p.clipboard}
      label={`${side} pane files`}
      actionOf={p.actionOf}
      onSelect={onSelect}
      onOpen={open}
      onOpenSelection={openSelection}
      onParent={onParent}
      onSort={setSort}
      onColumns={setColumns}
      onColumnWidth={setWidth}
      empty={empty}
      filter={filter}
      unfiltered={unfiltered}
      keyMode={prefs.keyMode}
      onFilter={onFilter}
      thumbnails={prefs.thumbnails}
    />
  );
  const status = statusText({
    visible: entries,
    files: tab.files,
    selected: view.selected,
    showHidden: prefs.showHidden,
    coreSearch: p.session !== undefined,
    searchActive: p.session !== undefined,
  });
  const level = freeShown ? freeSpaceLevel(freeShown) : "ok";
  // The tab's server is not connected while its files are shown.
  const offline =
    !!p.servers.find((s) => s.target === targetOf(tab.current_path) && s.status !== "connected") && tab.files.length > 0;
  const panelShown = useSyncExternalStore((p.terminals ?? NO_TERMINALS).subscribe, () => !!p.terminals?.tab(tab.id).shown);

  const viewButtonTitle = `View options: ${VIEW_ACTIONS.map(([m, action]) => {
    const s = shortcutLabel(p.bindings, action);
    return s ? `${VIEW_WORDS[m]} (${s})` : VIEW_WORDS[m];
  }).join(", ")}`;
  const ViewIcon = VIEW_ICONS[pv.viewMode];

  // A menu of the command bar, right-aligned under its button (above it when the bar is at the bottom).
  const anchorMenu = (
    owner: string,
    e: React.MouseEvent<HTMLElement>,
    open: (x: number, y: number, place: { owner: string; alignEnd: boolean; above: boolean }) => void,
  ) => {
    if (openMenuOwner() === owner) {
      closeMenu();
      return;
    }
    const r = e.currentTarget.getBoundingClientRect();
    const above = prefs.commandBar === "bottom";
    open(r.right, above ? r.top - 6 : r.bottom + 6, { owner, alignEnd: true, above });
  };
  // The content is the search's results list: sorting and the view's options do not apply.
  const searching = p.session !== undefined;

  // The bars' controls depend on the pane's properties alone: the steps that take a streaming listing's
  // entries into its order draw the view and the status text, not these.
  const commandBar = useMemo(() => {
    const bar = prefs.commandBar !== "hidden" ? p.barOf(side) : null;
    const barItems = bar
      ? commandBarItems({
          ...bar,
          shortcut: (id) => shortcutLabel(p.bindings, id),
          searchShown: p.session !== undefined,
          canRestore: p.canRestoreTrash,
          destinationLabel: p.otherLabel,
        })
      : [];
    const runBarItem = (item: CommandBarItem, r: DOMRect) => {
      if (item.action !== null) {
        p.run(item.action, side);
        return;
      }
      if (item.menuOwner === null) return;
      if (openMenuOwner() === item.menuOwner) {
        closeMenu();
        return;
      }
      const above = prefs.commandBar === "bottom";
      menus?.openNew(r.left, above ? r.top - 6 : r.bottom + 6, { owner: item.menuOwner, above });
    };

    return (
      prefs.commandBar !== "hidden" && (
        <div
          className={`command-bar command-bar--${prefs.commandBar}`}
          role="toolbar"
          aria-label={`${side} pane commands`}
          data-testid="command-bar"
          onContextMenu={(e) => {
            if (e.target instanceof Element && e.target.closest("button")) return;
            e.preventDefault();
            menus?.openCommandBar(e.clientX, e.clientY);
          }}
        >
          <div className="command-bar__items">
            <CommandBarButtons items={barItems} width={paneWidth} onRun={runBarItem} />
          </div>
          <div className="command-bar__spacer" />
          <Tooltip label="More actions">
            <ActionIcon
              variant="subtle"
              aria-label="More actions"
              data-testid="more-actions"
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => {
                const owner = `selection:${tab.id}`;
                if (openMenuOwner() === owner) {
                  closeMenu();
                  return;
                }
                const r = e.currentTarget.getBoundingClientRect();
                const above = prefs.commandBar === "bottom";
                menus?.open(view.selected[0] ?? null, r.right, above ? r.top - 6 : r.bottom + 6, {
                  owner,
                  alignEnd: true,
                  above,
                });
              }}
            >
              <IconDots size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={searching ? "Sort: not available for search results" : "Sort"}>
            <ActionIcon
              variant="subtle"
              aria-label="Sort"
              data-menu-anchor={`sort:${side}`}
              data-testid="sort-button"
              disabled={searching}
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => anchorMenu(`sort:${side}`, e, (x, y, place) => menus?.openSort(x, y, place))}
            >
              <IconArrowsSort size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={searching ? "View options: not available for search results" : viewButtonTitle}>
            <ActionIcon
              variant="subtle"
              aria-label="View options"
              data-menu-anchor={`view-options:${side}`}
              data-testid="view-button"
              disabled={searching}
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => anchorMenu(`view-options:${side}`, e, (x, y, place) => menus?.openViewOptions(x, y, place))}
            >
              <ViewIcon size={16} />
            </ActionIcon>
          </Tooltip>
        </div>
      )
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bars, paneWidth, menus]);

  const showStrip = p.pane.tabs.length > 1 || p.split;

  // The connection bar of a tab on a server or of an unavailable folder.
  const target = targetOf(tab.current_path);
  const server = target ? p.servers.find((s) => s.target === target) : undefined;
  const retry = p.retries.get(tab.id);
  // A failed search below a server: the failure bar explains it (instead of the tab's own bar when
  // both name the same server).
  const searchRoot = p.session ? (p.session.options.root ?? tab.current_path) : "";
  const searchServer = p.session ? p.servers.find((s) => s.target === targetOf(searchRoot)) : undefined;
  const searchBar = p.session
    ? searchFailureBar({
        status: p.session.status,
        failure: p.session.failure,
        root: searchRoot,
        tabPath: tab.current_path,
        connected: searchServer?.status === "connected",
      })
    : null;
  const retrySearch = async () => {
    if (!searchBar) return;
    if (searchBar.retry === "open-server") return void (await p.nav.openInNewTab(side, searchRoot));
    const session = p.session;
    if (searchBar.retry === "reconnect") await p.nav.retryTab(side, tab.id, tab);
    if (p.search.sessions.get(tab.id) === session || searchBar.retry === "search-again") p.search.again(side, tab);
  };
  const connection = {
    server: target
      ? { name: server?.name ?? target, status: (server?.status ?? null) as ServerStatus | null, failure: server?.error ?? null }
      : null,
    retryFailure: retry?.error ?? null,
    unavailable: tab.unavailable ?? null,
    connecting: !!retry && retry.error === null && !retry.cancelled,
    cancelled: !!retry?.cancelled,
    searchFailureShown: searchBar !== null && searchBar.target === target,
    gvfs: isGvfs(tab.current_path),
  };

  const tabStrip = useMemo(
    () =>
      showStrip && (
        <TabStrip
          side={side}
          pane={p.pane}
          nav={p.nav}
          servers={p.servers}
          retries={p.retries}
          homePath={p.homePath}
          trash={p.trash}
          onClose={(tabId) => p.onCloseTab(side, tabId)}
          onContextMenu={(e, t) => p.onTabMenu(side, t, e)}
          onMoveIn={(tabId, index) => p.onMoveTab(side === "left" ? "right" : "left", tabId, index)}
          onPane={p.onReplacePane}
        />
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [bars],
  );
  const zoomControls = useMemo(
    () => (
      <div className="statusbar__zoom">
        <ActionIcon
          variant="subtle"
          size="sm"
          aria-label="Zoom out"
          disabled={pv.zoom <= 0}
          onClick={() => p.setPaneView(side, { zoom: Math.max(0, pv.zoom - 1) })}
        >
          <IconZoomOut size={14} />
        </ActionIcon>
        <Slider
          w={110}
          size="xs"
          min={0}
          max={5}
          step={1}
          value={pv.zoom}
          label={null}
          aria-label="Zoom"
          onChange={(z) => p.setPaneView(side, { zoom: z })}
        />
        <ActionIcon
          variant="subtle"
          size="sm"
          aria-label="Zoom in"
          disabled={pv.zoom >= 5}
          onClick={() => p.setPaneView(side, { zoom: Math.min(5, pv.zoom + 1) })}
        >
          <IconZoomIn size={14} />
        </ActionIcon>
      </div>
    ),
    // The zoom alone: another folder or tab keeps the controls as they are.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [pv.zoom, side, p.setPaneView],
  );

  return (
    <section
      ref={section}
      id={`${side}-panel`}
      className={`pane ${p.active ? "pane--active" : "pane--inactive"}`}
      role={showStrip ? "tabpanel" : "region"}
      aria-labelledby={showStrip ? tab.id : undefined}
      aria-label={`${side} pane: ${tabTitle(tab, p.homePath, p.trash)}`}
      data-pane={side}
      data-testid={`pane-${side}`}
      data-active={p.active}
      data-path={tab.current_path}
      data-drop-path={tab.current_path}
      onMouseDownCapture={p.active ? undefined : p.onActivate}
      onFocusCapture={p.active ? undefined : p.onActivate}
    >
      {tabStrip}
      {p.topBar}
      {prefs.commandBar === "top" && commandBar}
      {showsTrash && p.canRestoreTrash && tab.files.length > 0 && (
        <div className="trash-banner" role="region" aria-label={trashName(p.trash)} data-testid="trash-banner">
          <IconTrash size={18} aria-hidden />
          <span className="trash-banner__text">
            Select items in the {trashName(p.trash)} to restore them or delete them for good.
          </span>
          <Button
            size="xs"
            variant="light"
            color="red"
            className="trash-banner__action"
            onClick={p.onEmptyTrash}
            data-testid="empty-trash"
          >
            Empty {trashName(p.trash)}
          </Button>
        </div>
      )}
      <TabConnectionBar
        input={connection}
        busyOnly={connection.connecting && connection.server?.status === "connected"}
        onRetry={() => void (target ? p.nav.retryTab(side, tab.id, tab) : p.nav.openPath(side, tab.id, tab.current_path))}
        onCancel={() => void p.nav.cancelRetry(tab)}
        onReconnectDevice={p.onReconnectDevice ? () => p.onReconnectDevice?.(tab.current_path) : undefined}
        onOpenHome={p.homePath ? () => void p.nav.navigate(side, tab.id, p.homePath!) : undefined}
        onEditServer={server?.saved && p.onEditServer ? () => p.onEditServer!(server.target) : undefined}
      />
      {searchBar && (
        <FailureBar
          failure={searchBar.failure}
          name={searchServer?.name ?? searchBar.target}
          connected={searchServer?.status === "connected"}
          context="search"
          onRetry={() => void retrySearch()}
          retryLabel={searchBar.retryLabel}
        />
      )}
      {!p.session && p.visible.quickFiltersOpen(tab) && (
        <QuickFiltersBar
          value={p.visible.quickFilterOf(tab)}
          counts={p.visible.counts(tab)}
          onChange={(value) => p.visible.changeQuickFilter(tab, value)}
        />
      )}
      <div className="pane__content">
        {p.session ? (
          <SearchView
            tab={tab}
            session={p.session}
            layout={prefs.searchLayout as Layout}
            showHidden={prefs.showHidden}
            localHits={isLocal(p.session.target, p.session.options) ? localHits({ ...tab, files: entries }, () => true) : NO_HITS}
            setText={(text) => (onSelect(NO_SELECTION), p.search.setQuery(side, tab, text))}
            setOptions={(change, target) => (
              onSelect(NO_SELECTION),
              p.search.setQuery(side, tab, p.session!.query, change, target)
            )}
            setLayout={(l) => p.setPrefs({ searchLayout: l })}
            searchAgain={() => p.search.again(side, tab)}
            stop={() => p.search.sessions.cancel(tab.id)}
            hold={() => p.search.sessions.update(tab.id, { held: true })}
            rank={() => p.search.sessions.update(tab.id, { hits: sortHits(p.session!.hits), ranked: true })}
            open={(hit: Hit) => {
              if (hit.file.is_dir) {
                p.search.sessions.close(tab.id);
                void p.nav.navigate(side, tab.id, hit.file.path);
              } else {
                void desktopHost
                  .openItems({ paneId: side, tabId: tab.id, fileNames: [hit.reference] })
                  .catch((e: unknown) => desktopHost.reportError(e));
              }
            }}
            buildIndex={() => void p.search.buildIndex(side, tab)}
            saveSearch={() => void p.search.save(side, tab)}
            loadLibrary={() => p.search.loadLibrary()}
            runSaved={(_name, q) => p.search.runSaved(side, tab, q)}
            manageSaved={() => p.run("library", side)}
            selected={view.selected}
            cursor={view.cursor}
            onSelect={onSelect}
            actionOf={p.actionOf}
          />
        ) : pv.viewMode === "columns" ? (
          <ColumnView
            side={side}
            tab={tab}
            root={p.columnRoot}
            prefs={prefs}
            sort={sort}
            zoom={pv.zoom}
            setWidth={(w) => p.setPrefs({ millerWidth: w })}
            focused={pv.viewMode === "columns" ? focusedEntry(entries, view) : null}
            selectedCount={view.selected.length}
            nav={p.nav}
          >
            {fileView}
          </ColumnView>
        ) : (
          fileView
        )}
      </div>
      {p.bottomPanel}
      {prefs.commandBar === "bottom" && commandBar}
      {prefs.statusBar && (
        <footer
          className="statusbar"
          data-testid="statusbar"
          onContextMenu={(e) => {
            e.preventDefault();
            showMenu({
              x: e.clientX,
              y: e.clientY,
              items: [{ label: "Hide Status Bar", onClick: () => p.setPrefs({ statusBar: false }) }],
            });
          }}
        >
          <div
            className="statusbar__text truncate"
            role="status"
            aria-live="polite"
            aria-label={`${side} pane status`}
            data-testid="status-text"
          >
            {status}
            {loading ? (
              <span data-testid="status-loading"> · Loading…</span>
            ) : offline ? (
              <OfflineText after={status !== ""} loadedAt={p.loadedAt ?? null} />
            ) : (
              freeShown && (
                <span
                  className={level !== "ok" ? `statusbar__free--${level}` : undefined}
                  title={freeShown.total > 0 ? `${formatSize(freeShown.free)} free of ${formatSize(freeShown.total)}` : undefined}
                >
                  {status && ", "}
                  {level !== "ok" && <IconAlertTriangle size={12} />}
                  Free space: {formatSize(freeShown.free)}
                  {level !== "ok" && <span className="visually-hidden">, {level === "low" ? "running low" : "almost full"}</span>}
                </span>
              )
            )}
          </div>
          {p.onTogglePanel && (
            <Tooltip label={panelToggleTitle(panelShown, p.bindings)}>
              <ActionIcon
                variant={panelShown ? "light" : "subtle"}
                size="sm"
                aria-label="Bottom panel"
                aria-pressed={panelShown}
                data-testid="bottom-panel-toggle"
                onClick={() => p.onTogglePanel?.()}
              >
                <IconLayoutBottombar size={14} />
              </ActionIcon>
            </Tooltip>
          )}
          <Divider orientation="vertical" />
          {zoomControls}
        </footer>
      )}
    </section>
  );
}

const AGE_REDRAW_MS = 30_000;

// " · Offline, last loaded 5 min ago", redrawn every 30 s.
function OfflineText({ after, loadedAt }: { after: boolean; loadedAt: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (loadedAt === null) return;
    const timer = setInterval(() => setNow(Date.now()), AGE_REDRAW_MS);
    return () => clearInterval(timer);
  }, [loadedAt]);
  return (
    <span data-testid="status-offline">
      {after && " · "}
      {offlineText(loadedAt, Math.max(now, loadedAt ?? 0))}
    </span>
  );
}

// The single selected entry, else the cursor entry; none when several are selected.
function focusedEntry(entries: readonly ShownEntry[], view: ViewState): ShownEntry | null {
  if (view.selected.length > 1) return null;
  const key = view.selected[0] ?? view.cursor;
  if (key === null || key === undefined) return null;
  return entries.find((e) => keyOf(e) === key) ?? null;
}

export const Pane = memo(PaneImpl);
