// When the clipboard and transfer actions can act: copy, cut, paste, duplicate, and copying or moving
// to the other pane (with the reason why not, for tooltips).
import type { ShownEntry } from "../files/visible";
import type { Capabilities, TabState } from "../ipc/commands.gen";
import { COMPUTER_PATH } from "../sidebar/data";

export interface TransferContext {
  tab: TabState;
  // The selected entries.
  selected: readonly ShownEntry[];
  // The entry a menu was opened on, or null.
  target: ShownEntry | null;
  // The capabilities of the target folder, when known.
  targetCapabilities?: Capabilities | null;
  inTrash: boolean;
  trashName: string;
  split: boolean;
  // The other pane's shown tab.
  destination: TabState | null;
  destinationInTrash: boolean;
}

const available = (tab: TabState) => !tab.unavailable;
const writable = (tab: TabState) => tab.capabilities.write && available(tab);
export const isDrivesOverview = (tab: TabState) => tab.current_path === COMPUTER_PATH;

export function copyEnabled(c: TransferContext): boolean {
  return c.selected.length > 0 && !isDrivesOverview(c.tab) && !c.inTrash;
}

export function cutEnabled(c: TransferContext): boolean {
  return !c.inTrash && writable(c.tab) && c.selected.length > 0;
}

export function duplicateEnabled(c: TransferContext): boolean {
  return writable(c.tab) && !c.inTrash && c.selected.length > 0 && !c.selected.some((e) => e.reference !== undefined);
}

export function pasteEnabled(c: TransferContext): boolean {
  if (c.inTrash || !available(c.tab)) return false;
  if (c.target) return c.target.is_dir && c.targetCapabilities?.write !== false;
  return writable(c.tab);
}

export function pasteVisible(c: TransferContext): boolean {
  return !c.inTrash && (c.selected.length === 0 || c.target === null || c.target.is_dir);
}

// Why the selection cannot go to the other pane; null when it can.
export function otherPaneReason(c: TransferContext, move: boolean): string | null {
  const d = c.destination;
  if (!c.split || !d) return "The other pane is closed";
  if (c.tab.unavailable) return "This folder is unavailable";
  if (c.inTrash) return `Items in the ${c.trashName} can only be restored or deleted`;
  if (isDrivesOverview(c.tab)) return "Drives cannot be copied or moved";
  if (c.selected.length === 0) return "Nothing is selected";
  if (d.unavailable) return "The other pane's folder is unavailable";
  if (c.destinationInTrash) return `The other pane is showing the ${c.trashName}`;
  if (d.capabilities.write) {
    if (d.current_path === c.tab.current_path) return "Both panes show this folder";
    if (c.selected.some((e) => e.path === d.current_path)) return "The other pane is showing a selected folder";
    if (move && !c.tab.capabilities.write) return "This location is read-only";
    return null;
  }
  return "The other pane's folder is read-only";
}

export function otherPaneEnabled(c: TransferContext, move: boolean): boolean {
  return otherPaneReason(c, move) === null;
}
