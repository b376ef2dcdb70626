// Keymaps: each action's list of shortcut texts, the vim-mode replacements, and their merge.

export type Bindings = Record<string, string[]>;

export interface Keymaps {
  schemaVersion?: number;
  bindings: Bindings;
  vim: Bindings;
}

export type KeyMode = "standard" | "vim";

const n = (): string[] => [];

function numbered(prefix: string, modifiers: string): [string, string[]][] {
  return Array.from({ length: 9 }, (_, i) => [`${prefix}${i + 1}`, [`${modifiers}${i + 1}`]]);
}

// In their stored order: the first action that matches a key press wins.
const DEFAULT_BINDING_LIST: [string, string[]][] = [
  ["newWindow", n()],
  ["newTab", ["Mod+t"]],
  ["closeTab", ["Mod+w"]],
  ["location", ["Mod+l"]],
  ["search", ["Mod+f"]],
  ["searchContents", ["Mod+Shift+f"]],
  ["jump", ["Mod+k", "Mod+g"]],
  ["copy", ["Mod+c"]],
  ["copyPaths", ["Mod+Shift+c"]],
  ["copyNames", n()],
  ["copyMarkdown", n()],
  ["copyFileDetails", n()],
  ["duplicate", ["Mod+Shift+d"]],
  ["makeLink", ["Mod+m"]],
  ["copyToOtherPane", n()],
  ["moveToOtherPane", n()],
  ["cut", ["Mod+x"]],
  ["paste", ["Mod+v"]],
  ["selectAll", ["Mod+a"]],
  ["invertSelection", ["Mod+Shift+i"]],
  ["selectPattern", ["Mod+s"]],
  ["selectSameType", ["Mod+Shift+a"]],
  ["quickFilters", ["Mod+Shift+e"]],
  ["connectSsh", ["Mod+Shift+s"]],
  ["undo", ["Mod+z"]],
  ["showHidden", ["Mod+h"]],
  ["bookmark", ["Mod+d"]],
  ["newFolder", ["Mod+Shift+n"]],
  ["newDocument", ["Mod+Alt+n"]],
  ["reload", ["F5", "Mod+r"]],
  ["viewGrid", ["Mod+1"]],
  ["viewList", ["Mod+2"]],
  ["viewCompact", ["Mod+3"]],
  ["viewColumns", ["Mod+4"]],
  ["zoomIn", ["Mod+Equal", "Mod+Shift+Plus"]],
  ["zoomOut", ["Mod+Minus"]],
  ["zoomReset", ["Mod+0"]],
  ["uiScaleUp", ["Mod+Alt+Equal", "Mod+Alt+Shift+Plus"]],
  ["uiScaleDown", ["Mod+Alt+Minus"]],
  ["uiScaleReset", ["Mod+Alt+0"]],
  ["quit", ["Mod+q"]],
  ["preferences", ["Mod+Comma"]],
  ["checkUpdates", n()],
  ["shortcuts", ["F1", "Mod+Slash", "Mod+Shift+Question"]],
  ["nextTab", ["Mod+Tab", "Mod+PageDown"]],
  ["previousTab", ["Mod+Shift+Tab", "Mod+PageUp"]],
  ["back", ["Alt+ArrowLeft"]],
  ["forward", ["Alt+ArrowRight"]],
  ["parent", ["Alt+ArrowUp", "Backspace"]],
  ["openCursor", ["Alt+ArrowDown"]],
  ["home", ["Alt+Home"]],
  ["properties", ["Alt+Enter"]],
  ...numbered("tab", "Alt+"),
  ["rename", ["F2"]],
  ["split", ["F3"]],
  ["terminal", ["F4"]],
  ["terminalPanel", ["Mod+j"]],
  ["infoPanel", ["Mod+i"]],
  ["terminalPlacement", n()],
  ["newTerminal", ["Mod+Shift+j"]],
  ["nextTerminal", ["Mod+Shift+PageDown"]],
  ["previousTerminal", ["Mod+Shift+PageUp"]],
  ["closeTerminal", n()],
  ["terminalFollowFolder", n()],
  ["terminalShowFolder", n()],
  ["runInTerminal", n()],
  ["terminalFind", n()],
  ["terminalChangeFolder", n()],
  ["switchPane", ["Mod+F6"]],
  ["focusNext", ["F6"]],
  ["focusPrevious", ["Shift+F6"]],
  ["sidebar", ["F9"]],
  ["menu", ["F10"]],
  ["trash", ["Delete"]],
  ["deleteForever", ["Shift+Delete"]],
  ["dismiss", ["Escape"]],
  ["preview", ["Space"]],
  ["moveDown", ["ArrowDown"]],
  ["moveUp", ["ArrowUp"]],
  ["moveLeft", ["ArrowLeft"]],
  ["moveRight", ["ArrowRight"]],
  ["pageDown", ["PageDown"]],
  ["pageUp", ["PageUp"]],
  ["firstItem", ["Home"]],
  ["lastItem", ["End"]],
  ["open", ["Enter"]],
  ["openInTab", ["Mod+Enter", "Shift+Enter"]],
  ["toggleItem", ["Mod+Space"]],
  ["commandPalette", ["Mod+Shift+p"]],
  ["reopenTab", ["Mod+Shift+t"]],
  ["moveTabToOtherPane", ["Mod+Shift+m"]],
  ["library", ["Mod+Alt+s"]],
  ["workspaces", ["Mod+Alt+w"]],
  ["newWorkspace", n()],
  ["manageWorkspaces", n()],
  ["resetWorkspace", n()],
  ...numbered("workspace", "Mod+Alt+"),
  ["batchRename", ["Mod+F2"]],
  ["compare", ["Mod+Alt+c"]],
  ["duplicates", n()],
  ["cleanFolder", n()],
  ["previewPanel", ["Mod+Shift+Space"]],
  ["previewPlacement", n()],
  ["archive", n()],
  ["tags", n()],
];

