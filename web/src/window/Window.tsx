// The main window: the header bar, the sidebar's place, one or two panes with the splitter, and the
// window-wide routing of keys and the mouse's back and forward buttons.
import { Alert, Code, Loader } from "@mantine/core";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { type ShownEntry } from "../files/visible";
import { dialogState, subscribeDialogs } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import {
  effectiveBindings,
  paneView,
  resolveKey,
  shortcutLabel,
  usePrefs,
  type PaneView,
  type Prefs,
  type WorkspaceOverview,
} from "../prefs";
import type { BackendStore } from "../state/backend";
import { allTabs, otherSide, paneKey, shownTab } from "../state/merge";
import { ListingAges } from "../servers/connections";
import { recordVisit } from "../servers/visits";
import type { AppState, PaneId, TabState } from "../state/types";
import { reportError } from "../failures";
import { HeaderBar, type HeaderMenuActions } from "../frame";
import { trashName, trashPlace, windowEmptyTrash } from "../fileops";
import { tabTitle } from "../tabs/labels";
import { TagsHost } from "../tags";
import { preloadSettings, SettingsHost, settingsMenuActions } from "../settings";
import { preloadUpdates, showUpdates, UpdatesHost } from "../updates";
import { BatchRenameHost, RenameContext } from "../rename";
import { ViewMenusContext, type WindowViewMenus } from "../contextmenu";
import {
  readSidebarData,
  Sidebar,
  useServerEntries,
  windowBookmarkActions,
  windowConnections,
  windowServerActions,
} from "../sidebar";
import { type BarMenus } from "./barMenus";
import { DialogPreload } from "./preload";
import { EditingTopBar, LocationEditing } from "./editing";
import { ErrorBoundary } from "./ErrorBoundary";
import type { FileViewHandle } from "../views/FileView";
import { openClean, openJump } from "../analysis";
import { liveFields } from "./held";
import { Pane } from "./Pane";
import { windowTitle } from "./status";
import { type TabStateStore } from "../state/tabState";
import { CommandPalette, paletteCommands, type PaletteWorkspace } from "../actions";
import { EntryDragContext, previewPlace, TransfersHost, type DropPreview } from "../transfers";
import { PreviewPanel } from "../preview/PreviewPanel";
import { QuickView } from "../preview/QuickView";
import { PreviewActionsContext } from "../preview/TypeActions";
import type { PreviewEntry } from "../preview/kinds";
import { targetOf } from "../servers/targets";
import { BottomPanel, DEFAULT_PANEL_HEIGHT } from "../terminal/BottomPanel";
import { windowDevices } from "../sidebar/devices";
import { DEFAULT_LIST_WIDTH } from "../terminal/list";
import { placedPanels, type Placement } from "../terminal/places";
import { TerminalsStore } from "../terminal/store";
import { mainMenuWorkspaceEntry, WorkspaceChip, WorkspaceDialogs } from "../workspaces";
import { LibraryHost } from "../search";
import { ConnectHost, preloadConnect } from "../connect";
import { useActionHost } from "./actionHost";
import { openProperties } from "./hostEntryActions";
import { homeOf } from "./home";
import { useCloseFlow } from "./useCloseFlow";
import { useFileFlows } from "./useFileFlows";
import { useViewFocus } from "./useFocus";
import { useWindowMenus } from "./useMenus";
import { useShownEntries } from "./useShownEntries";
import { useTabOps } from "./useTabs";
import { useTerminalHooks, useWindowTerminals } from "./useTerminals";
import { useWindowKeys } from "./useWindowKeys";
import { useWorkspaces } from "./useWorkspaces";
import { useSplitter } from "./splitter";

export interface WindowProps {
  store: BackendStore;
  nav: NavigationController;
  tabs: TabStateStore;
  // The terminals of the tabs; the window makes its own when none is given.
  terminals?: TerminalsStore;
}

