// New folders and documents named and then renamed in place, and the renaming in place itself: the
// renaming record, its commit (a rename, a chain of new folders, or a refusal), its cancel and the
// continuation with Tab and Shift+Tab.
import type { CallArgs, CommandAnswer, CommandName, FolderPathOutcome } from "../ipc/commands.gen";
import type { PromptRequest } from "../menus/store";
import type { Outcome } from "../state/outcome";
import type { AppState, AppUpdate, PaneId, TabState } from "../state/types";
import {
  commitStep,
  continueWith,
  firstFree,
  newDocumentName,
  NEW_FOLDER_NAME,
  type Direction,
  type RenamingRecord,
  type ShownKey,
} from "./names";

// The renaming in progress, with the pane and the folder it was started in, and why the name last
// committed was refused (shown under the editor until the name is edited).
interface Renaming extends RenamingRecord {
  paneId: PaneId;
  location: string;
  refused?: string | null;
}

// What the flow needs of the window.
export interface RenameHost {
  // A command of the catalogue (the window's is callCommand).
  call<K extends CommandName>(command: K, ...args: CallArgs<K>): Promise<CommandAnswer<K>>;
  // Applies a state answer of the core to the mirror.
  apply(state: AppState | AppUpdate): void;
  reportError(error: unknown): void;
  reportItemErrors(errors: readonly string[]): void;
  // The tab as the mirror holds it now.
  tab(tabId: string): TabState | null;
  // The tab's shown entries in their shown order.
  shown(tab: TabState): readonly ShownKey[];
  // Whether the tab shows the trash or a folder inside it.
  inTrash(tab: TabState): boolean;
  // Makes the names the tab's selection, the first of them the cursor.
  select(tabId: string, names: readonly string[]): void;
  // Clears the tab's type-to-filter text and quick filters.
  clearFilters(tabId: string): void;
  navigate(paneId: PaneId, tabId: string, folder: string, select: string): void;
  focusView(paneId: PaneId): void;
  prompt(request: PromptRequest): Promise<string | null>;
}

const writable = (tab: TabState): boolean => tab.capabilities.write && !tab.unavailable;

// The entry an action names: a selection of one; of several, the cursor when it is among them, else the first.
export function renameTarget(selected: readonly string[], cursor: string | null): string | null {
  if (selected.length === 0) return null;
  return cursor !== null && selected.includes(cursor) ? cursor : selected[0];
}

