// The menus of the file views bound to the window: what the shown tab, its selection, the preferences
// and the sidebar data say, and the window's own actions and flows behind the entries.
import { createContext, createElement } from "react";

import { AppIcon, desktopHost, openEntries, openWithSubmenu, type BrowseHost } from "../desktop";

import { inTrash, trashName, windowEmptyTrash } from "../fileops";
import type { ShownEntry, VisibleEntries } from "../files/visible";
import { readSidebarData } from "../sidebar/data";
import type { BookmarkActions } from "../sidebar/actions";
import type { MenuEntry } from "../menus/model";
import { showMenu } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import { paneSort, paneView, type Prefs, type PrefsUpdate } from "../prefs";
import type { WindowRenames } from "../rename";
import type { BackendStore } from "../listing/backend";
import type { PaneId, TabState } from "../state/types";
import type { TabStateStore } from "../state/tabState";
import type { CommandBarPlacement } from "../frame/mainMenu";
import type { WindowTransfers } from "../transfers/window";
import {
  backgroundMenu,
  commandBarEntries,
  entryKey,
  headerEntries,
  itemMenu,
  menuTargets,
  newMenu,
  readTemplates,
  searchHitMenu,
  sortEntries,
  viewEntries,
  type Template,
  type ViewMenuHandlers,
  type ShortcutOf,
  type ViewMenuContext,
} from "./entries";
import type { BoundActions } from "../actions/bind";
import { windowMenuFlows } from "./menuFlows";

export { COMMAND_BAR_HIDDEN_ID, COMMAND_BAR_HIDDEN_TEXT } from "./menuFlows";

// What a file view of one pane asks of the window: the menu of an entry (by its key) or, with no
// entry, of the view's background, opened at a point of the window.
export interface ViewMenus {
  // `place` opens it for a button: its owner id, right-aligned to x, or above y.
  open(key: string | null, x: number, y: number, place?: MenuPlace): void;
  // The New menu of the command bar: a folder, or a document (empty or from a template).
  openNew(x: number, y: number, place: MenuPlace): void;
  // The list header's menu, at the pointer.
  openHeader(x: number, y: number): void;
  // The command bar's view options and sort menus, under (or above) their buttons.
  openViewOptions(x: number, y: number, place: MenuPlace): void;
  openSort(x: number, y: number, place: MenuPlace): void;
  // The command bar's own menu: where it is placed.
  openCommandBar(x: number, y: number): void;
}

interface MenuPlace {
  owner: string;
  alignEnd?: boolean;
  above?: boolean;
}

export const ViewMenusContext = createContext<ViewMenus | null>(null);

export interface WindowViewMenusDeps {
  store: BackendStore;
  tabs: TabStateStore;
  visible: VisibleEntries;
  nav: NavigationController;
  prefs: () => Prefs;
  setPrefs(update: PrefsUpdate): void;
  // The window's actions by id, run for a pane (the `trash`, `rename`, `reload` … of its action table).
  run(action: string, side: PaneId): boolean;
  // Where the entries a pane's tab opens are shown.
  browse(side: PaneId, tabId: string): BrowseHost;
  // The window's actions bound for a pane, with the entry a menu was opened on and the entries it acts on.
  bind(side: PaneId, target: ShownEntry | null, files?: readonly ShownEntry[]): BoundActions;
  // Removes every tag of entries of a pane's tab (absent: no "Clear Tags").
  clearTags?(side: PaneId, tab: TabState, targets: readonly ShownEntry[]): void;
  // Whether an entry carries tags.
  hasTags?(entry: ShownEntry): boolean;
  renames: WindowRenames;
  bookmarks: BookmarkActions;
  shortcut: ShortcutOf;
  // Clipboard marks, pastes and transfers (absent: their entries are left out).
  transfers?: WindowTransfers;
  // The "Run in Terminal" entry of an entry of a tab (absent: no such entry).
  runInTerminal?(tab: TabState, entry: ShownEntry): MenuEntry | null;
  // A new window on a folder; a new tab of the pane on a folder with its terminal; the Clean Folder
  // dialog on a folder (absent: no such entries).
  openWindow?(location: string): void;
  terminalHere?(side: PaneId, location: string): void;
  cleanFolder?(location: string): void;
  // What the bottom panel of a tab shows, null while hidden.
  bottomPanel?(tabId: string): string | null;
  // Shows a folder in a tab that shows a search (the search closes), selecting an entry.
  showHitFolder?(side: PaneId, tab: TabState, folder: string, select: string | null): void;
}

