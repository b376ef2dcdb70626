// The rules of the bottom panel's terminal list: its width, where a dragged row lands, and its context
// menu.
import type { MenuEntry } from "../menus/model";

export const DEFAULT_LIST_WIDTH = 180;
const MIN_LIST_WIDTH = 120;
const MAX_LIST_WIDTH = 480;
// Room the terminal itself keeps beside the list.
const TERMINAL_ROOM = 240;

// The list's width held between 120 and min(480, the panel body's width less 240), never below 120.
export function clampListWidth(width: number, body: number): number {
  return Math.round(Math.max(MIN_LIST_WIDTH, Math.min(width, MAX_LIST_WIDTH, body - TERMINAL_ROOM)));
}

// The width a key gives the list (it sits at the right: ArrowLeft widens it), or null for other keys.
export function listWidthForKey(width: number, key: string, shift: boolean, body: number): number | null {
  const step = shift ? 60 : 20;
  const next =
    key === "Home" ? DEFAULT_LIST_WIDTH : key === "ArrowLeft" ? width + step : key === "ArrowRight" ? width - step : null;
  return next === null ? null : clampListWidth(next, body);
}

// How far the pointer must move vertically before a pressed row is dragged.
export const DRAG_START_PX = 4;

// The place a dragged row moves to: the number of the other rows whose vertical middle lies above the
// pointer.
export function dragIndex(otherMiddles: readonly number[], pointerY: number): number {
  return otherMiddles.filter((middle) => middle < pointerY).length;
}

export interface TerminalMenuRequest {
  index: number;
  count: number;
  // The row is the active terminal: its entries show the window's shortcuts.
  active: boolean;
  exited: boolean;
  canCreate: boolean;
  shortcut: (action: string) => string;
  rename: () => void;
  move: (index: number) => void;
  showFolder: () => void;
  changeFolder: () => void;
  create: () => void;
  close: () => void;
}

export function terminalMenu(r: TerminalMenuRequest): MenuEntry[] {
  const shortcutIfActive = (action: string) => (r.active ? r.shortcut(action) || undefined : undefined);
  return [
    { label: "Rename…", shortcut: "F2", onClick: r.rename },
    { label: "Move up", disabled: r.index === 0, onClick: () => r.move(r.index - 1) },
    { label: "Move down", disabled: r.index >= r.count - 1, onClick: () => r.move(r.index + 1) },
    { type: "separator" },
    { label: "Show folder in pane", shortcut: shortcutIfActive("terminalShowFolder"), onClick: r.showFolder },
    {
      label: "Change to pane folder",
      shortcut: shortcutIfActive("terminalChangeFolder"),
      disabled: r.exited,
      onClick: r.changeFolder,
    },
    { type: "separator" },
    { label: "New terminal", shortcut: r.shortcut("newTerminal") || undefined, disabled: !r.canCreate, onClick: r.create },
    { type: "separator" },
    { label: "Close terminal", shortcut: "Delete", danger: true, onClick: r.close },
  ];
}
