// One pane for its shown tab: the tab strip's place, the command bar, the view (or the column view) and
// the status bar.
import { Button } from "@mantine/core";
import { IconTrash } from "@tabler/icons-react";
import { memo, useCallback, useContext, useMemo, useRef, useSyncExternalStore } from "react";

import { ViewMenusContext } from "../contextmenu/window";
import { desktopHost, openEntries, openEntry } from "../desktop";
import type { ShownEntry } from "../files/visible";
import { FailureBar, TabConnectionBar } from "../failures";
import { targetOf } from "../servers/targets";
import { TabStrip, tabTitle } from "../tabs";
import { trashName } from "../fileops/labels";
import { paneSort, paneView, type DetailColumn, type Prefs, type SortKey } from "../prefs";
import { ColumnView } from "../views/ColumnView";
import { QuickFiltersBar } from "../views/QuickFiltersBar";
import { FileView, keyOf, type FileViewHandle, type OpenHow } from "../views/FileView";
import type { ColumnId } from "../views/geometry";
import type { Selection } from "../state/selection";
import { NO_VIEW, setView, type ViewState } from "../state/tabState";
import { sameBesidesListing, sameFieldsBesides, samePaneBesidesListing } from "./held";
import { statusText } from "./status";
import { useCommandBar } from "./pane/CommandBar";
import { paneConnection } from "./pane/connection";
import { usePaneEmpty } from "./pane/EmptyState";
import { useFreeSpace, usePaneWidth } from "./pane/measures";
import type { PaneProps } from "./pane/props";
import { paneSearchView } from "./pane/search";
import { PaneStatusBar } from "./pane/StatusBar";

export type { PaneProps };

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

  const freeShown = useFreeSpace(side, tab, p.active, p.split);
  const section = useRef<HTMLElement>(null);
  const paneWidth = usePaneWidth(section);

  // Until the view's order has taken in the whole listing, the folder is still loading as far as the
  // user can tell: the count of the status bar is not yet the folder's.
  const loading = tab.loading || tab.needs_listing || p.visible.catchingUp(tab);
  const unfiltered = p.visible.unfilteredCount(tab);
  const filter = p.visible.filterOf(tab);
  const quick = p.visible.quickFilterOf(tab);
  const quickSet = !p.session && (quick.kind !== "all" || quick.modified !== "all");
  const showsTrash = p.trash !== null && tab.current_path === p.trash.path;
  const hiddenOnly = tab.files.length > 0 && tab.files.every((f) => f.hidden) && !prefs.showHidden;
  const empty = usePaneEmpty({
    tab,
    servers: p.servers,
    retries: p.retries,
    loading,
    filter,
    unfiltered,
    quickSet,
    showsTrash,
    hiddenOnly,
    trash: p.trash,
    bindings: p.bindings,
    setPrefs: p.setPrefs,
    visible: p.visible,
  });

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
  // The tab's server is not connected while its files are shown.
  const offline =
    !!p.servers.find((s) => s.target === targetOf(tab.current_path) && s.status !== "connected") && tab.files.length > 0;
  const panelShown = useSyncExternalStore((p.terminals ?? NO_TERMINALS).subscribe, () => !!p.terminals?.tab(tab.id).shown);

  const commandBar = useCommandBar(p, bars, view, paneWidth, menus);

  const showStrip = p.pane.tabs.length > 1 || p.split;

  const { target, server, searchBar, searchServer, retrySearch, connection } = paneConnection(p);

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
          paneSearchView(p, p.session, entries, view, onSelect)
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
        <PaneStatusBar
          side={side}
          status={status}
          loading={loading}
          offline={offline}
          loadedAt={p.loadedAt ?? null}
          freeShown={freeShown}
          panelShown={panelShown}
          bindings={p.bindings}
          zoom={pv.zoom}
          onTogglePanel={p.onTogglePanel}
          setPrefs={p.setPrefs}
          setPaneView={p.setPaneView}
        />
      )}
    </section>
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
