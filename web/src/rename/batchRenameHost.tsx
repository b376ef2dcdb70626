// Opening the batch rename dialog from anywhere: showBatchRename(request); <BatchRenameHost/>, mounted
// once, shows it. The dialog is a chunk of its own, loaded when first shown or when
// preloadBatchRename() asks for it.
import { lazyDialog } from "../menus/lazyDialog";
import type { Outcome } from "../state/outcome";
import type { PaneId } from "../state/types";
import type { Item } from "./cells";

export interface BatchRenameRequest {
  // Called once the dialog has closed, however it closed.
  closed?(): void;
  paneId: PaneId;
  tabId: string;
  // The chosen entries, at least one; search hits carry a `reference`.
  files: readonly Item[];
  done(outcome: Outcome, renamed: number): void;
}

const dialog = lazyDialog<BatchRenameRequest>(() => import("./BatchRenameDialog"));
export const showBatchRename = (request: BatchRenameRequest): void => dialog.show(request);
export const preloadBatchRename = dialog.preload;
export const BatchRenameHost = dialog.Host;
