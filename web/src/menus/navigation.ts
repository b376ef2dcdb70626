// Keyboard behaviour and placement of popup menus, free of the DOM so it can be checked on its own.
import { isEnabled, type MenuEntry } from "./model";

export const TYPE_AHEAD_MS = 700;
const EDGE_MARGIN = 6;

export function firstEnabled(entries: readonly MenuEntry[]): number {
  return entries.findIndex(isEnabled);
}

function lastEnabled(entries: readonly MenuEntry[]): number {
  for (let i = entries.length - 1; i >= 0; i--) if (isEnabled(entries[i])) return i;
  return -1;
}

// The next (direction 1) or previous (-1) enabled entry, wrapping around; from nothing active, the
// first or the last enabled entry.
export function stepEnabled(entries: readonly MenuEntry[], from: number, direction: 1 | -1): number {
  const n = entries.length;
  if (n === 0) return -1;
  if (from < 0 || from >= n) return direction === 1 ? firstEnabled(entries) : lastEnabled(entries);
  for (let k = 1; k <= n; k++) {
    const i = (((from + direction * k) % n) + n) % n;
    if (isEnabled(entries[i])) return i;
  }
  return -1;
}

// The entry that is active when a menu opens: with autofocus the current item, else the first enabled
// entry; without autofocus nothing.
export function initialActive(entries: readonly MenuEntry[], autofocus: boolean): number {
  if (!autofocus) return -1;
  const current = entries.findIndex((e) => isEnabled(e) && "current" in e && e.current === true);
  return current >= 0 ? current : firstEnabled(entries);
}

export interface TypeAhead {
  text: string;
  at: number;
}

export const NO_TYPE_AHEAD: TypeAhead = { text: "", at: -Infinity };

function typingRecently(state: TypeAhead, now: number): boolean {
  return state.text.length > 0 && now - state.at <= TYPE_AHEAD_MS;
}

function labelOf(entry: MenuEntry): string {
  return entry.type === "separator" ? "" : entry.label;
}

// Adds one typed character and finds the entry it leads to (the active one when nothing matches).
export function typeAhead(
  entries: readonly MenuEntry[],
  active: number,
  state: TypeAhead,
  char: string,
  now: number,
): { state: TypeAhead; index: number } {
  const text = typingRecently(state, now) ? state.text + char : char;
  const next = { text, at: now };
  const chars = Array.from(text);
  const repeated = chars.every((c) => c === chars[0]);
  const wanted = (repeated ? chars[0] : text).toLocaleLowerCase();
  const single = repeated || chars.length === 1;
  const n = entries.length;
  if (n === 0) return { state: next, index: active };
  const start = active < 0 ? 0 : single ? active + 1 : active;
  for (let k = 0; k < n; k++) {
    const i = (start + k) % n;
    const entry = entries[i];
    if (isEnabled(entry) && labelOf(entry).toLocaleLowerCase().startsWith(wanted)) return { state: next, index: i };
  }
  return { state: next, index: active };
}

interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
}

type MenuKeyAction =
  | { type: "move"; index: number }
  | { type: "activate"; index: number; newTab: boolean }
  | { type: "openSubmenu"; index: number }
  | { type: "closeSubmenu" }
  | { type: "close" }
  | { type: "sibling"; direction: -1 | 1 }
  | { type: "none" };

interface MenuKeyContext {
  entries: readonly MenuEntry[];
  active: number;
  typeAhead: TypeAhead;
  now: number;
  isSubmenu: boolean;
}

interface MenuKeyResult {
  action: MenuKeyAction;
  // False when the key is not the menu's and may go on to the page.
  handled: boolean;
  typeAhead: TypeAhead;
}

// What a key pressed in the focused menu does.
export function menuKey(event: KeyLike, ctx: MenuKeyContext): MenuKeyResult {
  const { entries, active, isSubmenu } = ctx;
  const result = (action: MenuKeyAction, typeAhead = ctx.typeAhead): MenuKeyResult => ({
    action,
    handled: true,
    typeAhead,
  });
  const move = (index: number) => result(index >= 0 ? { type: "move", index } : { type: "none" });
  const activate = (newTab: boolean) =>
    result(active >= 0 && active < entries.length ? { type: "activate", index: active, newTab } : { type: "none" });
  const activeEntry = active >= 0 ? entries[active] : undefined;

  switch (event.key) {
    case "ArrowDown":
      return move(stepEnabled(entries, active, 1));
    case "ArrowUp":
      return move(stepEnabled(entries, active, -1));
    case "Home":
      return move(firstEnabled(entries));
    case "End":
      return move(lastEnabled(entries));
    case "Enter":
      return activate(Boolean(event.ctrlKey || event.metaKey));
    case "ArrowRight":
      if (activeEntry && activeEntry.type === "submenu" && isEnabled(activeEntry))
        return result({ type: "openSubmenu", index: active });
      return result(isSubmenu ? { type: "none" } : { type: "sibling", direction: 1 });
    case "ArrowLeft":
      return result(isSubmenu ? { type: "closeSubmenu" } : { type: "sibling", direction: -1 });
    case "Escape":
      return result(isSubmenu ? { type: "closeSubmenu" } : { type: "close" });
  }
  if (event.key === " " && !typingRecently(ctx.typeAhead, ctx.now)) return activate(false);
  if (Array.from(event.key).length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
    const found = typeAhead(entries, active, ctx.typeAhead, event.key, ctx.now);
    return result(found.index >= 0 ? { type: "move", index: found.index } : { type: "none" }, found.state);
  }
  return { action: { type: "none" }, handled: false, typeAhead: ctx.typeAhead };
}

interface PlaceInput {
  x: number;
  y: number;
  width: number;
  height: number;
  viewportWidth: number;
  viewportHeight: number;
  alignEnd?: boolean;
  above?: boolean;
  // Submenus: where the menu ends when it flips to the left.
  flipX?: number;
}

// Top-left corner of a measured menu, kept 6 px inside the window.
export function placeMenu(p: PlaceInput): { left: number; top: number } {
  let left = p.alignEnd ? p.x - p.width : p.x;
  if (left + p.width > p.viewportWidth - EDGE_MARGIN) {
    left = p.flipX !== undefined ? p.flipX - p.width : p.viewportWidth - p.width - EDGE_MARGIN;
  }
  left = Math.max(EDGE_MARGIN, left);
  let top = p.above ? Math.max(EDGE_MARGIN, p.y - p.height) : p.y;
  if (top + p.height > p.viewportHeight - EDGE_MARGIN) {
    top = Math.max(EDGE_MARGIN, p.viewportHeight - p.height - EDGE_MARGIN);
  }
  return { left, top };
}

interface RowBox {
  left: number;
  right: number;
  top: number;
}

// Where a submenu of a row opens: 2 px right of the row and 5 px above its top; flipped, it ends 2 px
// left of the row.
export function submenuOrigin(row: RowBox): { x: number; y: number; flipX: number } {
  return { x: row.right + 2, y: row.top - 5, flipX: row.left - 2 };
}