export class RenameFlow {
  private record: Renaming | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: RenameHost) {}

  // ---- the record, readable from React --------------------------------------------------------
  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): Renaming | null => this.record;

  private set(next: Renaming | null): void {
    if (next === this.record) return;
    this.record = next;
    for (const l of this.listeners) l();
  }

  // Renaming stops when its tab is gone or shows another folder.
  follow(): void {
    const r = this.record;
    if (!r) return;
    const tab = this.host.tab(r.tabId);
    if (!tab || tab.current_path !== r.location) this.set(null);
  }

  // ---- enablement -------------------------------------------------------------------------------
  canCreate(tab: TabState): boolean {
    return writable(tab) && !this.host.inTrash(tab);
  }

  canRename(tab: TabState, selected: readonly string[]): boolean {
    return selected.length > 0 && this.canCreate(tab) && tab.capabilities.rename !== false;
  }

  // ---- starting ---------------------------------------------------------------------------------
  start(paneId: PaneId, tab: TabState, name: string, newFolder = false): void {
    this.host.clearFilters(tab.id);
    this.set({ tabId: tab.id, name, newFolder, paneId, location: tab.current_path });
  }

  private async create(
    paneId: PaneId,
    tab: TabState,
    send: () => Promise<Outcome>,
    name: string,
    newFolder: boolean,
  ): Promise<void> {
    let outcome: Outcome;
    try {
      outcome = await send();
    } catch (error) {
      this.host.reportError(error);
      return;
    }
    this.applyOutcome(outcome, tab.id, tab.current_path);
    this.start(paneId, tab, name, newFolder);
  }

  // New folder: "Untitled Folder" (or the first free "Untitled Folder N"), then renaming it.
  newFolder(paneId: PaneId, tab: TabState): Promise<void> {
    if (!this.canCreate(tab)) return Promise.resolve();
    const folderName = firstFree(NEW_FOLDER_NAME, takenNames(tab));
    const send = () => this.host.call("create_directory", { paneId, tabId: tab.id, folderName });
    return this.create(paneId, tab, send, folderName, true);
  }

  // New document: empty, or a copy of a template (its location and file name), then renaming it.
  newDocument(paneId: PaneId, tab: TabState, template: { location: string; name: string } | null = null): Promise<void> {
    if (!this.canCreate(tab)) return Promise.resolve();
    const fileName = newDocumentName(template?.name ?? null, takenNames(tab));
    const send = () => this.host.call("create_file", { paneId, tabId: tab.id, fileName, template: template?.location ?? null });
    return this.create(paneId, tab, send, fileName, false);
  }

  // Rename: in place, or through a prompt for a search hit.
  async rename(paneId: PaneId, tab: TabState, entry: { key: string; name: string; searchHit: boolean }): Promise<void> {
    if (!entry.searchHit) {
      this.start(paneId, tab, entry.key);
      return;
    }
    const text = await this.host.prompt({
      title: "Rename",
      label: "New name",
      confirmLabel: "Rename",
      initial: entry.name,
      selectStem: true,
    });
    if (text === null) return;
    const step = commitStep({ tabId: tab.id, name: entry.name, newFolder: false }, text, writable(tab));
    if (step.kind === "refuse") this.host.reportError(step.error);
    else if (step.kind === "rename") await this.runRename(paneId, tab, entry.key, step.newName, true);
  }

  // ---- ending -----------------------------------------------------------------------------------
  // Commits the typed text. Answers whether renaming of that entry ended (false: refused, it stays).
  commit(typed: string, direction: Direction = 0): boolean {
    const r = this.record;
    if (!r) return true;
    const tab = this.host.tab(r.tabId);
    if (!tab) {
      this.set(null);
      return true;
    }
    const step = commitStep(r, typed, writable(tab), undefined, takenNames(tab));
    switch (step.kind) {
      case "cancel":
        this.cancel(direction);
        return true;
      case "end":
        this.end(r);
        return true;
      case "refuse":
        this.set({ ...r, refused: step.error });
        return false;
      case "folderPath":
        this.end(r);
        void this.runFolderPath(r, step.placeholder, step.folderPath);
        return true;
      case "rename": {
        const next = this.advance(r, tab, direction);
        void this.runRename(r.paneId, tab, step.fileName, step.newName, next === null);
        return true;
      }
    }
  }

  // The name was edited after a refusal: the refusal no longer stands for it.
  edited(): void {
    const r = this.record;
    if (r?.refused) this.set({ ...r, refused: null });
  }

  // Escape, or a commit of an empty or unchanged name.
  cancel(direction: Direction = 0): void {
    const r = this.record;
    if (!r) return;
    const tab = this.host.tab(r.tabId);
    if (tab) this.advance(r, tab, direction);
    else this.set(null);
  }

  // Moves renaming on to the next entry in the direction (answering it), or ends it.
  private advance(r: Renaming, tab: TabState, direction: Direction): string | null {
    const next = continueWith(this.host.shown(tab), r.name, direction);
    if (next === null) {
      this.end(r);
      return null;
    }
    this.host.select(tab.id, [next]);
    this.set({ ...r, name: next, newFolder: false });
    return next;
  }

  private end(r: Renaming): void {
    this.set(null);
    this.host.focusView(r.paneId);
  }

  private async runRename(paneId: PaneId, tab: TabState, fileName: string, newName: string, select: boolean): Promise<void> {
    let outcome: Outcome;
    try {
      outcome = await this.host.call("rename_item", { paneId, tabId: tab.id, fileName, newName });
    } catch (error) {
      this.host.reportError(error);
      return;
    }
    this.applyOutcome(outcome, select ? tab.id : null, tab.current_path);
  }

  private async runFolderPath(r: Renaming, placeholder: string, folderPath: string): Promise<void> {
    let answer: FolderPathOutcome;
    try {
      answer = await this.host.call("create_folder_path", { paneId: r.paneId, tabId: r.tabId, placeholder, folderPath });
    } catch (error) {
      this.host.reportError(error);
      return;
    }
    this.applyOutcome(answer.outcome, null, null);
    if (answer.folder !== null) {
      this.host.navigate(r.paneId, r.tabId, answer.folder, answer.name);
    } else if (this.host.tab(r.tabId)?.current_path === r.location) {
      this.host.clearFilters(r.tabId);
      this.host.select(r.tabId, [answer.name]);
    }
  }

  // Applies an outcome: the state; with a tab that still shows `location` (or any, without one) and
  // names that came back, the tab's filters are cleared and the names become its selection; per-item
  // errors are shown.
  applyOutcome(outcome: Outcome, tabId: string | null, location: string | null): void {
    this.host.apply(outcome.state);
    if (tabId !== null && outcome.names.length > 0) {
      const tab = this.host.tab(tabId);
      if (tab && (location === null || tab.current_path === location)) {
        this.host.clearFilters(tabId);
        this.host.select(tabId, outcome.names);
      }
    }
    if (outcome.errors.length > 0) this.host.reportItemErrors(outcome.errors);
  }
}

// The tab's entry keys, which new names must not repeat.
function takenNames(tab: TabState): Set<string> {
  return new Set(tab.files.map((f) => f.name));
}
