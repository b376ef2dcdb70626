// What the window does around the commands that take entries away: moving them to the trash, deleting
// them for good and restoring from it (emptying the trash is the sidebar's, sidebar/trash.ts), with their confirmations, the outcome applied
// to the mirror, the per-item errors and the undo notice.
import { readOutcome, type Outcome } from "../state/outcome";
import type { PaneId, TabState } from "../state/types";
import type { TrashHost } from "../sidebar/trash";
import { entriesLabel, inTrash, trashName, type TrashPlace } from "./labels";

export const UNDO_NOTICE_MS = 6000;
// How long a trash may take before a notice says it is under way.
export const BUSY_NOTICE_DELAY_MS = 400;

// What the flows need of the window; the window's own implementation is in window.ts.
export interface FileOpsHost extends TrashHost {
  clearSelection(tabId: string): void;
  reportItemErrors(errors: readonly string[]): void;
  // A notice with the message and, when `undo` is given, an "Undo" button; it closes after 6 s.
  undoNotice(message: string, undo: (() => void) | null): void;
  // Undoes the last step (the window's `undo`).
  undo(): void;
  // A notice that stays while long work runs; the answer takes it away.
  busyNotice(message: string): () => void;
  confirmTrash(): boolean;
  trash(): TrashPlace | null;
}

// The chosen entries of one tab, by entry key.
export interface Chosen {
  paneId: PaneId;
  tab: TabState;
  names: readonly string[];
}

const args = (c: Chosen) => ({ paneId: c.paneId, tabId: c.tab.id, fileNames: [...c.names] });

// Runs a command on the chosen entries and applies its outcome. The entries are gone from the tab
// afterwards, so the selection is cleared: a selection naming them would only fail the next command.
// A failed command is reported and gives null.
async function changeEntries(
  host: Pick<FileOpsHost, "call" | "apply" | "clearSelection" | "reportError">,
  command: "trash_items" | "delete_items" | "restore_items",
  chosen: Chosen,
): Promise<Outcome | null> {
  let outcome: Outcome;
  try {
    outcome = readOutcome(await host.call(command, args(chosen)));
  } catch (error) {
    host.reportError(error);
    return null;
  }
  host.apply(outcome.state);
  host.clearSelection(chosen.tab.id);
  return outcome;
}

function noTrashMessage(name: string): string {
  return `This location has no ${name}. Use Delete Permanently to delete these files.`;
}

// Move to trash. Inside the trash folder it deletes permanently instead. Resolves when the flow ends.
export async function moveToTrash(host: FileOpsHost, chosen: Chosen): Promise<void> {
  if (chosen.names.length === 0) return;
  const place = host.trash();
  const name = trashName(place);
  if (!chosen.tab.capabilities.trash) {
    host.reportError(noTrashMessage(name));
    return;
  }
  if (inTrash(chosen.tab.current_path, place)) return deletePermanently(host, chosen);
  const label = entriesLabel(chosen.names);
  if (host.confirmTrash()) {
    const yes = await host.confirm({
      title: `Move to ${name}?`,
      message: `Move ${label} to the ${name}?`,
      confirmLabel: `Move to ${name}`,
    });
    if (!yes) return;
  }
  // A big trash takes a while: after a moment a notice says it is under way until it ends.
  let dismissBusy: (() => void) | null = null;
  const busy = setTimeout(() => (dismissBusy = host.busyNotice(`Moving ${label} to the ${name}…`)), BUSY_NOTICE_DELAY_MS);
  let outcome: Outcome | null;
  try {
    outcome = await changeEntries(host, "trash_items", chosen);
  } finally {
    clearTimeout(busy);
    (dismissBusy as (() => void) | null)?.();
  }
  if (!outcome) return;
  if (outcome.errors.length > 0) {
    host.reportItemErrors(outcome.errors);
    return;
  }
  const restorable = chosen.tab.capabilities.restore_trash === true && !!outcome.state.undo_label;
  host.undoNotice(`${label} moved to the ${name}`, restorable ? () => host.undo() : null);
}

// Delete permanently, after a danger confirmation. Needs entries and a writable tab.
export async function deletePermanently(host: FileOpsHost, chosen: Chosen): Promise<void> {
  if (chosen.names.length === 0 || !chosen.tab.capabilities.write) return;
  const yes = await host.confirm({
    title: "Delete permanently?",
    message: `${entriesLabel(chosen.names, "selected item")} will be deleted immediately. This cannot be undone.`,
    confirmLabel: "Delete",
    danger: true,
  });
  if (!yes) return;
  const outcome = await changeEntries(host, "delete_items", chosen);
  if (outcome) host.reportItemErrors(outcome.errors);
}

// Empty the trash, after a danger confirmation; the whole answer is applied.
export const RESTORED_NOTICE_MS = 2500;

type RestoreHost = Pick<FileOpsHost, "call" | "apply" | "clearSelection" | "reportError" | "reportItemErrors"> & {
  // A short notice once the entries are back where they came from.
  notice(message: string): void;
};

// Restore chosen entries of the trash to where they came from.
export async function restore(host: RestoreHost, chosen: Chosen): Promise<void> {
  if (chosen.names.length === 0) return;
  const outcome = await changeEntries(host, "restore_items", chosen);
  if (!outcome) return;
  if (outcome.errors.length > 0) host.reportItemErrors(outcome.errors);
  else host.notice(`${entriesLabel(chosen.names)} restored`);
}

// ---- the two actions ------------------------------------------------------------------------------

interface ActionContext {
  tab: TabState;
  // The selected entry keys.
  selected: readonly string[];
  // The tab shows the trash.
  inTrash: boolean;
}

const writable = (tab: TabState) => tab.capabilities.write && !tab.unavailable;

// What the `trash` action does: trash the selection, delete it permanently where nothing can be trashed
// (the trash itself, a location without a trash), or nothing.
export function trashActionRuns(c: ActionContext): "trash" | "deleteForever" | null {
  const some = c.selected.length > 0;
  if (some && c.tab.capabilities.trash && !c.tab.unavailable && !c.inTrash) return "trash";
  if (some && writable(c.tab) && (c.inTrash || !c.tab.capabilities.trash)) return "deleteForever";
  return null;
}

export function deleteForeverEnabled(c: ActionContext): boolean {
  return c.selected.length > 0 && writable(c.tab);
}

// The entry the cursor goes to when `removed` leave the shown list `keys`: the first one after the first
// removed entry that stays, else the last one before it that stays; null when none stays.
export function cursorAfterRemoval(keys: readonly string[], removed: readonly string[]): string | null {
  const gone = new Set(removed);
  const first = keys.findIndex((k) => gone.has(k));
  if (first < 0) return null;
  for (let i = first + 1; i < keys.length; i++) if (!gone.has(keys[i])) return keys[i];
  for (let i = first - 1; i >= 0; i--) if (!gone.has(keys[i])) return keys[i];
  return null;
}
