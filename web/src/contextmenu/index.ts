// The menus of the file views: the menu of entries, the background menu of a view with its View and
// Sort submenus, opened by a right click or from the keyboard (Shift+F10, the context menu key).
//
//   const menus = windowViewMenus({ store, tabs, visible, nav, prefs, setPrefs, run, renames, bookmarks, shortcut });
//   <ViewMenusContext.Provider value={menus.forSide(side)}> around a pane lets its file view open them.
//   menus.setCommandBar(placement)   sets the command bar's placement ("Hidden" offers its undo notice)
//
// The builders (entries.ts) are plain: itemMenu, backgroundMenu, viewEntries (the View submenu or the
// command bar's view options), sortEntries, with the rules they share (menuTargets, toggleColumn …).
export * from "./entries";
export {
  COMMAND_BAR_HIDDEN_ID,
  COMMAND_BAR_HIDDEN_TEXT,
  ViewMenusContext,
  windowViewMenus,
  type ViewMenus,
  type WindowViewMenus,
  type WindowViewMenusDeps,
} from "./window";
