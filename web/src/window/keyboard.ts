// How the window routes a key press to an action: which actions run wherever the focus is, which only
// when a file view has the focus, and which belong to a terminal's bottom panel.
import { MOVEMENTS } from "../views/geometry";

// With Ctrl, Meta or Alt (or as a function key) these run wherever the focus is.
const GLOBAL_ACTIONS: ReadonlySet<string> = new Set([
  "location",
  "search",
  "searchContents",
  "focusNext",
  "focusPrevious",
  "commandPalette",
  "newWindow",
  "newTab",
  "closeTab",
  "reopenTab",
  "nextTab",
  "previousTab",
  "switchPane",
]);

// Actions that run only while a file view has the focus.
const VIEW_ONLY_ACTIONS: ReadonlySet<string> = new Set([
  "copy",
  "cut",
  "paste",
  "copyPaths",
  "copyNames",
  "copyMarkdown",
  "copyFileDetails",
  "duplicate",
  "makeLink",
  "copyToOtherPane",
  "moveToOtherPane",
  "trash",
  "deleteForever",
  "rename",
  "batchRename",
  "archive",
  "tags",
  "properties",
  "preview",
  "openCursor",
  "open",
  "openInTab",
  "selectAll",
  "invertSelection",
  "selectPattern",
  "selectSameType",
  "toggleItem",
  "undo",
  "newFolder",
  "newDocument",
  ...MOVEMENTS,
  "dismiss",
]);

// The only actions a key inside a terminal host runs.
export const BOTTOM_PANEL_ACTIONS: ReadonlySet<string> = new Set([
  "terminalPanel",
  "infoPanel",
  "terminalPlacement",
  "nextTab",
  "previousTab",
  "newTerminal",
  "nextTerminal",
  "previousTerminal",
  "closeTerminal",
  "terminalFollowFolder",
  "terminalShowFolder",
  "terminalChangeFolder",
  "terminalFind",
  "focusNext",
  "focusPrevious",
  "switchPane",
]);

interface KeyContext {
  action: string | null;
  key: string;
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
  composing: boolean;
  menuOpen: boolean;
  // A dialog is open, a rename runs, or the event was handled already.
  blocked: boolean;
  inTerminal: boolean;
  inSearchField: boolean;
  // An editable element, a menu, a dialog or a modal; or a plain Space on a button.
  inEditable: boolean;
  inView: boolean;
}

type Route = "ignore" | "close-menu" | "run";

const isFunctionKey = (key: string) => /^F\d{1,2}$/.test(key);

export function route(c: KeyContext): Route {
  if (c.composing) return "ignore";
  if (c.menuOpen) return c.key === "Escape" ? "close-menu" : "ignore";
  if (c.blocked || c.action === null) return "ignore";
  const a = c.action;
  if (c.inTerminal) return BOTTOM_PANEL_ACTIONS.has(a) ? "run" : "ignore";
  const modified = c.ctrl || c.meta || c.alt || isFunctionKey(c.key);
  if (modified && GLOBAL_ACTIONS.has(a)) return "run";
  if (c.inSearchField) return (a === "search" || a === "searchContents") && (c.ctrl || c.meta) ? "run" : "ignore";
  if (c.inEditable) return "ignore";
  if (c.inView) return "run";
  return modified && !VIEW_ONLY_ACTIONS.has(a) ? "run" : "ignore";
}

// Whether a key pressed in `el` is the element's own: a field, or anything inside a menu or a dialog.
export function isEditable(el: Element | null): boolean {
  if (!el) return false;
  const h = el as HTMLElement;
  return (
    h.isContentEditable ||
    ["INPUT", "TEXTAREA", "SELECT"].includes(h.tagName) ||
    !!h.closest('[role="menu"], [role="dialog"], [aria-modal="true"], .mantine-Modal-root')
  );
}
