// What the actions ask of the window: its navigation, preferences, flows and dialogs. The window builds
// one host (window/actionHost.ts and its parts); tests give a recording one.
import type { ShownEntry } from "../files/visible";
import type { WindowFileOps } from "../fileops/window";
import type { NavigationController } from "../navigation/controller";
import type { PaneView, PrefsUpdate } from "../prefs";
import type { WindowRenames } from "../rename/window";
import type { BookmarkActions } from "../sidebar/actions";
import type { PaneId, TabState } from "../state/types";
import type { WindowTransfers } from "../transfers/window";
import type { FileActionContext } from "./catalogue";

export interface SelectionKeys {
  selected: readonly string[];
  cursor: string | null;
}

// The terminals of a tab and its bottom panel.
interface TerminalActions {
  // How many terminals the tab has, and what its bottom panel shows.
  count(tabId: string): number;
  shown(tabId: string): "terminal" | "info" | "preview" | null;
  // Hides the panel while it shows the terminal, else opens the terminal.
  togglePanel(tab: TabState): void;
  toggleInfo(tab: TabState): void;
  // Hides the panel while it shows the preview, else shows the preview.
  togglePreview(tab: TabState): void;
  add(tab: TabState): void;
  cycle(tab: TabState, direction: 1 | -1): void;
  // The active terminal: closes it, opens its find bar, types a change to the pane's folder, or opens
  // its folder in the pane.
  closeActive(tab: TabState): void;
  find(tab: TabState): void;
  changeFolder(tab: TabState): void;
  showFolder(side: PaneId, tab: TabState): void;
  // Switches the bottom panel between below each pane and below both panes.
  togglePlacement(): void;
  // Runs a command line in a folder (a location) in the tab's terminal: typed into the active one
  // when its shell is idle, else in a new terminal there.
  run(tab: TabState, folder: string, command: string): void;
}

export interface ActionHost {
  nav: NavigationController;
  bookmarks: BookmarkActions;
  fileOps: WindowFileOps;
  renames: WindowRenames;
  transfers: WindowTransfers;
  terminals: TerminalActions;
  setPrefs(update: PrefsUpdate): void;
  setPaneView(side: PaneId, patch: Partial<PaneView>): void;
  activatePane(side: PaneId): void;
  closeTab(side: PaneId, tabId: string): void;
  reopenTab(side: PaneId): void;
  moveTabToOtherPane(side: PaneId, tabId: string): void;
  // Activates the tab at a position of the pane (from 0); nothing when there is none.
  selectTab(side: PaneId, index: number): void;
  // One tab on (1) or back (-1), wrapping.
  cycleTab(side: PaneId, direction: 1 | -1): void;
  editLocation(tabId: string): void;
  // Opens the tab's search view with the target ("names" or "contents").
  openSearch(side: PaneId, tab: TabState, target: "names" | "contents"): void;
  openPalette(): void;
  // The jump list, near the given location (the active tab's folder).
  openJump(near: string | null): void;
  // The saved searches and collections dialog, acting on the tab.
  openLibrary(side: PaneId, tab: TabState): void;
  // The Preferences dialog on one of its pages ("general", "keyboard", "about" …).
  openSettings(page: string): void;
  // The update dialog.
  openUpdates(): void;
  // A new window showing the location.
  openWindow(location: string): void;
  // The compare dialog on a folder, against another one (or "").
  compare(source: string, destination: string): void;
  // The duplicates report of the tab's folder, and Clean Folder on a folder.
  findDuplicates(side: PaneId, tab: TabState): void;
  cleanFolder(location: string): void;
  // The compress dialog for the chosen entries.
  compress(c: FileActionContext): void;
  // Asks for a pattern and selects the pane's entries whose names match it.
  selectPattern(side: PaneId): void;
  // The server connection dialog, opening its locations in the pane.
  openConnect(side: PaneId): void;
  undoLabel(): string | null;
  undo(): void;
  quit(): void;
  reload(): void;
  // One step in (1), out (-1), or back to the default (0).
  zoom(side: PaneId, step: 1 | -1 | 0): void;
  uiScale(step: 1 | -1 | 0): void;
  toggleMainMenu(): void;
  // Whether the preview is placed in the bottom panel (else at the right edge of the window).
  previewInPanel(): boolean;
  // Moves the preview between the right edge of the window and the active tab's bottom panel.
  movePreview(): void;
  cycleFocus(side: PaneId, direction: 1 | -1): void;
  homePath(): string | null;
  toggleQuickFilters(tab: TabState): void;
  // Changes the selection of the pane's shown tab from its shown entry keys and its selection.
  select(side: PaneId, change: (shown: string[], selection: SelectionKeys) => SelectionKeys): void;
  selectSameType(side: PaneId, origin: ShownEntry): void;
  makeLinks(side: PaneId, tab: TabState, names: readonly string[]): void;
  openCursor(c: FileActionContext): void;
  // Clears a filter, the selection or the clipboard mark; false when there was nothing to clear.
  dismiss(side: PaneId, tab: TabState): boolean;
  batchRename(c: FileActionContext): void;
  tags(c: FileActionContext): void;
  // Opens the properties dialog for the chosen entries (none: the tab's folder).
  properties(c: FileActionContext): void;
  // Runs a workspace action (the menu, the dialogs, a reset, "workspace1".."workspace9"); false when
  // there was nothing to do.
  workspace(action: string): boolean;
  // Opens the quick view on the entry under the cursor.
  quickView(c: FileActionContext): void;
  // Restores the chosen entries of the trash to where they came from.
  restore(c: FileActionContext): void;
  // Opens the desktop's terminal application in the tab's folder, or in its folder named `fileName`.
  openTerminal(side: PaneId, tab: TabState, fileName: string | null): void;
  // Extracts the chosen archives next to themselves: their items as they are, or each into a folder.
  extract(c: FileActionContext, mode: "here" | "folder"): void;
}
