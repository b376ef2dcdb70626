// The shortcut editor's model: the actions in their groups with their labels, the rows a search keeps,
// the conflicts of an edited action's new shortcuts, and the patch a save sends.
import { ACTION_CATALOGUE } from "../actions/catalogue";
import { ACTIONS, effectiveBindings, type Bindings, type KeyMode, type Keymaps } from "../prefs/keymaps";
import { displayShortcut, equivalentShortcuts, shortcutConflicts, type ShortcutConflict } from "../prefs/shortcuts";
import type { KeymapsPatch } from "../prefs/store";
import { MOVEMENTS } from "../views/geometry";

const numbered = (prefix: string) => Array.from({ length: 9 }, (_, i) => `${prefix}${i + 1}`);

const SHORTCUT_GROUPS: readonly { title: string; actions: readonly string[] }[] = [
  {
    title: "Navigation",
    actions: [
      "back",
      "forward",
      "parent",
      "openCursor",
      "home",
      "location",
      "search",
      "searchContents",
      "jump",
      "connectSsh",
      "reload",
    ],
  },
  {
    title: "Tabs and panes",
    actions: [
      "newWindow",
      "newTab",
      "closeTab",
      "reopenTab",
      "nextTab",
      "previousTab",
      "moveTabToOtherPane",
      ...numbered("tab"),
      "split",
      "terminalPanel",
      "newTerminal",
      "nextTerminal",
      "previousTerminal",
      "closeTerminal",
      "terminalFollowFolder",
      "terminalShowFolder",
      "terminalChangeFolder",
      "terminalFind",
      "runInTerminal",
      "infoPanel",
      "terminalPlacement",
      "switchPane",
      "focusNext",
      "focusPrevious",
      "sidebar",
      "menu",
      "quit",
    ],
  },
  {
    title: "Workspaces",
    actions: ["workspaces", "newWorkspace", "manageWorkspaces", "resetWorkspace", ...numbered("workspace")],
  },
  {
    title: "Selection",
    actions: ["selectAll", "invertSelection", "selectPattern", "selectSameType", "toggleItem", ...MOVEMENTS, "dismiss"],
  },
  {
    title: "Files",
    actions: [
      "open",
      "openInTab",
      "preview",
      "rename",
      "batchRename",
      "copy",
      "cut",
      "paste",
      "trash",
      "deleteForever",
      "duplicate",
      "makeLink",
      "copyPaths",
      "copyNames",
      "copyMarkdown",
      "copyFileDetails",
      "copyToOtherPane",
      "moveToOtherPane",
      "undo",
      "newFolder",
      "newDocument",
      "properties",
      "terminal",
      "bookmark",
      "archive",
      "tags",
      "compare",
      "duplicates",
      "cleanFolder",
    ],
  },
  {
    title: "View and tools",
    actions: [
      "viewGrid",
      "viewList",
      "viewCompact",
      "viewColumns",
      "zoomIn",
      "zoomOut",
      "zoomReset",
      "uiScaleUp",
      "uiScaleDown",
      "uiScaleReset",
      "showHidden",
      "previewPanel",
      "previewPlacement",
      "quickFilters",
      "commandPalette",
      "library",
      "preferences",
      "shortcuts",
    ],
  },
];

const EDITOR_LABELS: Readonly<Record<string, string>> = {
  openCursor: "Open folder under cursor",
  focusNext: "Focus next area",
  focusPrevious: "Focus previous area",
  toggleItem: "Toggle item selection",
  moveDown: "Move down",
  moveUp: "Move up",
  moveLeft: "Move left",
  moveRight: "Move right",
  pageDown: "Page down",
  pageUp: "Page up",
  firstItem: "First item",
  lastItem: "Last item",
  dismiss: "Dismiss or clear selection",
};

// The label of an action in the editor: its own text here, else the action catalogue's fixed label,
// else its id.
export function actionLabel(action: string): string {
  const tab = /^tab([1-9])$/.exec(action);
  if (tab) return `Switch to tab ${tab[1]}`;
  const workspace = /^workspace([1-9])$/.exec(action);
  if (workspace) return `Switch to workspace ${workspace[1]}`;
  if (EDITOR_LABELS[action]) return EDITOR_LABELS[action];
  const def = ACTION_CATALOGUE.find((a) => a.id === action);
  if (!def) return action;
  return typeof def.label === "string" ? def.label : (def.unboundLabel ?? action);
}

