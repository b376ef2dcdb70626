// The main window: the header bar, the sidebar's place, one or two panes with the splitter, and the
// window-wide routing of keys and the mouse's back and forward buttons.
import { Alert, Code, Loader } from "@mantine/core";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import { VisibleEntries, type ShownEntry, type TabSearch } from "../files/visible";
import { closeMenu, dialogState, prompt, subscribeDialogs } from "../menus/store";
import { patternMatcher } from "../format/format";
import { readOutcome } from "../state/outcome";
import type { NavigationController } from "../navigation/controller";
import {
  effectiveBindings,
  paneSort,
  paneView,
  resolveKey,
  shortcutLabel,
  usePrefs,
  type PaneView,
  type Prefs,
  type Side,
  type WorkspaceOverview,
} from "../prefs";
import type { BackendStore } from "../state/backend";
import { allTabs, otherSide, paneKey, shownTab } from "../state/merge";
import { ListingAges } from "../servers/connections";
import { recordVisit } from "../servers/visits";
import type { AppState, PaneId, TabState } from "../state/types";
import * as core from "../ipc/commands.gen";
import type { PaneState } from "../state/types";
import { reportError, reportItemErrors } from "../failures";
import { HeaderBar, type HeaderMenuActions } from "../frame";
import { cursorAfterRemoval, trashName, trashPlace, UNDO_NOTICE_MS, windowEmptyTrash, windowFileOps } from "../fileops";
import { tabTitle } from "../tabs/labels";
import { showCompress, showProperties } from "../archives";
import { showTags, TagMirror, TagsHost, type TagAnswer } from "../tags";
import { preloadSettings, SettingsHost, settingsMenuActions, showSettings } from "../settings";
import { preloadUpdates, showUpdates, UpdatesHost } from "../updates";
import { BatchRenameHost, RenameContext, showBatchRename, windowRenames, type RenameScope } from "../rename";
import { ViewMenusContext, windowViewMenus, type WindowViewMenus } from "../contextmenu";
import { listen, shell, unlisten } from "../ipc/invoke";
import {
  localDevice,
  readSidebarData,
  Sidebar,
  useServerEntries,
  windowBookmarkActions,
  windowConnections,
  windowNotice,
  windowServerActions,
} from "../sidebar";
import { windowBarMenus, type BarMenus } from "./barMenus";
import { DialogPreload } from "./preload";
import { CloseFlow } from "./closeFlow";
import { EditingTopBar, LocationEditing } from "./editing";
import { ErrorBoundary } from "./ErrorBoundary";
import { FocusCycle, type FocusArea } from "./focusCycle";
import { toggleMainMenu } from "../frame/anchors";
import { DEFAULT_SCALE, scaleDown, scaleUp } from "../theme/scale";
import type { FileViewHandle } from "../views/FileView";
import { route } from "./keyboard";
import { openClean, openCompare, openDuplicates, openJump, setAnalysisHandlers } from "../analysis";
import { HeldElements, liveFields } from "./held";
import { dragRatio, keyRatio, wheelZoom, zoomBy, type WheelSum } from "./layout";
import { Pane } from "./Pane";
import { desktopHost, openEntry, type BrowseHost } from "../desktop";
import { windowTitle } from "./status";
import { prune, setView, type TabStateStore } from "../state/tabState";
import {
  bindActions,
  CommandPalette,
  paletteCommands,
  type PaletteWorkspace,
  runAction,
  typeActionButtons,
  sameTypeOf,
  type ActionContext,
  type ActionHost,
  type BoundActions,
} from "../actions";
import { isDrivesOverview } from "../transfers/actions";
import {
  EntryDragContext,
  entryDragsFor,
  installDropHandling,
  locationAt,
  previewPlace,
  TransfersHost,
  TransfersStore,
  windowTransfers,
  type DropPreview,
} from "../transfers";
import { onOperationProgress } from "../ipc/invoke";
import { PreviewPanel } from "../preview/PreviewPanel";
import { QuickView } from "../preview/QuickView";
import { PreviewActionsContext } from "../preview/TypeActions";
import type { PreviewEntry } from "../preview/kinds";
import { longLocationLabel, readServersPreference, targetOf, type SavedServer } from "../servers/targets";
import { BottomPanel, DEFAULT_PANEL_HEIGHT } from "../terminal/BottomPanel";
import { windowDevices } from "../sidebar/devices";
import { DEFAULT_LIST_WIDTH } from "../terminal/list";
import { otherPlacement, placedPanels, type Placement } from "../terminal/places";
import { TerminalsStore } from "../terminal/store";
import type { ViewHooks } from "../terminal/view";
import { terminalRunner } from "../terminal/runner";
import { SAVE_DELAY_MS, windowTerminals } from "../terminal/window";
import { BOTTOM_PANEL_ACTIONS } from "./keyboard";
import {
  mainMenuWorkspaceEntry,
  openWorkspaceMenu,
  workspaceAction,
  WorkspaceChip,
  WorkspaceController,
  WorkspaceDialogs,
} from "../workspaces";
import { isLocal, LibraryHost, listingFilter, showLibrary, WindowSearch, type Hit, type Session } from "../search";
import { ConnectHost, preloadConnect, showConnect } from "../connect";
import { isLocal as isLocalLocation } from "../ipc/location";

export interface WindowProps {
  store: BackendStore;
  nav: NavigationController;
  tabs: TabStateStore;
  // The terminals of the tabs; the window makes its own when none is given.
  terminals?: TerminalsStore;
}

const NO_SEARCH = (): TabSearch | null => null;
const NO_HITS: Hit[] = [];
// How long the notice after an undo stays.
const UNDONE_NOTICE_MS = 2500;

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  const h = el as HTMLElement;
  return (
    h.isContentEditable ||
    ["INPUT", "TEXTAREA", "SELECT"].includes(h.tagName) ||
    !!h.closest('[role="menu"], [role="dialog"], [aria-modal="true"], .mantine-Modal-root')
  );
}

