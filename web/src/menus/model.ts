// The entries of popup menus and the requests that open them. Menu contents are built by their owners
// (context menus, the sidebar, workspaces, actions); the popup menu widget only draws and drives them.
import type { ReactNode } from "react";

export interface ActivateInfo {
  // Ctrl or Meta was held, or the middle mouse button was used.
  newTab: boolean;
}

interface MenuAside {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  onClick: () => void;
}

interface MenuSeparator {
  type: "separator";
}

interface MenuLabel {
  type: "label";
  label: string;
}

export interface MenuItem {
  type?: "item";
  label: string;
  icon?: ReactNode;
  // Display text of the shortcut; only the part before the first " / " is shown.
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  // Present: a check item (the check mark replaces the icon while checked).
  checked?: boolean;
  radio?: boolean;
  // The item that stands for the current state: marked, and focused first.
  current?: boolean;
  aside?: MenuAside;
  onClick?: (info: ActivateInfo) => void;
}

export interface MenuSubmenu {
  type: "submenu";
  label: string;
  icon?: ReactNode;
  hint?: string;
  disabled?: boolean;
  items: MenuItems;
}

export type MenuEntry = MenuSeparator | MenuLabel | MenuItem | MenuSubmenu;

export type MenuItems = MenuEntry[] | Promise<MenuEntry[]>;

export interface MenuRequest {
  items: MenuItems;
  x: number;
  y: number;
  // The anchor id of the element that opened the menu (its `data-menu-anchor` attribute).
  owner?: string;
  emptyLabel?: string;
  header?: ReactNode;
  // The menu's right edge at x.
  alignEnd?: boolean;
  // The menu's bottom edge at y.
  above?: boolean;
  // Moves to the neighbouring menu of a menu bar (-1 or +1).
  onSibling?: (direction: -1 | 1) => void;
  // Computes a new position after a window resize; without it a resize closes the menu.
  replace?: () => { x: number; y: number } | null;
}

const LOADING_LABEL = "Loading…";
const NOTHING_AVAILABLE_LABEL = "Nothing available";
export const NOT_AVAILABLE_LABEL = "Not available";

export type Absent = null | undefined | false;

// Drops absent entries, separators at the start, doubled separators and separators at the end.
export function normaliseEntries(entries: readonly (MenuEntry | Absent)[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const entry of entries) {
    if (!entry) continue;
    if (entry.type === "separator" && (out.length === 0 || out[out.length - 1].type === "separator")) continue;
    out.push(entry);
  }
  while (out.length > 0 && out[out.length - 1].type === "separator") out.pop();
  return out;
}

export function isItem(entry: MenuEntry): entry is MenuItem {
  return entry.type === undefined || entry.type === "item";
}

// Items and submenus that are not disabled.
export function isEnabled(entry: MenuEntry): boolean {
  if (entry.type === "separator" || entry.type === "label") return false;
  return !entry.disabled;
}

export function shortcutText(shortcut: string | undefined): string {
  if (!shortcut) return "";
  const cut = shortcut.indexOf(" / ");
  return cut < 0 ? shortcut : shortcut.slice(0, cut);
}

// What a menu shows while its items load, when they come back empty, and when they fail.
export type ItemsState = { state: "loading" } | { state: "ready"; entries: MenuEntry[] } | { state: "failed" };

export function shownEntries(items: ItemsState, emptyLabel?: string): MenuEntry[] {
  switch (items.state) {
    case "loading":
      return [{ label: LOADING_LABEL, disabled: true }];
    case "failed":
      return [{ label: NOT_AVAILABLE_LABEL, disabled: true }];
    case "ready":
      return items.entries.length > 0 ? items.entries : [{ label: emptyLabel || NOTHING_AVAILABLE_LABEL, disabled: true }];
  }
}
