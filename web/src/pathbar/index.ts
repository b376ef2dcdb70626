// The pane's top bar, the path bar and the location entry.
//
// <TopBar side tab nav ghosts? sidebar servers retries editing onEditing focusView inHeader? onActivate?
//         hasSearch? searchField? onSearch? onNavigate? onHistoryMenu? onLocationMenu? onCrumbMenu?
//         onChildrenMenu? onFoldedMenu? canDropFiles? onDropFiles? bookmark?/>
//   side/tab       the pane and its shown tab; nav: the NavigationController (Back, Forward, Parent and,
//                  unless onNavigate is given, crumbs and typed locations: navigate / openInNewTab).
//   ghosts         the tab's ghost crumbs; sidebar: BackendSnapshot.side (home folder and drives).
//   servers        the window's server entries (servers/connections); retries: nav.retries.
//   editing        this tab's path bar is in editing; onEditing(on) asks the window to change that
//                  (double-click on a crumb, a click on the bar's empty part; the entry ends itself on
//                  open, Escape and blur). focusView: focus the pane's view (after open and cancel).
//   inHeader       drawn inside the header bar: the bar's empty parts carry data-drag-region.
//   hasSearch / searchField   the tab has a search: the field replaces the path bar, "Search" hides.
//   onSearch("")   the "Search" button: a name search with an empty text.
//   menus          onHistoryMenu(e, forward) on right-click of Back/Forward; onLocationMenu(anchor, owner)
//                  for the location button (open it 4 px under the anchor); onCrumbMenu(e, crumb);
//                  onChildrenMenu(anchor, crumb, nextCrumb, owner) for a separator (8 px below, 4 px left);
//                  onFoldedMenu(anchor, crumbs, owner) for "Hidden folders". Button menus toggle: a press
//                  while the menu of that owner is open closes it instead of raising the event.
//   canDropFiles / onDropFiles  files dragged onto a crumb (crumbs also carry data-drop-path).
//   bookmark       {can, is, toggle} for the "Add to Bookmarks" / "Remove from Bookmarks" toggle.
// <PathBar/> and <LocationEntry/> are exported for other places that need them alone.
//
// Test ids: top-bar, nav-back, nav-forward, nav-parent, nav-search, location-button, location-status,
// path-bar (data-editing), crumbs (data-fold-step), crumb (data-path, data-ghost), crumb-separator,
// crumb-folded, path-filler, path-bookmark, location-form, path-input, path-busy, path-error,
// path-suggestions, path-suggestion (data-path).
export { TopBar, type TopBarProps } from "./TopBar";
export { PathBar, type PathBarProps, type Bookmarking, type OpenHow } from "./PathBar";
export { LocationEntry, type LocationEntryProps } from "./LocationEntry";
export * from "./crumbs";
export { COMPLETE_DELAY_MS, LocationEntryModel, movesTab, visibleOptions, type Completion, type EntryState } from "./entry";
export { locationButtonView, pathBarTitle, withShortcut, type LocationButtonView } from "./location";