export function Window({ store, nav, tabs, terminals }: WindowProps) {
  const { app, fatal } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  if (fatal) {
    return (
      <div className="center-stack start-failure" data-testid="fatal-screen">
        <Alert color="red" title="Tovrel could not start" maw={480} data-testid="fatal">
          <Code block>{fatal}</Code>
        </Alert>
      </div>
    );
  }
  if (!app) {
    return (
      <div className="center-stack" style={{ height: "100%" }} data-testid="loading">
        <Loader />
      </div>
    );
  }
  return <Running app={app} store={store} nav={nav} tabs={tabs} terminals={terminals} />;
}

function Running({ app, store, nav, tabs, terminals: givenTerminals }: WindowProps & { app: AppState }) {
  const { prefs, setPrefs, keymaps, store: prefsStore } = usePrefs();
  const { side: sidebarData } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const servers = useServerEntries(store, nav);
  const retries = useSyncExternalStore(nav.subscribe, nav.getRetries);
  // The `bookmark` action, the path bar's bookmark toggle and the sidebar share one set of actions.
  const bookmarks = useMemo(() => windowBookmarkActions(store, prefsStore), [store, prefsStore]);
  // The sidebar's buttons and the server menu share one set of server actions.
  const serverActions = useMemo(() => windowServerActions(store, nav, prefsStore, windowConnections), [store, nav, prefsStore]);
  // The tab whose path bar is in editing (at most one).
  const [editing] = useState(() => new LocationEditing());
  const tabState = useSyncExternalStore(tabs.subscribe, tabs.getSnapshot);
  const dialogs = useSyncExternalStore(subscribeDialogs, dialogState);
  const active: PaneId = app.active_pane ?? "left";
  const split = prefs.split;
  const views = useRef<Record<PaneId, FileViewHandle | null>>({ left: null, right: null });
  // Handlers read the preferences as the store holds them now, not as last drawn: a key pressed before
  // the window has drawn a change acts on the change.
  const prefsRef = useMemo(
    () => ({
      get current() {
        return prefsStore.getSnapshot().prefs;
      },
    }),
    [prefsStore],
  );
  const appRef = useRef(app);
  appRef.current = app;

  const { tagMirror, liveKey, held, search, searchVersion, visible, visibleVersion } = useShownEntries({
    app,
    tabs,
    prefsRef,
    appRef,
    setPrefs,
  });
  const { terminalStore, terms, runner, tabSwitchFromTerminal } = useWindowTerminals({
    given: givenTerminals,
    liveKey,
    appRef,
    views,
  });
  // The view of a pane is built anew when its mode changes to or from the column view.
  const activeMode = paneView(prefs, active).viewMode;
  const menuOrDialog = dialogs.menu !== null || dialogs.prompt !== null || dialogs.confirm !== null;
  const { focusActive, cycleFocus } = useViewFocus({ views, appRef, active, split, activeMode, menuOrDialog, editing });

  // ---- operations offered to the panes ---------------------------------------------------------
  const setPaneView = useCallback(
    (side: PaneId, patch: Partial<PaneView>) =>
      setPrefs((p: Prefs) => ({ paneViews: { ...p.paneViews, [side]: { ...paneView(p, side), ...patch } } })),
    [setPrefs],
  );

  const activatePane = useCallback((side: PaneId) => void nav.activatePane(side), [nav]);

  const tabOf = (side: PaneId): TabState | undefined => shownTab(appRef.current[paneKey(side)]);
  const devices = useMemo(() => windowDevices(store), [store]);
  const togglePreviewPanel = useCallback(() => void runRef.current("previewPanel", appRef.current.active_pane ?? "left"), []);
  // When each server tab's listing last changed while its server was connected.
  const ages = useMemo(() => new ListingAges(), []);
  if (app)
    ages.update(allTabs(app), (target) => servers.some((s) => s.target === target && s.status === "connected"), Date.now());
  // "Open in Terminal Here": a new tab of the pane on the folder, with its terminal panel shown.
  const terminalHere = useCallback(
    (side: PaneId, location: string) =>
      void nav.openNewTab(side, location, true, [], (tab) => {
        activatePane(side);
        if (tab.capabilities.shell && terminalStore.tab(tab.id).shown !== "terminal")
          terminalStore.open(tab.id, tab.current_path);
      }),
    [nav, activatePane, terminalStore],
  );
  // The entry under a tab's cursor, as the view shows it.
  const cursorEntry = useCallback(
    (tab: TabState) => {
      const cursor = tabs.view(tab.id).cursor;
      return cursor === null ? undefined : visible.visible(tab).find((e) => (e.reference ?? e.name) === cursor);
    },
    [tabs, visible],
  );

  // The entries a bottom panel's preview and info views show: the selection when it holds several, else
  // the cursor entry, else the first selected one.
  const panelEntries = useCallback(
    (tab: TabState): ShownEntry[] => {
      const keys = new Set(tabs.view(tab.id).selected);
      const selected = visible.visible(tab).filter((e) => keys.has(e.reference ?? e.name));
      if (selected.length > 1) return selected;
      const cursor = cursorEntry(tab) ?? selected[0];
      return cursor ? [cursor] : [];
    },
    [tabs, visible, cursorEntry],
  );
  // Moves the preview between the right sidebar and the bottom panel of the active tab.
  const movePreview = useCallback(() => {
    const tab = tabOf(appRef.current.active_pane ?? "left");
    const focus = document.activeElement as HTMLElement | null;
    const inPanels = !!focus?.closest(".bottom-panel, .preview-panel");
    if (prefsRef.current.previewPlace === "panel") {
      setPrefs({ previewPlace: "sidebar", previewPanel: true });
      terminalStore.clearPreviews();
    } else {
      setPrefs({ previewPlace: "panel", previewPanel: false });
      if (tab) terminalStore.show(tab.id, "preview", false);
    }
    if (inPanels) focusActive();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [setPrefs, terminalStore]);

  const { closeTab, moveTab, replacePane, reopenTab, jumpTo, openLibraryOf, openConnect } = useTabOps({
    store,
    nav,
    tabs,
    search,
    terms,
    setPrefs,
    activatePane,
    focusActive,
    appRef,
    prefsRef,
  });
  // The dialogs' chunks load once the first listings are shown, before the dialogs are first opened.
  const [preload] = useState(
    () =>
      new DialogPreload(() => {
        preloadConnect();
        preloadSettings();
        preloadUpdates();
      }),
  );
  useEffect(() => preload.seen(app, split), [preload, app, split]);
  const {
    undo,
    fileOps,
    renames,
    serversRef,
    transferStore,
    shortcutRef,
    transfers,
    entryDrags,
    dropPreview,
    displayLocation,
    renameScopes,
  } = useFileFlows({ app, store, nav, tabs, visible, servers, terms, views, appRef, prefsRef });
  // The quick view: the tab whose entries it flips through and the entry it was asked to show.
  const [quick, setQuick] = useState<{ side: PaneId; tabId: string; path: string } | null>(null);
  const { quit } = useCloseFlow(prefsStore, terms, terminalStore);
  const { workspaces, workspaceMenuOptions, workspaceRun } = useWorkspaces(prefsStore, setPrefs, store, terms, appRef);

  // ---- the actions ------------------------------------------------------------------------------
  const [paletteOpen, setPaletteOpen] = useState(false);
  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const mainMenuNow = useRef<HeaderMenuActions>({ hasActiveTab: false });
  const mainMenu = useMemo(() => liveFields(mainMenuNow), []);
  const paletteCommandsNow = useRef<() => ReturnType<typeof paletteCommands>>(() => []);
  const palette = useMemo(
    () => (
      <CommandPalette
        opened={paletteOpen}
        onClose={() => {
          setPaletteOpen(false);
          focusActive();
        }}
        commands={() => paletteCommandsNow.current()}
      />
    ),
    [paletteOpen, focusActive],
  );
  const viewMenusRef = useRef<WindowViewMenus | null>(null);
  const barMenusRef = useRef<BarMenus | null>(null);
  const { browseFor, bindFor, run, typeActionsOf, paneActions, barOf } = useActionHost({
    store,
    nav,
    tabs,
    visible,
    search,
    editing,
    bookmarks,
    fileOps,
    renames,
    transfers,
    tagMirror,
    terms,
    terminalStore,
    runner,
    setPrefs,
    setPaneView,
    activatePane,
    closeTab,
    moveTab,
    reopenTab,
    jumpTo,
    openLibraryOf,
    openConnect,
    undo,
    quit,
    focusActive,
    cycleFocus,
    movePreview,
    displayLocation,
    workspaceRun,
    openPalette,
    setQuick,
    tabSwitchFromTerminal,
    viewMenusRef,
    barMenusRef,
    appRef,
    prefsRef,
  });

  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const actionOf = useCallback((e: KeyboardEvent | React.KeyboardEvent) => resolveKey(bindings, e), [bindings]);
  const actionOfRef = useRef(actionOf);
  actionOfRef.current = actionOf;
  const { viewHooks, panelDrop } = useTerminalHooks({
    nav,
    store,
    terminalStore,
    terms,
    transfers,
    actionOfRef,
    appRef,
    prefsRef,
  });
  shortcutRef.current = (action) => shortcutLabel(bindings, action).split(" / ")[0];

  // The menus of the file views (entries and background), built when they open from the latest
  // actions and shortcuts.
  const runRef = useRef(run);
  runRef.current = run;
  const bindRef = useRef(bindFor);
  bindRef.current = bindFor;
  const bindingsRef = useRef(bindings);
  bindingsRef.current = bindings;
  const { viewMenus, barMenus } = useWindowMenus({
    store,
    nav,
    tabs,
    visible,
    search,
    browseFor,
    setPrefs,
    renames,
    bookmarks,
    transfers,
    tagMirror,
    runner,
    terms,
    terminalStore,
    serverActions,
    terminalHere,
    closeTab,
    moveTab,
    reopenTab,
    openConnect,
    runRef,
    bindRef,
    bindingsRef,
    serversRef,
    prefsRef,
  });
  viewMenusRef.current = viewMenus;
  barMenusRef.current = barMenus;

  useWindowKeys({ actionOf, run, renames, setPaneView, tabSwitchFromTerminal, appRef, prefsRef });

  // ---- title -------------------------------------------------------------------------------------
  const activeTab = shownTab(app[paneKey(active)]);
  // The server folder the active tab shows joins the recent ones once the configuration folder is known.
  const shownServerFolder =
    activeTab && !activeTab.unavailable && targetOf(activeTab.current_path) !== null ? activeTab.current_path : null;
  const configKnown = prefsStore.getSnapshot().configDirectory !== null;
  useEffect(() => {
    if (shownServerFolder !== null && configKnown) recordVisit(prefsStore, shownServerFolder, false);
  }, [shownServerFolder, configKnown, prefsStore]);
  const homePath = homeOf(sidebarData);
  // One record while the sidebar and its places stay: the panes keep their bars while it does.
  const trash = useMemo(() => trashPlace(sidebarData, prefs.sidebarPlaces), [sidebarData, prefs.sidebarPlaces]);
  const canRestoreTrash = readSidebarData(sidebarData).can_restore_trash;
  const shownTitle = (tab: TabState) => tabTitle(tab, homePath, trash);
  const title = windowTitle(activeTab ? shownTitle(activeTab) : "Tovrel", null, null);
  useEffect(() => {
    document.title = title;
  }, [title]);

  // ---- splitter ----------------------------------------------------------------------------------
  const { area, resizing, ratio, splitter } = useSplitter(prefs.splitRatio, setPrefs);

  const sides: PaneId[] = split ? ["left", "right"] : [active];
  const paneTopBars = split && prefs.duplicatePaneToolbar;
  const workspaceChip = useMemo(() => <WorkspaceChip controller={workspaces} />, [workspaces]);
  // A top bar is made again only when something it shows changed, not at each snapshot of a listing.
  const topBarOf = (side: PaneId, shown: TabState, inHeader: boolean) => {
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
  };
  // The quick view over the tab it was opened on; moving sets the tab's cursor to the new entry.
  const quickView = () => {
    if (!quick) return null;
    const tab = tabOf(quick.side);
    if (!tab || tab.id !== quick.tabId) return null;
    const entries = visible.visible(tab) as unknown as PreviewEntry[];
    const entry = entries.find((e) => e.path === quick.path);
    if (!entry) return null;
    return (
      <ErrorBoundary what="The quick view">
        <QuickView
          entry={entry}
          entries={entries}
          showHidden={prefs.showHidden}
          thumbnails={prefs.thumbnails}
          onClose={() => {
            setQuick(null);
            views.current[quick.side]?.focus();
          }}
          onOutcome={(outcome) => renames.flow.applyOutcome(outcome, null, null)}
          actions={typeActionsOf(quick.side, entry)}
          onMove={(next) => {
            const shown = visible.visible(tab).find((e) => e.path === next.path);
            if (shown) {
              const key = shown.reference ?? shown.name;
              tabs.update((st) => ({ ...st, views: new Map(st.views).set(tab.id, { selected: [key], cursor: key }) }));
            }
            setQuick({ ...quick, path: next.path });
          }}
        />
      </ErrorBoundary>
    );
  };
  // The entry the preview panel shows: the one under the active tab's cursor.
  const panelEntry = (activeTab && (cursorEntry(activeTab) as PreviewEntry | undefined)) ?? null;
  const headerTopBar = !paneTopBars && activeTab ? topBarOf(active, activeTab, true) : undefined;
  // The bottom panels: below each shown pane, or once below both for the active pane's tab.
  const placement: Placement = prefs.terminalPlacement === "full" ? "full" : "pane";
  const panels = placedPanels(placement, split, active, {
    left: shownTab(app.left_pane)?.id,
    right: shownTab(app.right_pane)?.id,
  });
  const full = panels.find((panel) => panel.place === "full");
  const fullPanel = full && activeTab ? { side: full.side, tab: activeTab } : null;
  const bottomPanel = (side: PaneId, tab: TabState) => (
    <ErrorBoundary what="The bottom panel" resetKey={tab.id}>
      <PreviewActionsContext.Provider value={paneActions[side]}>
        <BottomPanel
          store={terminalStore}
          tab={tab}
          side={side}
          height={prefs.terminalHeight || DEFAULT_PANEL_HEIGHT}
          setHeight={(terminalHeight) => setPrefs({ terminalHeight })}
          home={homePath}
          hooks={viewHooks}
          newTerminal={(t) => terms.newTerminal(t)}
          closeTerminal={(tabId, terminalId) => void terms.closeTerminal(tabId, terminalId)}
          dropOnTerminal={panelDrop}
          showFolder={(t, folder) => void nav.navigate(side, t.id, folder)}
          follow={prefs.terminalFollowFolder}
          setFollow={(terminalFollowFolder) => setPrefs({ terminalFollowFolder })}
          changeFolder={(t, terminalId) => void terms.changeFolder(t, terminalId)}
          previewInPanel={prefs.previewPlace === "panel"}
          previewEntries={() => panelEntries(tab)}
          movePreview={movePreview}
          hide={terms.hide}
          shortcut={(action) => shortcutLabel(bindings, action).split(" / ")[0] ?? ""}
          split={split}
          placement={placement}
          togglePlacement={() => run("terminalPlacement", side)}
          infoEntries={() => panelEntries(tab)}
          openProperties={(names) => openProperties(store, side, tab.id, names, displayLocation, focusActive)}
          display={displayLocation}
          listWidth={prefs.terminalListWidth || DEFAULT_LIST_WIDTH}
          setListWidth={(terminalListWidth) => setPrefs({ terminalListWidth })}
        />
      </PreviewActionsContext.Provider>
    </ErrorBoundary>
  );

  // The main menu reads its actions when it opens, from the latest drawing: the header bar keeps what it
  // drew while the window is drawn again for each snapshot of a listing streaming in.
  mainMenuNow.current = {
    hasActiveTab: !!activeTab,
    newTab: activeTab ? () => void nav.openNewTab(active, activeTab.current_path) : undefined,
    newWindow: activeTab ? () => void run("newWindow", active) : undefined,
    reopenTab: () => void reopenTab(active),
    undo: app.undo_label ? { label: app.undo_label, run: undo } : null,
    operations: () => transfers.openHistory(),
    jump: () => openJump(activeTab?.current_path ?? null, jumpTo),
    library: activeTab ? () => openLibraryOf(active, activeTab) : undefined,
    tools: activeTab
      ? {
          compare: () => void run("compare", active),
          duplicates: () => void run("duplicates", active),
          cleanFolder: () => openClean(activeTab.current_path, true),
        }
      : undefined,
    commandPalette: openPalette,
    ...settingsMenuActions(focusActive),
    connectServer: () => openConnect(active),
    workspace: mainMenuWorkspaceEntry(workspaces, prefsStore.getSnapshot().workspaces, workspaceMenuOptions()),
  };
  // The hosts of dialogs follow their own stores: the window's drawings do not draw them again.
  const transfersHost = useMemo(
    () => (
      <TransfersHost
        transfers={transferStore}
        display={displayLocation}
        applyOutcome={(outcome) => renames.flow.applyOutcome(outcome, null, null)}
        reportError={reportError}
      />
    ),
    [transferStore, displayLocation, renames],
  );
  const dialogHosts = useMemo(
    () => (
      <>
        <BatchRenameHost />
        <TagsHost />
        <LibraryHost />
        <ConnectHost />
        <WorkspaceDialogs controller={workspaces} />
        <SettingsHost onManageWorkspaces={() => workspaceRun("manageWorkspaces")} onCheckUpdates={() => showUpdates()} />
        <UpdatesHost />
      </>
    ),
    [workspaces, workspaceRun],
  );
  paletteCommandsNow.current = () =>
    paletteCommands(
      bindFor(active),
      (id) => shortcutLabel(bindings, id),
      () => transfers.openHistory(),
      paletteWorkspaces(prefsStore.getSnapshot().workspaces, (id) => void workspaces.switchTo(id)),
    );

  return (
    <div className="window" data-testid="window">
      <HeaderBar
        onQuit={quit}
        menu={mainMenu}
        commandsOpen={paletteOpen}
        onOpenCommands={openPalette}
        topBar={headerTopBar}
        workspace={workspaceChip}
        previewPanel={prefs.previewPlace === "panel" ? null : prefs.previewPanel}
        onTogglePreviewPanel={togglePreviewPanel}
      />
      {palette}
      <div className={`shell${prefs.previewPanel && prefs.previewPlace === "sidebar" ? " shell--preview" : ""}`}>
        {prefs.sidebar && (
          <ErrorBoundary what="The sidebar">
            <Sidebar
              store={store}
              nav={nav}
              servers={servers}
              bookmarkActions={bookmarks}
              serverActions={serverActions}
              onServerMenu={barMenus.server}
              onConnect={() => openConnect(appRef.current.active_pane ?? "left")}
              onOpenInOtherPane={(location) => barMenus.openInOtherPane(appRef.current.active_pane ?? "left", location)}
              onTerminalHere={(location) => terminalHere(appRef.current.active_pane ?? "left", location)}
              onCleanFolder={(location) => openClean(location)}
            />
          </ErrorBoundary>
        )}
        <div className="shell__main">
          <div
            ref={area}
            className={`panes${split ? " panes--split" : ""}${resizing ? " panes--resizing" : ""}`}
            style={split ? { gridTemplateColumns: `${ratio}fr auto ${1 - ratio}fr` } : undefined}
            data-testid="panes"
          >
            {sides.map((side, i) => {
              const pane = app[paneKey(side)];
              const tab = shownTab(pane);
              const otherTab = split ? shownTab(app[paneKey(otherSide(side))]) : undefined;
              const node = tab ? (
                <ErrorBoundary key={side} what={`The ${side} pane`} resetKey={`${tab.id}\u0000${tab.current_path}`}>
                  <RenameContext.Provider value={renameScopes[side]}>
                    <ViewMenusContext.Provider value={viewMenus.forSide(side)}>
                      <EntryDragContext.Provider value={entryDrags[side]}>
                        <Pane
                          key={side}
                          side={side}
                          pane={pane}
                          tab={tab}
                          active={side === active}
                          split={split}
                          prefs={prefs}
                          view={tabState.views.get(tab.id)}
                          ghosts={tabState.ghosts.get(tab.id)}
                          columnRoot={tabState.columnRoots.get(tab.id) ?? null}
                          visible={visible}
                          clipboard={app.clipboard}
                          nav={nav}
                          tabs={tabs}
                          bindings={bindings}
                          visibleVersion={visibleVersion}
                          actionOf={actionOf}
                          run={run}
                          browse={browseFor}
                          barOf={barOf}
                          otherLabel={otherTab ? shownTitle(otherTab) : null}
                          otherKey={otherTab ? `${otherTab.id}\u0000${otherTab.current_path}\u0000${!!otherTab.unavailable}` : ""}
                          setPrefs={setPrefs}
                          setPaneView={setPaneView}
                          viewRef={(h) => (views.current[side] = h)}
                          topBar={paneTopBars ? topBarOf(side, tab, false) : null}
                          servers={servers}
                          retries={retries}
                          homePath={homePath}
                          trash={trash}
                          canRestoreTrash={canRestoreTrash}
                          onEmptyTrash={() => void windowEmptyTrash(store, trashName(trash))}
                          onReconnectDevice={devices.reconnect}
                          loadedAt={ages.loadedAt(tab.id)}
                          bottomPanel={panels.some((panel) => panel.place === side) ? bottomPanel(side, tab) : null}
                          terminals={terminalStore}
                          onTogglePanel={() => terms.togglePanel(tab)}
                          onCloseTab={closeTab}
                          onTabMenu={barMenus.tab}
                          onReplacePane={replacePane}
                          onEditServer={(target) => openConnect(side, target)}
                          onMoveTab={moveTab}
                          onActivate={() => activatePane(side)}
                          search={search}
                          session={search.sessions.get(tab.id)}
                          searchVersion={searchVersion}
                        />
                      </EntryDragContext.Provider>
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
                return [splitter, column];
              }
              return column;
            })}
          </div>
          {fullPanel && bottomPanel(fullPanel.side, fullPanel.tab)}
        </div>
        {prefs.previewPanel && prefs.previewPlace !== "panel" && (
          <ErrorBoundary what="The preview panel">
            <PreviewPanel
              entry={panelEntry}
              actions={typeActionsOf(active, panelEntry)}
              shortcuts={{ toggle: shortcutLabel(bindings, "previewPanel"), move: shortcutLabel(bindings, "previewPlacement") }}
              width={prefs.previewWidth}
              onClose={() => setPrefs({ previewPanel: false })}
              onWidth={(w) => setPrefs({ previewWidth: w })}
              showHidden={prefs.showHidden}
              thumbnails={prefs.thumbnails}
              onMove={movePreview}
            />
          </ErrorBoundary>
        )}
      </div>
      {quickView()}
      {transfersHost}
      {dropPreview && <DropPreviewView preview={dropPreview} />}
      {dialogHosts}
    </div>
  );
}

// The workspaces the palette switches to, in the store's order: not the active one, nor one open in
// another window.
function paletteWorkspaces(overview: WorkspaceOverview | null | undefined, switchTo: (id: string) => void): PaletteWorkspace[] {
  if (!overview) return [];
  const elsewhere = new Set(overview.elsewhere ?? []);
  return overview.workspaces.map((w) => ({
    id: w.id,
    name: w.name,
    enabled: w.id !== overview.active && !elsewhere.has(w.id),
    run: () => switchTo(w.id),
  }));
}

// The floating status beside the pointer while entries are dragged over a target.
function DropPreviewView({ preview }: { preview: DropPreview }) {
  const at = previewPlace(preview.x, preview.y, window.innerWidth, window.innerHeight);
  return (
    <div className="drop-preview" style={at} role="status" data-testid="drop-preview" data-effect={preview.effect}>
      <div>{preview.text}</div>
      <div className="truncate">{preview.location}</div>
    </div>
  );
}
