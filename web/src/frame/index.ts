// The window frame: the header bar at the top of the undecorated window.
//
// <HeaderBar
//   onQuit={closeFlow}                      required: the window's close flow; the close control and
//                                           the main menu's "Quit" run it (never the shell's close)
//   menu={{ hasActiveTab, newTab?, newWindow?, reopenTab?, undo?: {label, run} | null,
//           commandPalette?, jump?, connectServer?, library?, operations?,
//           tools?: {compare?, duplicates?, cleanFolder?}, workspace?: MenuEntry | null,
//           preferences?, shortcuts?, about? }}
//                                           the main menu: an entry whose handler is absent is left
//                                           out; without an active tab the menu is empty. The theme
//                                           submenu, the "Command Bar" submenu (while the command bar
//                                           is hidden) and "Quit" are added by the header bar itself.
//   sidebarWidth?={px | null}               the sidebar's width on screen while shown, null while
//                                           hidden (default: preferences `sidebar`/`sidebarWidth`)
//   split?={boolean}                        default: preference `split`
//   topBar?={<node/>}                       the active pane's top bar; left out while `split` and the
//                                           preference `duplicatePaneToolbar` are both on
//   workspace?={<chip/>}                    the workspace switcher chip (its button carries
//                                           data-menu-anchor="workspace-menu"; it opens its menu at
//                                           workspaceMenuPosition())
//   onToggleSidebar?, onToggleSplit?        default: flip the preference `sidebar` / `split`
//   previewPanel?={boolean | null}          null or absent: no preview-panel toggle (pass null while
//   onTogglePreviewPanel?                   `previewPlace` is "panel"); needs the handler as well
//   onOpenCommands?, commandsOpen?          absent handler: no command search button
// />
// It must be rendered inside the preferences and theme providers, with <DialogHost/> mounted there too.
//
// The bar and its three zones are drag regions: a primary press on one of them (on the element itself,
// not on a control inside) moves the window; a double press toggles the maximized state. A view placed
// in the bar can make an empty spot of its own a drag region with the attribute `data-drag-region`.
//
// toggleMainMenu() opens or closes the main menu under its button (the action `menu`).
// workspaceMenuPosition() gives where the workspace menu opens ({x, y, alignEnd}).
//
// Test ids: header-bar, header-start, header-main, header-end, toggle-sidebar, toggle-split,
// command-search, main-menu (data-open while its menu is open), main-menu-header (inside the menu),
// toggle-preview-panel, window-controls, window-minimize, window-maximize (label "Maximize" or
// "Restore", data-maximized while maximized), window-close.
export { HeaderBar, type HeaderBarProps, type HeaderMenuActions } from "./HeaderBar";
export { toggleMainMenu, workspaceMenuPosition } from "./anchors";
export {
  headerHoldsTopBar,
  MAIN_MENU_OWNER,
  mainMenuPlace,
  pressAction,
  startZone,
  tooltipText,
  WORKSPACE_MENU_OWNER,
  workspaceMenuPlace,
} from "./frame";
export { commandBarSubmenu, mainMenuEntries, themeSubmenu, type MainMenuActions } from "./mainMenu";
