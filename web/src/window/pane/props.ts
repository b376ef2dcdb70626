// What the window hands a pane.
import type { BoundActions } from "../../actions/bind";
import type { FileActionContext } from "../../actions/catalogue";
import type { BrowseHost } from "../../desktop";
import type { VisibleEntries } from "../../files/visible";
import type { NavigationController } from "../../navigation/controller";
import type { Retry } from "../../servers/connections";
import type { ServerEntry } from "../../servers/connections";
import type { TrashPlace } from "../../fileops/labels";
import type { Bindings, PaneView, Prefs, PrefsUpdate } from "../../prefs";
import type { ClipboardMark, Crumb, PaneId, PaneState, TabState } from "../../state/types";
import type { TerminalsStore } from "../../terminal/store";
import type { FileViewHandle } from "../../views/FileView";
import type { ViewState, TabStateStore } from "../../state/tabState";
import type { Session, WindowSearch } from "../../search";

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
  // The menu of a folder the pane names (a folder of the search results).
  onLocationMenu?(side: PaneId, tab: TabState, e: React.MouseEvent<HTMLElement>, folder: Crumb): void;
  onReplacePane(pane: PaneState): void;
  // Moves a tab out of pane `from` into the other pane.
  onMoveTab(from: PaneId, tabId: string, index: number | null): void;
  // Entries of the window dragged onto a tab of the strip: whether the tab's folder takes them, and the
  // drop there.
  canDropFiles?(location: string, e: React.DragEvent<HTMLElement>): boolean;
  onDropFiles?(location: string, e: React.DragEvent<HTMLElement>): void;
  // The window's searches and this tab's search, if any (searchVersion changes with every session).
  search: WindowSearch;
  session: Session | undefined;
  searchVersion: number;
}
