// Moving entries to the trash, deleting them for good, emptying the trash and restoring from it, as the
// window does them (confirmations, outcomes, per-item errors, the undo notice).
//
//   const ops = windowFileOps({ store, tabs, prefs: () => prefsStore.prefs, undo });
//   ops.trashAction(side)           the `trash` action on the selection of the pane's shown tab
//   ops.deleteForeverAction(side)   the `deleteForever` action
//   windowEmptyTrash(store, name)   "Empty <trash name>" (danger confirmation, then `empty_trash`)
//
// The flows themselves take a FileOpsHost (flows.ts); trashPlace(side, sidebarPlaces) names the trash
// as the sidebar does, and windowEmptyTrash empties it (both from sidebar/trash.ts).
export * from "./flows";
export * from "./labels";
export { windowFileOps, type WindowFileOps, type WindowFileOpsDeps } from "./window";
export { windowEmptyTrash } from "../sidebar/trash";
