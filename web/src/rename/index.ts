// Creating folders and documents and renaming entries in place.
//
//   const renames = windowRenames({ store, tabs, visible, nav, prefs, focusView });
//   renames.newFolder(side) / newDocument(side) / rename(side)   the actions on a pane's shown tab
//   renames.flow                the renaming record (subscribe / getSnapshot), commit, cancel, follow
//   <RenameContext.Provider value={scope}> around a pane lets its view show <RenameEditor> on the
//   entry being renamed (useRenamingKey()).
//
// The naming rules are in names.ts, the flows (with a RenameHost) in flow.ts.
export * from "./names";
export * from "./flow";
export { RenameContext, RenameEditor, useRenamingKey, type RenameScope } from "./RenameEditor";
export { windowRenames, type WindowRenames, type WindowRenamesDeps } from "./window";
export { BatchRenameHost, preloadBatchRename, showBatchRename, type BatchRenameRequest } from "./batchRenameHost";
