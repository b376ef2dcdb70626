// Finding the header bar's menu anchors on screen, and opening the main menu from the keyboard.
import { MAIN_MENU_OWNER, WORKSPACE_MENU_OWNER, workspaceMenuPlace, type MenuPlace, type Rect } from "./frame";

function anchorRect(owner: string): Rect | null {
  if (typeof document === "undefined") return null;
  const el = document.querySelector(`[data-menu-anchor="${owner}"]`);
  return el ? el.getBoundingClientRect() : null;
}

// Where the workspace menu opens: under the workspace chip, or under the main menu button while the
// chip has no width on screen. Usable as a menu request's `replace` as well.
export function workspaceMenuPosition(): MenuPlace | null {
  return workspaceMenuPlace(anchorRect(WORKSPACE_MENU_OWNER), anchorRect(MAIN_MENU_OWNER));
}

let mainMenuToggle: (() => void) | null = null;

export function registerMainMenuToggle(toggle: (() => void) | null): void {
  mainMenuToggle = toggle;
}

// Opens the main menu under its button, or closes it when it is open (the action `menu`). False when
// no header bar is shown.
export function toggleMainMenu(): boolean {
  if (!mainMenuToggle) return false;
  mainMenuToggle();
  return true;
}
