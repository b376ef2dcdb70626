// Transfers in the window: the review before every copy or move, the operations panel and history,
// clipboard marks and pastes, transfers to the other pane, duplicates, copied details, and drag and
// drop of entries and of other applications' files.
//
//   const transfers = new TransfersStore();            running operations and the open review question
//   transfers.progress(payload)                        each "operation-progress" payload
//   const ops = windowTransfers({ store, tabs, visible, transfers, renames, prefs, shortcut, connected, focusView });
//   ops.mark(side, "copy") / ops.paste(side) / ops.toOtherPane(side, "cut") / ops.duplicate(side)
//   <TransfersHost transfers={transfers} … />         the panel, the Operations dialog, the review dialogs
//   installDropHandling(ops, setPreview)               window-wide drops onto `data-drop-path` targets
//   <EntryDragContext.Provider value={entryDragsFor(side, ops)}> lets a pane's file view start drags
//
// The rules are plain functions: review (review.ts), the panel's texts (progress.ts), the history
// (history.ts), enablement (actions.ts), drag rules (dnd.ts) and copied text (copyText.ts).
export * from "./actions";
export * from "./copyText";
export * from "./dnd";
export * from "./history";
export * from "./progress";
export * from "./review";
export {
  EntryDragContext,
  entryDragsFor,
  installDropHandling,
  locationAt,
  previewPlace,
  type DropPreview,
  type EntryDrags,
} from "./dragEvents";
export { TransfersStore, type Question, type TransfersSnapshot } from "./store";
export { TransfersHost } from "./Transfers";
export { windowTransfers, type WindowTransfers, type WindowTransfersDeps } from "./window";