// The groups with every action of the keymaps: those no group names go to "Other", in stored order.
export function shortcutGroups(keymaps: Keymaps): { title: string; actions: string[] }[] {
  const named = new Set(SHORTCUT_GROUPS.flatMap((g) => g.actions));
  const known = new Set([...ACTIONS, ...Object.keys(keymaps.bindings)]);
  const other = [...known].filter((a) => !named.has(a));
  const groups = SHORTCUT_GROUPS.map((g) => ({ title: g.title, actions: [...g.actions] }));
  return other.length > 0 ? [...groups, { title: "Other", actions: other }] : groups;
}

// The bindings an editing style shows.
export function styleBindings(keymaps: Keymaps, style: KeyMode): Bindings {
  return effectiveBindings(keymaps, style);
}

export const STYLE_NAMES: Readonly<Record<KeyMode, string>> = { standard: "Standard", vim: "Vim" };

export function styleHint(style: KeyMode, active: KeyMode): string {
  const head =
    style === "vim"
      ? "Vim inherits Standard bindings except where Vim has its own override. Editing here changes Vim only."
      : "Standard bindings also apply in Vim unless Vim overrides that command.";
  return `${head} Active style: ${STYLE_NAMES[active]}.`;
}

// Whether an action's row, as shown in a style, holds every term of the editor's search.
function rowMatches(action: string, shortcuts: readonly string[], terms: readonly string[]): boolean {
  const text = [actionLabel(action), action, ...shortcuts.map(displayShortcut), ...shortcuts].join(" ").toLowerCase();
  return terms.every((t) => text.includes(t));
}

export function noShortcutMatchText(text: string): string {
  return `No shortcuts match “${text}”.`;
}

// The rows of the editor for a style and a search: each group with the actions that match, empty
// groups left out.
export function editorRows(keymaps: Keymaps, style: KeyMode, search: string): { title: string; actions: string[] }[] {
  const terms = search.toLowerCase().split(/\s+/).filter(Boolean);
  const bindings = styleBindings(keymaps, style);
  return shortcutGroups(keymaps)
    .map((g) => ({ title: g.title, actions: g.actions.filter((a) => rowMatches(a, bindings[a] ?? [], terms)) }))
    .filter((g) => g.actions.length > 0);
}

// The shortcut added by a recording, unless an equivalent one is in the list already.
export function addRecorded(list: readonly string[], recorded: string): string[] {
  return list.some((s) => equivalentShortcuts(s, recorded)) ? [...list] : [...list, recorded];
}

const labelsOf = (conflicts: readonly ShortcutConflict[]) => [...new Set(conflicts.map((c) => actionLabel(c.action)))].join(", ");

// The conflict lines of an edited action's working list: only its new alternatives count, checked
// against every other action of the style; in Standard style, for an action Vim does not override,
// also against the Vim map (pairs reported already left out).
export function conflictLines(keymaps: Keymaps, style: KeyMode, action: string, working: readonly string[]): string[] {
  const bindings = styleBindings(keymaps, style);
  const current = bindings[action] ?? [];
  const fresh = working.filter((s) => !current.some((c) => equivalentShortcuts(c, s)));
  if (fresh.length === 0) return [];
  const lines: string[] = [];
  const here = shortcutConflicts(bindings, action, fresh);
  if (here.length > 0)
    lines.push(`Already assigned to ${labelsOf(here)}. Remove the conflicting alternative or choose another key.`);
  if (style === "standard" && !Object.prototype.hasOwnProperty.call(keymaps.vim, action)) {
    const seen = new Set(here.map((c) => `${c.action}\u0000${c.shortcut}`));
    const vim = shortcutConflicts(styleBindings(keymaps, "vim"), action, fresh).filter(
      (c) => !seen.has(`${c.action}\u0000${c.shortcut}`),
    );
    if (vim.length > 0) lines.push(`Already assigned in Vim to ${labelsOf(vim)}. This Standard binding would also apply in Vim.`);
  }
  return lines;
}

type SaveKind = "restored" | "saved" | "disabled";

// What a save sends: the action's list (null restores its default) under the style's map.
export function savePatch(style: KeyMode, action: string, list: string[] | null): KeymapsPatch {
  return style === "vim" ? { vim: { [action]: list } } : { bindings: { [action]: list } };
}

export function saveKind(list: readonly string[] | null): SaveKind {
  return list === null ? "restored" : list.length === 0 ? "disabled" : "saved";
}

export function savedLine(action: string, kind: SaveKind): string {
  const word = kind === "restored" ? "restored to its default" : kind;
  return `${actionLabel(action)} ${word}.`;
}

export function rowSource(keymaps: Keymaps, action: string): string {
  return Object.prototype.hasOwnProperty.call(keymaps.vim, action) ? "Vim override" : "Inherited from Standard";
}

export const KEYMAPS_FILE_NOTE = (folder: string) =>
  `You can also edit ${folder}/keymaps.json and restart Tovrel. Use an empty array to disable a command; remove its entry to restore the default.`;
