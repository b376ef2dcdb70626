// Opening entries with the desktop's applications.
//
// openFiles(host, pane, tab, files) opens files with their default applications (one `open_items`);
// openWithSubmenu(host, pane, tab, targets, icon) builds the item menu's "Open With" submenu;
// showOpenWith(request) opens the Open With dialog; mount <OpenWithHost/> once.
//
// Test ids: open-with-dialog, open-with-search, open-with-list, open-with-row (data-id, data-selected),
// open-with-default, open-with-empty, open-with-toggle, open-with-make-default, open-with-open,
// open-with-cancel.
export * from "./open";
export * from "./openWithModel";
export { AppIcon } from "./AppIcon";
export { OpenWithHost, preloadOpenWith, showOpenWith } from "./openWithHost";
