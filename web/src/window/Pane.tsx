// One pane for its shown tab: the tab strip's place, the command bar, the view (or the column view) and
// the status bar.
import { memo, useContext, useMemo, useRef, useSyncExternalStore } from "react";

import { ViewMenusContext } from "../contextmenu/window";
import type { ShownEntry } from "../files/visible";
import { tabTitle } from "../tabs";
import { paneSort, paneView } from "../prefs";
import { ColumnView } from "../views/ColumnView";
import { QuickFiltersBar } from "../views/QuickFiltersBar";
import { FileView, keyOf } from "../views/FileView";
import { NO_VIEW, type ViewState } from "../state/tabState";
import { sameBesidesListing, sameFieldsBesides, samePaneBesidesListing } from "./held";
import { useCommandBar } from "./pane/CommandBar";
import { paneConnectionBars } from "./pane/ConnectionBars";
import { usePaneFolder } from "./pane/usePaneFolder";
import { useFreeSpace, usePaneWidth } from "./pane/measures";
import type { PaneProps } from "./pane/props";
import { coreSearch, localSearchNone, paneSearchView } from "./pane/search";
import { PaneStatusBar } from "./pane/StatusBar";
import { TrashBanner } from "./pane/TrashBanner";
import { usePaneStatus } from "./pane/usePaneStatus";
import { usePaneTabStrip } from "./pane/PaneTabStrip";
import { useViewHandlers } from "./pane/useViewHandlers";

export type { PaneProps };

// Properties the window makes anew at each drawing that the bars do not use, or use only to act.
const FRESH_CALLBACKS: ReadonlySet<string> = new Set([
  "viewRef",
  "onActivate",
  "onEmptyTrash",
  "bottomPanel",
  "onTogglePanel",
  // The strip's drop handlers act through the window's transfers, whichever drawing made them.
  "onDropFiles",
]);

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

  const { onSelect, viewRef, open, openSelection, onParent, onFilter, setSort, setColumns, setWidth } = useViewHandlers(
    p,
    entries,
    view,
  );

  const freeShown = useFreeSpace(side, tab, p.active, p.split);
  const section = useRef<HTMLElement>(null);
  const paneWidth = usePaneWidth(section);

  // A search the core runs shows its results in place of the view; a search by name in this folder
  // alone filters the view's own entries.
  const core = coreSearch(p.session);
  const localSession = p.session && !core ? p.session : null;
  const searchNone = useMemo(
    () => localSession && localSearchNone(p, localSession, onSelect),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [localSession, tab.title, prefs.showHidden, onSelect],
  );
  const { loading, unfiltered, filter, showsTrash, empty } = usePaneFolder(p, searchNone);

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
  const listing =
    pv.viewMode === "columns" ? (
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
    );
  const { status, offline, serverDown, connecting, panelShown } = usePaneStatus(p, entries, view);

  const commandBar = useCommandBar(p, bars, view, paneWidth, menus);

  const showStrip = p.pane.tabs.length > 1 || p.split;
  const tabStrip = usePaneTabStrip(p, bars, showStrip);

  return (
    <section
      ref={section}
      id={`${side}-panel`}
      className={`pane ${p.active ? "pane--active" : "pane--inactive"}${serverDown ? " pane--offline" : ""}`}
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
      {!p.session && p.visible.quickFiltersOpen(tab) && (
        <QuickFiltersBar
          value={p.visible.quickFilterOf(tab)}
          counts={p.visible.counts(tab)}
          onChange={(value) => p.visible.changeQuickFilter(tab, value)}
        />
      )}
      {showsTrash && p.canRestoreTrash && tab.files.length > 0 && <TrashBanner trash={p.trash} onEmptyTrash={p.onEmptyTrash} />}
      {paneConnectionBars(p)}
      <div className="pane__content">
        {p.session ? paneSearchView(p, p.session, entries, view, onSelect, core ? undefined : listing) : listing}
      </div>
      {p.bottomPanel}
      {prefs.commandBar === "bottom" && commandBar}
      {prefs.statusBar && (
        <PaneStatusBar
          side={side}
          status={status}
          loading={loading || connecting}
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