// The properties dialog for entries of a tab (none: its folder); a changed permission refreshes the tabs.
function openProperties(
  store: BackendStore,
  paneId: PaneId,
  tabId: string,
  names: string[],
  place: (location: string) => string,
  closed: () => void,
): void {
  showProperties({
    paneId,
    tabId,
    names,
    error: reportError,
    changed: () => void core.refreshAll().then((u) => store.applySnapshot(u as never), reportError),
    place,
    closed,
  });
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

  // ---- tags of the shown folders -----------------------------------------------------------------
  const [tagMirror] = useState(() => new TagMirror());
  const tagMap = useSyncExternalStore(tagMirror.subscribe, tagMirror.getSnapshot);
  const shownFolders = [shownTab(app.left_pane)?.current_path, shownTab(app.right_pane)?.current_path].filter(
    (p): p is string => !!p && isLocalLocation(p),
  );
  const shownKey = [...new Set(shownFolders)].join("\n");
  useEffect(() => {
    for (const folder of shownKey.split("\n").filter(Boolean))
      core.loadTags({ path: folder }).then(
        (answer) => tagMirror.setFolder(folder, answer),
        () => undefined,
      );
  }, [shownKey, tagMirror]);

  // ---- per-tab state follows the live tabs -----------------------------------------------------
  const liveKey = allTabs(app)
    .map((t) => t.id)
    .join("\n");
  // The top bars and the tab records they were drawn with (held.ts).
  const [held] = useState(() => new HeldElements());
  // The tabs' searches. A name search in this folder alone filters the tab's listing (its filter keeps
  // its identity for as long as the session does); every other search shows the search view.
  const [search] = useState(
    () =>
      new WindowSearch(
        () => prefsRef.current,
        (on: boolean) => setPrefs({ searchSubfolders: on }),
      ),
  );
  useEffect(() => () => void search.dispose(), [search]);
  const searchVersion = useSyncExternalStore(search.sessions.subscribe, search.sessions.getVersion);
  const [localFilters] = useState(() => new WeakMap<Session, TabSearch>());
  const [visible] = useState(
    () =>
      new VisibleEntries({
        showHidden: () => prefsRef.current.showHidden,
        sortOf: (tabId) => {
          const side: Side = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
          return paneSort(prefsRef.current, side);
        },
        tags: () => tagMirror.getSnapshot(),
        search: (tabId) => {
          const session = search.sessions.get(tabId);
          if (!session) return NO_SEARCH();
          // The hits of a search the core runs stand for the listing, so file commands act on them.
          if (!isLocal(session.target, session.options)) return { core: true, hits: session.hits ?? NO_HITS, filter: null };
          let shown = localFilters.get(session);
          if (!shown) {
            const pass = listingFilter(session.options, false);
            shown = {
              core: false,
              hits: [],
              filter: (e, _tags, showHidden) =>
                (showHidden || !e.hidden || session.options.hidden) && pass({ ...e, hidden: false }),
            };
            localFilters.set(session, shown);
          }
          return shown;
        },
        clearSelection: (tabId) => tabs.update((s) => ({ ...s, views: new Map([...s.views].filter(([k]) => k !== tabId)) })),
      }),
  );
  const filtersVersion = useSyncExternalStore(
    useCallback((fn: () => void) => visible.subscribe(fn), [visible]),
    () => visibleCounter(visible),
  );
  // The entries shown change with the filters and with the tags (both counters only go up).
  const visibleVersion = filtersVersion + (tagMap === tagMirror.getSnapshot() ? tagMirror.version : 0);
  useEffect(() => {
    const live = new Set(liveKey.split("\n"));
    tabs.update((s) => prune(s, live));
    visible.retainTabs(live);
    held.retain(live);
    search.sessions.keepOnly([...live]);
  }, [liveKey, tabs, visible, search, held]);

  // ---- terminals -------------------------------------------------------------------------------
  const [terminalStore] = useState(() => givenTerminals ?? new TerminalsStore());
  const terms = useMemo(
    () =>
      windowTerminals({
        store: terminalStore,
        notice: (title, message) => windowNotice({ id: "terminal-notice", message: `${title}: ${message}`, ms: 5000 }),
        report: reportError,
        focusView: (tabId) => {
          const side: PaneId = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
          setTimeout(() => views.current[side]?.focus(), 0);
        },
      }),
    [terminalStore],
  );
  // Set while a key pressed inside a terminal switches tabs: the new tab's terminal then takes the focus.
  const tabSwitchFromTerminal = useRef(false);
  const runner = useMemo(
    () =>
      terminalRunner({
        store: terminalStore,
        busy: (id) => core.terminalBusy({ id }).then((b) => b === true),
        report: reportError,
      }),
    [terminalStore],
  );
  useEffect(() => {
    const live = new Set(liveKey.split("\n"));
    terms.retain(live);
    void terms
      .restore(live)
      .catch(() => undefined)
      .finally(() => {
        terminalStore.ready = true;
      });
  }, [liveKey, terms, terminalStore]);
  // The terminal lists are saved half a second after they last changed, with each terminal's text: a
  // save without it, landing after the close's own save, would lose the text the session keeps.
  useEffect(() => {
    let last = JSON.stringify(terminalStore.snapshot());
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = terminalStore.subscribe(() => {
      if (!terminalStore.ready) return;
      const now = JSON.stringify(terminalStore.snapshot());
      if (now === last) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        // After a workspace switch the lists wait for the new tabs' own.
        if (!terminalStore.ready) return;
        last = JSON.stringify(terminalStore.snapshot());
        const latest = terms.snapshot(true);
        core.saveSession({ terminals: latest as unknown as Record<string, unknown> }).catch(() => undefined);
      }, SAVE_DELAY_MS);
    });
    return () => {
      unsubscribe();
      if (timer) clearTimeout(timer);
    };
  }, [terminalStore, terms]);

  // ---- focus -----------------------------------------------------------------------------------
  const focusActive = useCallback(() => {
    setTimeout(() => {
      const el = document.activeElement as HTMLElement | null;
      if (
        el &&
        el !== document.body &&
        (isEditable(el) || el.closest(".sidebar, .list-header, .tab-strip, .quick-filters, .bottom-panel"))
      )
        return;
      views.current[appRef.current.active_pane]?.focus();
    }, 0);
  }, []);
  // The view of a pane is built anew when its mode changes to or from the column view.
  const activeMode = paneView(prefs, active).viewMode;
  useEffect(() => {
    focusActive();
  }, [active, split, activeMode, focusActive]);
  const menuOrDialog = dialogs.menu !== null || dialogs.prompt !== null || dialogs.confirm !== null;
  const hadOverlay = useRef(false);
  useEffect(() => {
    if (hadOverlay.current && !menuOrDialog) focusActive();
    hadOverlay.current = menuOrDialog;
  }, [menuOrDialog, focusActive]);
  // Every other dialog (properties, tags, the palette …) lives in a layer of its own at the end of the
  // page: when a layer goes, no dialog is left and the focus went with it, the view takes the focus back.
  useEffect(() => {
    const shown = (el: Element) => el.getClientRects().length > 0;
    const observer = new MutationObserver((changes) => {
      if (!changes.some((c) => c.removedNodes.length > 0)) return;
      if ([...document.querySelectorAll('body > [data-portal] [role="dialog"]')].some(shown)) return;
      const focused = document.activeElement;
      if (focused === null || focused === document.body) focusActive();
    });
    observer.observe(document.body, { childList: true });
    return () => observer.disconnect();
  }, [focusActive]);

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

  // ---- tabs ------------------------------------------------------------------------------------
  const closeTab = useCallback(
    async (side: PaneId, tabId: string) => {
      // Programs running in the tab's terminals end with it: ask first.
      if (!(await terms.confirmEnd([tabId]))) return;
      const before = appRef.current[paneKey(side)];
      const wasOnly = before.tabs.length === 1;
      core.closeTab({ paneId: side, tabId }).then((pane) => {
        store.replacePane(pane);
        nav.forgetTab(tabId);
        if (prefsRef.current.split && wasOnly) {
          setPrefs({ split: false });
          activatePane(otherSide(side));
        }
        focusActive();
      }, reportError);
    },
    [store, nav, setPrefs, activatePane, focusActive, terms],
  );
  const moveTab = useCallback(
    (from: PaneId, tabId: string, index: number | null) => {
      core.moveTab({ paneId: from, tabId, index }).then(([a, b]) => {
        store.replacePane(a);
        store.replacePane(b);
        if (!prefsRef.current.split) setPrefs({ split: true });
        activatePane(otherSide(from));
      }, reportError);
    },
    [store, setPrefs, activatePane],
  );
  const replacePane = useCallback((pane: PaneState) => store.replacePane(pane), [store]);
  const reopenTab = useCallback(
    (side: PaneId) => core.reopenTab({ paneId: side }).then((pane) => store.replacePane(pane), reportError),
    [store],
  );
  // Opens a folder in the active pane's tab (the jump list, the analysis dialogs' "Show in folder").
  const jumpTo = useCallback(
    (path: string) => {
      const side = appRef.current.active_pane ?? "left";
      const t = shownTab(appRef.current[paneKey(side)]);
      if (t) void nav.navigate(side, t.id, path);
    },
    [nav],
  );
  // The saved searches and collections of the library, acting on a tab: a saved search runs in it, a
  // collection becomes its search (its selection cleared).
  const openLibraryOf = useCallback(
    (side: PaneId, tab: TabState) =>
      showLibrary({
        paneId: side,
        tabId: tab.id,
        selected: tabs.view(tab.id).selected,
        runQuery: (q) => search.runSaved(side, tab, q),
        showCollection: (name, hits) => {
          tabs.update((st) => setView(st, tab.id, { selected: [], cursor: null }));
          search.sessions.showCollection(tab.id, name, hits);
        },
        reportError,
      }),
    [tabs, search],
  );
  // The server connection dialog for a pane: its locations open in a new tab of that pane. With a target,
  // it edits that saved server; with a record, it starts from that record.
  const openConnect = useCallback(
    (side: PaneId, server?: string | SavedServer) => {
      const entry =
        typeof server === "string"
          ? readServersPreference(prefsRef.current.servers).saved.find((s) => s.target === server)
          : server;
      showConnect({ pane: side, entry: entry ?? null, open: (location) => void nav.openNewTab(side, location) });
    },
    [nav, prefsRef],
  );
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
  const undo = useCallback(() => {
    core.undo().then((outcome) => {
      store.applySnapshot(outcome.state);
      const errors = outcome.errors ?? [];
      if (errors.length > 0) reportItemErrors(errors);
      else windowNotice({ id: "undone", message: `Undone: ${outcome.label}`, ms: UNDONE_NOTICE_MS });
    }, reportError);
  }, [store]);
  useEffect(() => {
    const applyOutcome = (outcome: core.Outcome) => {
      store.applySnapshot(outcome.state);
      if (outcome.errors.length > 0) reportItemErrors(outcome.errors);
    };
    setAnalysisHandlers({
      applyOutcome,
      trashed: (outcome, label, restorable) => {
        applyOutcome(outcome);
        if (outcome.errors.length > 0) return;
        const name = trashName(trashPlace(store.getSnapshot().side, prefsRef.current.sidebarPlaces));
        windowNotice({
          id: `undo-${Date.now()}`,
          message: `${label} moved to the ${name}`,
          ms: UNDO_NOTICE_MS,
          undo: restorable && outcome.state.undo_label ? undo : undefined,
        });
      },
      reveal: (folder, select) => {
        const side = appRef.current.active_pane ?? "left";
        const t = shownTab(appRef.current[paneKey(side)]);
        if (t) void nav.navigate(side, t.id, folder, select);
      },
    });
  }, [store, nav, undo]);
  // Moving to the trash and deleting for good (the `trash` and `deleteForever` actions).
  const fileOps = useMemo(
    () =>
      windowFileOps({
        store,
        tabs,
        prefs: () => prefsRef.current,
        undo,
        cursorAfter: (tabId, removed) => {
          const tab = allTabs(appRef.current).find((t) => t.id === tabId);
          return tab
            ? cursorAfterRemoval(
                visible.visible(tab).map((e) => e.reference ?? e.name),
                removed,
              )
            : null;
        },
      }),
    [store, tabs, undo, visible],
  );
  // New folders and documents, and renaming in place (the `newFolder`, `newDocument` and `rename` actions).
  const renames = useMemo(
    () =>
      windowRenames({
        store,
        tabs,
        visible,
        nav,
        prefs: () => prefsRef.current,
        focusView: (side) => setTimeout(() => views.current[side]?.focus(), 0),
      }),
    [store, tabs, visible, nav],
  );
  // Clipboard marks, pastes, transfers to the other pane, duplicates, drops and the operations panel.
  const serversRef = useRef(servers);
  serversRef.current = servers;
  const [transferStore] = useState(() => new TransfersStore());
  useEffect(() => {
    const sub = onOperationProgress((payload) => transferStore.progress(payload));
    return () => void unlisten(sub);
  }, [transferStore]);
  const shortcutRef = useRef<(action: string) => string>(() => "");
  const transfers = useMemo(
    () =>
      windowTransfers({
        store,
        tabs,
        visible,
        transfers: transferStore,
        renames,
        prefs: () => prefsRef.current,
        shortcut: (action) => shortcutRef.current(action),
        connected: (location) => serversRef.current.some((s) => s.target === targetOf(location) && s.status === "connected"),
        focusView: (side) => setTimeout(() => views.current[side]?.focus(), 0),
      }),
    [store, tabs, visible, transferStore, renames],
  );
  const entryDrags = useMemo(
    () => ({ left: entryDragsFor("left", transfers), right: entryDragsFor("right", transfers) }),
    [transfers],
  );
  const [dropPreview, setDropPreview] = useState<DropPreview | null>(null);
  // The quick view: the tab whose entries it flips through and the entry it was asked to show.
  const [quick, setQuick] = useState<{ side: PaneId; tabId: string; path: string } | null>(null);
  useEffect(() => installDropHandling(transfers, setDropPreview), [transfers]);
  // Files of other applications dropped on the window.
  useEffect(() => {
    const sub = listen<{ paths?: unknown; position?: { x: number; y: number } }>("drag-drop", (payload) => {
      const ds = dialogState();
      if (ds.prompt || ds.confirm || document.querySelector(".mantine-Modal-root [role=dialog]")) return;
      if (!appRef.current || !shownTab(appRef.current[paneKey(appRef.current.active_pane)])) return;
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === "string") : [];
      if (!payload?.position) return;
      // Files dropped on a terminal are typed there as paths.
      const slot = document.elementFromPoint(payload.position.x, payload.position.y)?.closest<HTMLElement>(".bottom-panel__slot");
      if (slot?.dataset.terminal) {
        terms.drop(slot.dataset.terminal, [], paths);
        return;
      }
      void transfers.nativeDrop(paths, locationAt(payload.position));
    });
    return () => void unlisten(sub);
  }, [transfers, terms]);
  const displayLocation = useCallback(
    (location: string) => longLocationLabel(location, readServersPreference(prefsRef.current.servers).saved),
    [],
  );
  const renaming = useSyncExternalStore(renames.flow.subscribe, renames.flow.getSnapshot);
  useEffect(() => renames.flow.follow(), [app, renames]);
  const renameScopes = useMemo(() => {
    const scope = (side: PaneId): RenameScope => {
      const shown = shownTab(app[paneKey(side)]);
      return {
        name: renaming && shown && renaming.tabId === shown.id && renaming.location === shown.current_path ? renaming.name : null,
        refused: renaming?.refused ?? null,
        commit: (text, direction) => renames.flow.commit(text, direction),
        cancel: (direction) => renames.flow.cancel(direction),
        edited: () => renames.flow.edited(),
      };
    };
    return { left: scope("left"), right: scope("right") };
    // Only the renaming record and the shown tabs and folders matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    renaming,
    renames,
    shownTab(app.left_pane)?.id,
    shownTab(app.left_pane)?.current_path,
    shownTab(app.right_pane)?.id,
    shownTab(app.right_pane)?.current_path,
  ]);

  // ---- the close flow ----------------------------------------------------------------------------
  const closeFlow = useMemo(
    () =>
      new CloseFlow({
        flushSettings: async () => {
          await prefsStore.flushPrefs();
          const left = prefsStore.pendingWrites;
          const clean = Object.keys(left.global).length === 0 && Object.keys(left.view).length === 0 && left.workspace === null;
          return clean ? null : (prefsStore.getSnapshot().persistenceError ?? "The settings could not be written");
        },
        saveSession: () =>
          core.saveSession({
            terminals: terminalStore.ready ? (terms.snapshot(true) as unknown as Record<string, unknown>) : null,
          }),
        destroy: () => shell("destroy", {}),
        report: reportError,
      }),
    [prefsStore, terms, terminalStore],
  );
  const quit = useCallback(() => void closeFlow.request(), [closeFlow]);
  useEffect(() => {
    const sub = listen("close-requested", () => void closeFlow.request());
    return () => void unlisten(sub);
  }, [closeFlow]);

  // F6 and Shift+F6: the areas of the active pane, then the sidebar.
  const focusCycle = useMemo(() => new FocusCycle(), []);
  const cycleFocus = useCallback(
    (side: PaneId, direction: 1 | -1) => {
      const tab = tabOf(side);
      const panel = document.getElementById(`${side}-panel`);
      const topBar = document.querySelector<HTMLElement>(`.topbar[data-pane="${side}"]`);
      const areas: FocusArea[] = [
        {
          id: "view",
          element: panel?.querySelector<HTMLElement>('[role="listbox"].view') ?? null,
          enter: () => views.current[side]?.focus(),
        },
        {
          id: "path",
          element: topBar?.querySelector<HTMLElement>(".pathbar") ?? null,
          enter: () => {
            if (tab) editing.open(tab.id);
          },
        },
        {
          id: "search",
          element:
            panel?.querySelector<HTMLElement>(".pane-search") ??
            topBar?.querySelector<HTMLElement>('[data-testid="nav-search"]') ??
            null,
        },
        { id: "top", element: topBar },
        {
          id: "tabs",
          element: panel?.querySelector<HTMLElement>(".tabstrip") ?? null,
          preferred: () => panel?.querySelector<HTMLElement>('.tabstrip [role="tab"][aria-selected="true"]') ?? null,
        },
        { id: "commands", element: panel?.querySelector<HTMLElement>(".command-bar") ?? null },
        {
          id: "sidebar",
          element: document.querySelector<HTMLElement>("nav.sidebar"),
          preferred: () => document.querySelector<HTMLElement>('nav.sidebar [aria-current="location"]'),
        },
      ];
      focusCycle.move(areas, direction);
    },
    [focusCycle, editing],
  );

  // ---- workspaces ---------------------------------------------------------------------------------
  const workspaces = useMemo(() => {
    const shells = terms.forSwitch(() => allTabs(appRef.current).map((t) => t.id));
    return new WorkspaceController(prefsStore, {
      confirmEndShells: shells.confirmEndShells,
      terminals: shells.terminals,
      replaceState: (s) => {
        shells.switched();
        store.setApp(s);
      },
    });
  }, [prefsStore, store, terms]);
  const workspaceMenuOptions = useCallback(() => {
    const snap = prefsStore.getSnapshot();
    return {
      shortcut: (a: string) => shortcutLabel(effectiveBindings(snap.keymaps, snap.prefs.keyMode), a).split(" / ")[0] ?? "",
      nameMode: snap.prefs.workspaceSwitcher === "name",
      toggleNameMode: () => setPrefs({ workspaceSwitcher: snap.prefs.workspaceSwitcher === "name" ? "icon" : "name" }),
    };
  }, [prefsStore, setPrefs]);
  const workspaceRun = useCallback(
    (action: string): boolean => {
      const overview = prefsStore.getSnapshot().workspaces;
      if (!overview) return false;
      return workspaceAction(
        workspaces,
        action,
        () => openWorkspaceMenu(workspaces, overview, workspaceMenuOptions()),
        overview.active,
      );
    },
    [prefsStore, workspaces, workspaceMenuOptions],
  );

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
  // Where the entries a pane opens are shown: its tab, new tabs of the pane, or the other pane.
  const browseFor = useCallback(
    (side: PaneId, tabId: string): BrowseHost => ({
      canBrowse: (location) => core.canBrowse({ path: location }),
      navigate: (location) => void nav.navigate(side, tabId, location),
      openLocation: (location, how) => {
        if (how === "other-pane") barMenusRef.current?.openInOtherPane(side, location);
        else void nav.openNewTab(side, location, how === "tab");
      },
    }),
    [nav],
  );
  const actionHost = useMemo<ActionHost>(
    () => ({
      nav,
      bookmarks,
      fileOps,
      renames,
      transfers,
      setPrefs,
      setPaneView,
      activatePane,
      closeTab,
      reopenTab: (side) => void reopenTab(side),
      moveTabToOtherPane: (side, tabId) => moveTab(side, tabId, null),
      selectTab: (side, index) => {
        const t = appRef.current[paneKey(side)].tabs[index];
        if (t) void nav.selectTab(side, t.id);
      },
      cycleTab: (side, direction) => {
        const pane = appRef.current[paneKey(side)];
        const at = pane.tabs.findIndex((t) => t.id === pane.active_tab_id);
        const n = pane.tabs.length;
        if (n < 2) return;
        const next = pane.tabs[(at + n + direction) % n];
        void nav.selectTab(side, next.id);
        if (tabSwitchFromTerminal.current) terms.followTabSwitch(next);
      },
      editLocation: (tabId) => editing.open(tabId),
      openSearch: (side, tab, target) => search.open(side, tab, target),
      openPalette: () => setPaletteOpen(true),
      openJump: (near) => openJump(near, jumpTo),
      openLibrary: (side, tab) => openLibraryOf(side, tab),
      openSettings: (page) => showSettings(page, focusActive),
      openUpdates: () => showUpdates(focusActive),
      openConnect: (side) => openConnect(side),
      openWindow: (location) => void core.openWindow({ path: location }).catch(reportError),
      compare: (source, destination) => openCompare(source, destination),
      findDuplicates: (side, tab) => openDuplicates(side, tab.id),
      cleanFolder: (location) => openClean(location),
      compress: (c) =>
        showCompress({
          paneId: c.paneId,
          tabId: c.tab.id,
          entries: c.files.map((f) => ({ name: f.name, is_dir: f.is_dir, is_symlink: f.is_symlink, key: f.reference ?? f.name })),
          done: (o, tabId) => renames.flow.applyOutcome(readOutcome(o), tabId, c.tab.current_path),
        }),
      selectPattern: (side) =>
        void prompt({
          title: "Select Items Matching",
          label: "Pattern, e.g. *.jpg or IMG_????.png",
          initial: "*",
          confirmLabel: "Select",
        }).then((pattern) => {
          const tab = tabOf(side);
          if (pattern === null || !tab) return;
          const matches = patternMatcher(pattern);
          const chosen = visible
            .visible(tab)
            .filter((e) => matches(e.name))
            .map((e) => e.reference ?? e.name);
          tabs.update((st) => setView(st, tab.id, { selected: chosen, cursor: chosen[0] ?? tabs.view(tab.id).cursor }));
        }),
      undoLabel: () => appRef.current.undo_label ?? null,
      undo,
      quit: () => void closeFlow.request(),
      reload: () => core.refreshAll().then((u) => store.applySnapshot(u as never), reportError),
      zoom: (side, step) =>
        setPaneView(side, { zoom: step === 0 ? prefsRef.current.zoom : zoomBy(paneView(prefsRef.current, side).zoom, step) }),
      uiScale: (step) =>
        setPrefs((p: Prefs) => ({ uiScale: step === 0 ? DEFAULT_SCALE : step > 0 ? scaleUp(p.uiScale) : scaleDown(p.uiScale) })),
      toggleMainMenu,
      previewInPanel: () => prefsRef.current.previewPlace === "panel",
      movePreview,
      cycleFocus,
      homePath: () => homeOf(store.getSnapshot().side),
      toggleQuickFilters: (tab) => void visible.toggleQuickFilters(tab),
      select: (side, change) => {
        const tab = tabOf(side);
        if (!tab) return;
        const shown = visible.visible(tab).map((e) => e.reference ?? e.name);
        const next = change(shown, tabs.view(tab.id));
        tabs.update((s) => setView(s, tab.id, { selected: [...next.selected], cursor: next.cursor }));
      },
      selectSameType: (side, origin) => {
        const tab = tabOf(side);
        if (!tab) return;
        const chosen = sameTypeOf(origin, visible.visible(tab)).map((e) => e.reference ?? e.name);
        tabs.update((s) => setView(s, tab.id, { selected: chosen, cursor: tabs.view(tab.id).cursor ?? chosen[0] ?? null }));
      },
      makeLinks: (side, tab, names) =>
        void core
          .makeLinks({ paneId: side, tabId: tab.id, fileNames: [...names] })
          .then((outcome) => renames.flow.applyOutcome(outcome, null, null), reportError),
      openCursor: (c) => {
        if (c.cursor) void openEntry(desktopHost, browseFor(c.paneId, c.tab.id), c.paneId, c.tab, c.cursor, "default");
      },
      dismiss: (side, tab) => {
        if (visible.quickFiltersOpen(tab)) {
          visible.clearQuickFilters(tab.id);
          return true;
        }
        if (tabs.view(tab.id).selected.length > 0) {
          tabs.update((s) => setView(s, tab.id, { selected: [], cursor: tabs.view(tab.id).cursor }));
          return true;
        }
        if (appRef.current.clipboard) {
          transfers.clearMark(side);
          return true;
        }
        return false;
      },
      batchRename: (c) =>
        showBatchRename({
          paneId: c.paneId,
          tabId: c.tab.id,
          files: c.files,
          closed: focusActive,
          done: (outcome, renamed) => {
            renames.flow.applyOutcome(outcome, c.tab.id, c.tab.current_path);
            windowNotice({
              id: `undo-${Date.now()}`,
              message: `Renamed ${renamed === 1 ? "1 item" : `${renamed} items`}`,
              ms: UNDO_NOTICE_MS,
              undo,
            });
          },
        }),
      tags: (c) =>
        showTags({
          paneId: c.paneId,
          tabId: c.tab.id,
          items: c.files.map((f) => ({ key: f.reference ?? f.name, name: f.name, tags: f.tags ?? [] })),
          closed: focusActive,
          done: (answer) => {
            tagMirror.merge(answer);
            void core.refreshAll().then((u) => store.applySnapshot(u as never), reportError);
          },
        }),
      properties: (c) =>
        openProperties(
          store,
          c.paneId,
          c.tab.id,
          c.files.map((f) => f.reference ?? f.name),
          displayLocation,
          focusActive,
        ),
      workspace: workspaceRun,
      quickView: (c) => {
        if (c.cursor) setQuick({ side: c.paneId, tabId: c.tab.id, path: c.cursor.path });
      },
      restore: (c) => viewMenusRef.current?.restore(c.paneId, c.tab, c.files),
      extract: (c, mode) => viewMenusRef.current?.extract(c.paneId, c.tab, c.files, mode),
      openTerminal: (side, tab, fileName) => void core.openTerminal({ paneId: side, tabId: tab.id, fileName }).catch(reportError),
      terminals: {
        count: (tabId) => terminalStore.tab(tabId).terminals.length,
        shown: (tabId) => terminalStore.tab(tabId).shown,
        togglePanel: (tab) => terms.toggleTerminal(tab),
        toggleInfo: (tab) => terms.showInfo(tab),
        togglePreview: (tab) => terminalStore.show(tab.id, "preview", true),
        add: (tab) => void terms.newTerminal(tab),
        cycle: (tab, direction) => terminalStore.cycle(tab.id, direction, true),
        closeActive: (tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          if (active) void terms.closeTerminal(tab.id, active);
        },
        find: (tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          if (active) terminalStore.requestFind(active);
        },
        changeFolder: (tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          if (active) void terms.changeFolder(tab, active);
        },
        showFolder: (side, tab) => {
          const active = terminalStore.tab(tab.id).activeTerminalId;
          const folder = active ? terminalStore.view(active)?.folder : null;
          if (folder && folder !== tab.current_path) void nav.navigate(side, tab.id, folder);
        },
        togglePlacement: () =>
          terms.togglePlacement(shownTab(appRef.current[paneKey(appRef.current.active_pane ?? "left")]), () =>
            setPrefs((p: Prefs) => ({ terminalPlacement: otherPlacement(p.terminalPlacement) })),
          ),
        run: (tab, folder, command) => void runner.run(tab, folder, command),
      },
    }),
    [
      nav,
      browseFor,
      editing,
      bookmarks,
      fileOps,
      renames,
      transfers,
      setPrefs,
      setPaneView,
      activatePane,
      closeTab,
      moveTab,
      reopenTab,
      undo,
      closeFlow,
      cycleFocus,
      store,
      visible,
      tabs,
      focusActive,
      displayLocation,
      tagMirror,
      jumpTo,
      openConnect,
      workspaceRun,
      search,
      terms,
      terminalStore,
      runner,
      openLibraryOf,
      movePreview,
    ],
  );

  // The context of the file actions for a pane: its shown tab with the selection (or a menu's targets).
  const actionContext = useCallback(
    (side: PaneId, target: ShownEntry | null = null, files?: readonly ShownEntry[]): ActionContext | null => {
      const t = transfers.context(side, target);
      if (!t) return null;
      const cursorKey = tabs.view(t.tab.id).cursor;
      const cursor =
        cursorKey === null ? null : (visible.visible(t.tab).find((e) => (e.reference ?? e.name) === cursorKey) ?? null);
      return {
        paneId: side,
        tab: t.tab,
        files: files ?? t.selected,
        target: t.target,
        cursor,
        targetCapabilities: t.targetCapabilities ?? null,
        inTrash: t.inTrash,
        deviceOverview: isDrivesOverview(t.tab),
        trashName: t.trashName,
        clipboardPaths: appRef.current.clipboard?.paths ?? [],
        split: t.split,
        destination: t.destination,
        destinationInTrash: t.destinationInTrash,
        host: actionHost,
      };
    },
    [transfers, tabs, visible, actionHost],
  );
  const bindFor = useCallback(
    (side: PaneId, target: ShownEntry | null = null, files?: readonly ShownEntry[]): BoundActions => {
      const c = actionContext(side, target, files);
      return c ? bindActions(c) : new Map();
    },
    [actionContext],
  );

  // Runs an action of the catalogue by id for a pane; false when it was not handled.
  const run = useCallback((action: string, side: PaneId): boolean => runAction(bindFor(side), action), [bindFor]);
  // The type actions of an entry of a pane, as the preview hosts show them.
  const typeActionsOf = useCallback(
    (side: PaneId, entry: PreviewEntry | null | undefined) => {
      const c = entry ? actionContext(side, null, [entry as unknown as ShownEntry]) : null;
      return c ? typeActionButtons(c) : [];
    },
    [actionContext],
  );
  const paneActions = useMemo(
    () => ({
      left: (entry: PreviewEntry) => typeActionsOf("left", entry),
      right: (entry: PreviewEntry) => typeActionsOf("right", entry),
    }),
    [typeActionsOf],
  );
  // The command bar's view of a pane: its context with the actions bound to the selection and to
  // the folder itself.
  const barOf = useCallback(
    (side: PaneId) => {
      const c = actionContext(side);
      return c ? { context: c, selection: bindActions(c), folder: bindActions({ ...c, files: [] }) } : null;
    },
    [actionContext],
  );

  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const actionOf = useCallback((e: KeyboardEvent | React.KeyboardEvent) => resolveKey(bindings, e), [bindings]);
  const actionOfRef = useRef(actionOf);
  actionOfRef.current = actionOf;
  // What the terminal views ask of the window.
  const viewHooks = useMemo<ViewHooks>(
    () => ({
      windowKey: (e) => {
        const action = actionOfRef.current(e);
        return action !== null && BOTTOM_PANEL_ACTIONS.has(action);
      },
      folderChanged: (tabId, terminalId, folder) => {
        if (!prefsRef.current.terminalFollowFolder) return;
        const side: PaneId = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
        const tab = appRef.current[paneKey(side)].tabs.find((t) => t.id === tabId);
        if (tab && terminalStore.tab(tabId).activeTerminalId === terminalId && tab.current_path !== folder)
          void nav.navigate(side, tabId, folder);
      },
      report: (title, error) =>
        windowNotice({
          id: "terminal-clipboard",
          message: `${title}: ${error instanceof Error ? error.message : String(error)}`,
          ms: 5000,
        }),
      home: () => homeOf(store.getSnapshot().side),
      gpu: () => prefsRef.current.terminalGpu,
      openPath: (tabId, location, isFolder) => {
        const side: PaneId = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
        const slash = location.lastIndexOf("/");
        const name = location.slice(slash + 1);
        if (isFolder || slash < 0 || name === "") void nav.navigate(side, tabId, location);
        else {
          // A parent that is only the scheme and host stands for that machine's root folder.
          const parent = location.slice(0, slash);
          const rest = parent.slice(parent.indexOf("://") + 3);
          void nav.navigate(side, tabId, rest.includes("/") ? parent : `${parent}/`, name);
        }
      },
    }),
    [nav, terminalStore, store],
  );
  // Entries of the window dropped on a terminal; files of other applications arrive as the shell's
  // drop event, which finds the terminal under the pointer itself.
  const panelDrop = useCallback(
    (terminalId: string) => {
      const drag = transfers.currentDrag();
      if (!drag) return;
      terms.drop(
        terminalId,
        drag.entries.map((d) => d.path),
        [],
      );
      transfers.endDrag();
    },
    [transfers, terms],
  );
  shortcutRef.current = (action) => shortcutLabel(bindings, action).split(" / ")[0];

  // The menus of the file views (entries and background), built when they open from the latest
  // actions and shortcuts.
  const runRef = useRef(run);
  runRef.current = run;
  const bindRef = useRef(bindFor);
  bindRef.current = bindFor;
  const bindingsRef = useRef(bindings);
  bindingsRef.current = bindings;
  const viewMenus = useMemo(
    () =>
      windowViewMenus({
        store,
        tabs,
        visible,
        nav,
        browse: browseFor,
        prefs: () => prefsRef.current,
        setPrefs,
        run: (action, side) => runRef.current(action, side),
        bind: (side, target, files) => bindRef.current(side, target, files),
        hasTags: (entry) => (entry.tags?.length ?? 0) > 0,
        clearTags: (side, tab, targets) =>
          core
            .tagItems({ paneId: side, tabId: tab.id, fileNames: targets.map((t) => t.reference ?? t.name), tags: [] })
            .then((answer) => {
              tagMirror.merge(answer as TagAnswer);
              return core.refreshAll().then((u) => store.applySnapshot(u as never));
            }, reportError),
        renames,
        bookmarks,
        shortcut: (action) => shortcutLabel(bindingsRef.current, action),
        transfers,
        runInTerminal: (tab, entry) => runner.menuEntry(tab, entry),
        openWindow: (location) => void core.openWindow({ path: location }).catch(reportError),
        terminalHere,
        cleanFolder: (location) => openClean(location),
        bottomPanel: (tabId) => terminalStore.tab(tabId).shown ?? null,
        showHitFolder: (side, tab, folder, select) => {
          search.sessions.close(tab.id);
          void nav.navigate(side, tab.id, folder, select ?? undefined);
        },
      }),
    [
      store,
      tabs,
      visible,
      nav,
      browseFor,
      setPrefs,
      renames,
      bookmarks,
      transfers,
      tagMirror,
      runner,
      terminalHere,
      terminalStore,
      search,
    ],
  );
  viewMenusRef.current = viewMenus;

  // The menus of the top bars and tab strips.
  const barMenus = useMemo(
    () =>
      windowBarMenus({
        store,
        nav,
        prefs: () => prefsRef.current,
        setPrefs,
        bookmarks,
        shortcut: (action) => shortcutLabel(bindingsRef.current, action),
        servers: () => serversRef.current,
        closeTab,
        moveTab,
        reopenTab: (side) => void reopenTab(side),
        confirmEndPrograms: (tabIds) => terms.confirmEnd(tabIds),
        serverActions,
        editServer: (side, record) => openConnect(side, record),
        terminalHere,
        connectServer: (side) => openConnect(side),
      }),
    [store, nav, setPrefs, bookmarks, closeTab, moveTab, reopenTab, terms, serverActions, openConnect, terminalHere],
  );
  barMenusRef.current = barMenus;

  // ---- keys of the window ------------------------------------------------------------------------
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      const ds = dialogState();
      const blocked =
        e.defaultPrevented ||
        ds.prompt !== null ||
        ds.confirm !== null ||
        renames.flow.getSnapshot() !== null ||
        !!document.querySelector(".mantine-Modal-root [role=dialog]");
      const r = route({
        action: actionOf(e),
        key: e.key,
        ctrl: e.ctrlKey,
        alt: e.altKey,
        meta: e.metaKey,
        composing: e.isComposing,
        menuOpen: ds.menu !== null,
        blocked,
        inTerminal: !!target?.closest(".bottom-panel__host"),
        inSearchField: !!target?.closest(".pane-search"),
        inEditable: isEditable(target) || (e.key === " " && target?.tagName === "BUTTON"),
        inView: !!target?.closest('[role="listbox"].view'),
      });
      if (r === "close-menu") {
        closeMenu();
        e.preventDefault();
        return;
      }
      if (r !== "run") return;
      const side = appRef.current.active_pane;
      const action = actionOf(e)!;
      tabSwitchFromTerminal.current =
        !!target?.closest(".bottom-panel__host") && (action === "nextTab" || action === "previousTab");
      try {
        if (run(action, side)) {
          e.preventDefault();
          e.stopPropagation();
        }
      } finally {
        tabSwitchFromTerminal.current = false;
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [actionOf, run, renames]);

  // The mouse's back and forward buttons.
  useEffect(() => {
    const onUp = (e: PointerEvent) => {
      if (e.button !== 3 && e.button !== 4) return;
      const ds = dialogState();
      if (ds.menu || ds.prompt || ds.confirm) return;
      e.preventDefault();
      run(e.button === 3 ? "back" : "forward", appRef.current.active_pane);
    };
    window.addEventListener("pointerup", onUp);
    return () => window.removeEventListener("pointerup", onUp);
  }, [run]);

  // Ctrl+wheel zooms the pane under the pointer.
  const wheel = useRef<WheelSum>({ pane: null, sum: 0 });
  useEffect(() => {
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey || e.altKey) return;
      const target = e.target instanceof Element ? e.target : null;
      const paneEl = target?.closest("[data-pane]") as HTMLElement | null;
      if (!paneEl || !target?.closest(".view")) return;
      e.preventDefault();
      const side = paneEl.dataset.pane as PaneId;
      const { next, steps } = wheelZoom(wheel.current, side, e.deltaY, e.deltaMode === 1);
      wheel.current = next;
      if (steps !== 0) setPaneView(side, { zoom: zoomBy(paneView(prefsRef.current, side).zoom, steps) });
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => window.removeEventListener("wheel", onWheel);
  }, [setPaneView]);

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
  const area = useRef<HTMLDivElement>(null);
  const [resizing, setResizing] = useState(false);
  const ratio = Number.isFinite(prefs.splitRatio) ? prefs.splitRatio : 0.5;
  const onSplitterDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    setResizing(true);
  };
  const onSplitterMove = (e: React.PointerEvent) => {
    if (!resizing || !area.current) return;
    const box = area.current.getBoundingClientRect();
    setPrefs({ splitRatio: dragRatio(e.clientX, box.left, box.width) });
  };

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
                return [
                  <div
                    key="splitter"
                    className="splitter"
                    role="separator"
                    aria-orientation="vertical"
                    aria-label="Resize panes"
                    aria-valuenow={Math.round(ratio * 100)}
                    aria-valuemin={15}
                    aria-valuemax={85}
                    aria-valuetext={`${Math.round(ratio * 100)} percent left pane`}
                    title="Drag to resize · double-click to split evenly"
                    tabIndex={0}
                    data-testid="splitter"
                    onPointerDown={onSplitterDown}
                    onPointerMove={onSplitterMove}
                    onPointerUp={() => setResizing(false)}
                    onPointerCancel={() => setResizing(false)}
                    onDoubleClick={() => setPrefs({ splitRatio: 0.5 })}
                    onKeyDown={(e) => {
                      const next = keyRatio(ratio, e.key, { shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey });
                      if (next === null) return;
                      e.preventDefault();
                      e.stopPropagation();
                      setPrefs({ splitRatio: next });
                    }}
                  />,
                  column,
                ];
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

// The local home folder's location from the sidebar data (the place of kind "home").
function homeOf(side: unknown): string | null {
  const data = readSidebarData(side);
  const root = localDevice(data)?.roots.find((r) => r.kind === "home");
  return root?.path ?? data.places.find((p) => p.kind === "home")?.path ?? null;
}

// A number that changes whenever the visible entries' filters change (their listeners fire).
const counters = new WeakMap<VisibleEntries, { n: number }>();
function visibleCounter(v: VisibleEntries): number {
  let c = counters.get(v);
  if (!c) {
    c = { n: 0 };
    counters.set(v, c);
    const box = c;
    v.subscribe(() => {
      box.n += 1;
    });
  }
  return c.n;
}