const DEFAULT_VIM_LIST: [string, string[]][] = [
  ["parent", ["h", "ArrowLeft", "Alt+ArrowUp", "Backspace"]],
  ["openCursor", ["l", "ArrowRight", "Alt+ArrowDown"]],
  ["switchPane", ["Tab", "Mod+F6"]],
  ["newTab", ["t", "Mod+t"]],
  ["closeTab", ["w", "Mod+w"]],
  ["trash", ["d", "Delete"]],
  ["deleteForever", ["Shift+d", "Shift+Delete"]],
  ["newFolder", ["Shift+a", "Mod+Shift+n"]],
  ["rename", ["r", "F2"]],
  ["copy", ["y", "Mod+c"]],
  ["cut", ["x", "Mod+x"]],
  ["paste", ["p", "Mod+v"]],
  ["undo", ["u", "Mod+z"]],
  ["jump", ["Space", "z", "Mod+k", "Mod+g"]],
  ["connectSsh", ["s", "Shift+s", "Mod+Shift+s"]],
  ["search", ["Slash", "Mod+f"]],
  ["preview", ["v"]],
  ["moveDown", ["j", "ArrowDown"]],
  ["moveUp", ["k", "ArrowUp"]],
  ["moveLeft", []],
  ["moveRight", []],
  ["firstItem", ["g", "Home"]],
  ["lastItem", ["Shift+g", "End"]],
];

const KEYMAPS_SCHEMA_VERSION = 1;

// The actions in their stored order.
export const ACTIONS: readonly string[] = DEFAULT_BINDING_LIST.map(([action]) => action);

function fromList(list: [string, string[]][]): Bindings {
  const out: Bindings = {};
  for (const [action, shortcuts] of list) out[action] = [...shortcuts];
  return out;
}

export function defaultKeymaps(): Keymaps {
  return {
    schemaVersion: KEYMAPS_SCHEMA_VERSION,
    bindings: fromList(DEFAULT_BINDING_LIST),
    vim: fromList(DEFAULT_VIM_LIST),
  };
}

function isShortcutList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((s) => typeof s === "string");
}

function mergeGroup(base: Bindings, loaded: unknown): Bindings {
  const out: Bindings = { ...base };
  if (loaded && typeof loaded === "object" && !Array.isArray(loaded)) {
    for (const [action, shortcuts] of Object.entries(loaded as Record<string, unknown>)) {
      if (isShortcutList(shortcuts)) out[action] = [...shortcuts];
    }
  }
  return out;
}

// The defaults with the loaded keymaps laid over them, action by action; actions keep the stored
// order, unknown ones follow it.
export function mergeKeymaps(loaded: unknown): Keymaps {
  const base = defaultKeymaps();
  const l = loaded && typeof loaded === "object" ? (loaded as Record<string, unknown>) : {};
  return {
    schemaVersion: typeof l.schemaVersion === "number" ? l.schemaVersion : base.schemaVersion,
    bindings: mergeGroup(base.bindings, l.bindings),
    vim: mergeGroup(base.vim, l.vim),
  };
}

// The bindings in force for a key mode: in vim mode the vim lists take the place of their actions' lists.
export function effectiveBindings(keymaps: Keymaps, mode: KeyMode | string): Bindings {
  if (mode !== "vim") return keymaps.bindings;
  const out: Bindings = { ...keymaps.bindings };
  for (const [action, shortcuts] of Object.entries(keymaps.vim)) out[action] = shortcuts;
  return out;
}