export interface WindowViewMenus {
  // The menus of one pane's view (one object per pane, for its context).
  forSide(side: PaneId): ViewMenus;
  // The command bar's placement, as the View submenu and the main menu set it.
  setCommandBar(placement: CommandBarPlacement): void;
  // Restores entries of the trash shown in a pane.
  restore(side: PaneId, tab: TabState, entries: readonly ShownEntry[]): void;
  // Extracts archives of a pane's tab next to themselves.
  extract(side: PaneId, tab: TabState, entries: readonly ShownEntry[], mode: "here" | "folder"): void;
}

export function windowViewMenus(deps: WindowViewMenusDeps): WindowViewMenus {
  const { store, tabs, visible } = deps;

  const { shown, trash, setCommandBar, openInOtherPane, restoreEntries, extract } = windowMenuFlows(deps);

  const viewContext = (side: PaneId): ViewMenuContext => {
    const p = deps.prefs();
    return {
      split: p.split,
      mode: paneView(p, side).viewMode,
      columns: p.columns,
      showHidden: p.showHidden,
      thumbnails: p.thumbnails,
      statusBar: p.statusBar,
      duplicatePaneToolbar: p.duplicatePaneToolbar,
      commandBar: p.commandBar,
      sort: paneSort(p, side),
      shortcut: deps.shortcut,
    };
  };

  const newFromTemplate = (side: PaneId, tab: TabState) => (template: Template) =>
    void deps.renames.flow.newDocument(side, tab, { location: template.path, name: template.name });

  const openNew = (side: PaneId, x: number, y: number, at: MenuPlace) => {
    const tab = shown(side);
    if (!tab) return;
    const items = newMenu(
      { actions: deps.bind(side, null, []), templates: readTemplates(store.getSnapshot().templates), shortcut: deps.shortcut },
      newFromTemplate(side, tab),
    );
    showMenu({ items, x, y, ...at });
  };

  const open = (side: PaneId, key: string | null, x: number, y: number, at?: MenuPlace) => {
    const tab = shown(side);
    if (!tab) return;
    const place = trash();
    const common = {
      tab,
      inTrash: inTrash(tab.current_path, place),
      canRestore: readSidebarData(store.getSnapshot().side).can_restore_trash,
      trashName: trashName(place),
      bookmarks: { isBookmarked: (path: string) => deps.bookmarks.isBookmarked(path) },
      shortcut: deps.shortcut,
    };
    const entries = visible.visible(tab);
    if (key !== null) {
      const targets = menuTargets(tabs.view(tab.id).selected, entries, key);
      const target = targets.find((e) => entryKey(e) === key) ?? null;
      const items = itemMenu(
        {
          ...common,
          targets,
          actions: deps.bind(side, target, targets),
          hasTags: targets.some((t) => deps.hasTags?.(t) === true),
        },
        {
          open: (chosen, how) => void openEntries(desktopHost, deps.browse(side, tab.id), side, tab, chosen, how),
          openInOtherPane: (f) => openInOtherPane(side, f.path),
          openWith: (chosen) =>
            openWithSubmenu(desktopHost, side, tab, chosen, (app) => createElement(AppIcon, { app, size: 16 })),
          restore: (chosen) => restoreEntries(side, tab, chosen),
          bookmark: (folders) => {
            const places = folders.map((f) => ({ path: f.path, name: f.name }));
            if (places.length === 1) deps.bookmarks.toggle(places[0]);
            else deps.bookmarks.pin(places);
          },
          clearTags: deps.clearTags ? (chosen) => deps.clearTags?.(side, tab, chosen) : undefined,
          extract: (mode) => extract(side, tab, targets, mode),
          runInTerminal: deps.runInTerminal ? (entry) => deps.runInTerminal?.(tab, entry) ?? null : undefined,
          openInNewWindow: deps.openWindow ? (f) => deps.openWindow?.(f.path) : undefined,
          openTerminalHere: deps.terminalHere ? (f) => deps.terminalHere?.(side, f.path) : undefined,
          cleanFolder: deps.cleanFolder ? (f) => deps.cleanFolder?.(f.path) : undefined,
        },
      );
      const hit = target?.reference !== undefined && deps.showHitFolder ? target : null;
      const show = (folder: string, select: string | null) => deps.showHitFolder?.(side, tab, folder, select);
      showMenu({ items: hit ? searchHitMenu(hit, items, show) : items, x, y, ...at });
      return;
    }
    const items = backgroundMenu(
      {
        ...common,
        templates: readTemplates(store.getSnapshot().templates),
        view: viewContext(side),
        actions: deps.bind(side, null, []),
        quickFilters: visible.quickFiltersOpen(tab),
        bottomPanel: deps.bottomPanel?.(tab.id) ?? null,
      },
      {
        ...viewHandlers(side),
        newFromTemplate: newFromTemplate(side, tab),
        reload: () => deps.run("reload", side),
        emptyTrash: () => void windowEmptyTrash(store, common.trashName),
        bookmark: () => deps.run("bookmark", side),
      },
    );
    showMenu({ items, x, y, ...at });
  };

  const viewHandlers = (side: PaneId): ViewMenuHandlers => ({
    setMode: (mode) =>
      deps.run({ grid: "viewGrid", list: "viewList", compact: "viewCompact", columns: "viewColumns" }[mode], side),
    setColumns: (columns) => deps.setPrefs({ columns }),
    toggle: (setting) => deps.setPrefs((p: Prefs) => ({ [setting]: !p[setting] })),
    setCommandBar,
    setSort: (patch) =>
      deps.setPrefs((p: Prefs) => ({ paneSorts: { ...p.paneSorts, [side]: { ...paneSort(p, side), ...patch } } })),
  });

  const openViewOptions = (side: PaneId, x: number, y: number, at: MenuPlace) =>
    showMenu({ items: viewEntries(viewContext(side), viewHandlers(side), "options"), x, y, ...at });

  const openSort = (side: PaneId, x: number, y: number, at: MenuPlace) =>
    showMenu({ items: sortEntries(paneSort(deps.prefs(), side), viewHandlers(side).setSort), x, y, ...at });

  const openCommandBar = (x: number, y: number) =>
    showMenu({ items: commandBarEntries("Command Bar", deps.prefs().commandBar, setCommandBar), x, y });

  const openHeader = (side: PaneId, x: number, y: number) => {
    const items = headerEntries(
      deps.prefs().columns,
      (columns) => deps.setPrefs({ columns }),
      () =>
        deps.setPrefs((p: Prefs) => {
          const widths = { ...p.columnWidths };
          delete widths[side];
          return { columnWidths: widths };
        }),
    );
    showMenu({ items, x, y });
  };

  const sides: Record<PaneId, ViewMenus> = {
    left: {
      open: (key, x, y, place) => open("left", key, x, y, place),
      openNew: (x, y, place) => openNew("left", x, y, place),
      openHeader: (x, y) => openHeader("left", x, y),
      openViewOptions: (x, y, place) => openViewOptions("left", x, y, place),
      openSort: (x, y, place) => openSort("left", x, y, place),
      openCommandBar,
    },
    right: {
      open: (key, x, y, place) => open("right", key, x, y, place),
      openNew: (x, y, place) => openNew("right", x, y, place),
      openHeader: (x, y) => openHeader("right", x, y),
      openViewOptions: (x, y, place) => openViewOptions("right", x, y, place),
      openSort: (x, y, place) => openSort("right", x, y, place),
      openCommandBar,
    },
  };
  return { forSide: (side) => sides[side], setCommandBar, restore: restoreEntries, extract };
}
