// The transfer flows bound to the window: clipboard marks and pastes, copying and moving to the other
// pane, duplicating, copied details, and drops of the window's own entries and of other applications'
// files. Every transfer runs through the review (review.ts); its questions and the running operations
// live in the TransfersStore that the window's components draw.
import type { ShownEntry, VisibleEntries } from "../files/visible";
import type { ClipboardOp, PaneId, TabState } from "../ipc/commands.gen";
import type { Prefs } from "../prefs";
import type { WindowRenames } from "../rename";
import type { BackendStore } from "../listing/backend";
import type { TabStateStore } from "../state/tabState";
import type { TransferContext } from "./actions";
import type { DetailsFormat } from "./copyText";
import type { EntryDrag, Effect } from "./dnd";
import { entryDrags } from "./drags";
import { clipboardMark } from "./mark";
import { paneTransfers } from "./paste";
import type { ReviewHost } from "./review";
import { transferScope } from "./scope";
import type { TransfersStore } from "./store";

export interface WindowTransfersDeps {
  store: BackendStore;
  tabs: TabStateStore;
  visible: VisibleEntries;
  transfers: TransfersStore;
  renames: WindowRenames;
  prefs(): Prefs;
  // The first shortcut text of an action ("" without one).
  shortcut(action: string): string;
  // Whether a server location's server is connected.
  connected(location: string): boolean;
  focusView(side: PaneId): void;
}

export interface WindowTransfers {
  host: ReviewHost;
  // The context the actions' enablement is judged in, for a pane (and the entry a menu was opened on).
  context(side: PaneId, target?: ShownEntry | null): TransferContext | null;
  // The `copy` and `cut` actions; false when the action cannot act (its key goes on).
  mark(side: PaneId, operation: ClipboardOp, targets?: readonly ShownEntry[]): boolean;
  // Clears the mark (the `dismiss` action's last step).
  clearMark(side: PaneId): void;
  paste(side: PaneId, into?: ShownEntry | null): void;
  toOtherPane(side: PaneId, operation: ClipboardOp, targets?: readonly ShownEntry[]): void;
  duplicate(side: PaneId, targets?: readonly ShownEntry[]): void;
  copyDetails(entries: readonly ShownEntry[], format: DetailsFormat): void;
  copyFolderPath(tab: TabState): void;
  // Drags of the window's own entries.
  startDrag(side: PaneId, keys: readonly string[]): EntryDrag | null;
  endDrag(): void;
  currentDrag(): EntryDrag | null;
  canDrop(location: string): boolean;
  // The effect to show over a location; `ask` re-renders when a same-volume answer arrives.
  effectOver(location: string, ask: () => void): Effect;
  dropEntries(location: string, forced: Effect | null): Promise<void>;
  // Files of another application dropped at a point of the page (CSS pixels).
  nativeDrop(paths: readonly string[], location: string | null): Promise<void>;
  openHistory(): void;
}

// The flows share one scope (scope.ts); the clipboard mark is in mark.ts, the transfers between
// folders in paste.ts and the drags in drags.ts.
export function windowTransfers(deps: WindowTransfersDeps): WindowTransfers {
  const scope = transferScope(deps);
  const mark = clipboardMark(scope);
  return {
    host: scope.host,
    context: scope.context,
    mark: mark.mark,
    clearMark: mark.clearMark,
    copyDetails: mark.copyDetails,
    copyFolderPath: mark.copyFolderPath,
    ...paneTransfers(scope, mark.exported),
    ...entryDrags(scope),
    openHistory: () => deps.transfers.setHistoryOpen(true),
  };
}
