// The catalogue of the window's actions: one declaration per action (its id, label, menu label, icon,
// when it is visible and enabled, and what it runs). The palette lists the declarations in this order;
// the keyboard, the menus and the command bar reach the same declarations by id (the keymaps use the
// same ids). Adding an action is adding one declaration here (see docs/PATTERNS.md).
import {
  IconArrowsRightLeft,
  IconClipboard,
  IconClipboardText,
  IconCopy,
  IconCut,
  IconEye,
  IconFileArrowLeft,
  IconFileArrowRight,
  IconFileZip,
  IconFilePlus,
  IconFolderOpen,
  IconFolderPlus,
  IconForms,
  IconInfoCircle,
  IconLink,
  IconListSearch,
  IconPencil,
  IconRestore,
  IconSelectAll,
  IconSquareToggle,
  IconTag,
  IconTerminal2,
  IconTrash,
  IconTrashX,
  type Icon,
} from "@tabler/icons-react";

import { extractable } from "../archives/model";
import { deleteForeverEnabled, trashActionRuns } from "../fileops/flows";
import { extensionOf as extensionOfName } from "../format/format";
import type { ShownEntry } from "../files/visible";
import { commandOf, splitLocation } from "../terminal/run";
import {
  copyEnabled,
  cutEnabled,
  duplicateEnabled,
  otherPaneEnabled,
  pasteEnabled,
  pasteVisible,
  type TransferContext,
} from "../transfers/actions";
import type { Capabilities, PaneId, TabState } from "../state/types";
import { invert, selectAll } from "../state/selection";
import type { ActionHost } from "./host";
import { applicableTypeActions, extractTo, typeAction, typeActionRuns } from "./typeActions";
import { isLocal } from "../ipc/location";

// What a file action is judged against: a pane's shown tab, its chosen entries, the entry a menu was
// opened on and the other pane.
export interface FileActionContext {
  paneId: PaneId;
  tab: TabState;
  // The selected entries (or a menu's targets); search hits carry a `reference`.
  files: readonly ShownEntry[];
  // The entry a menu was opened on, or null.
  target: ShownEntry | null;
  // The entry under the keyboard cursor, or null.
  cursor: ShownEntry | null;
  targetCapabilities: Capabilities | null;
  inTrash: boolean;
  deviceOverview: boolean;
  trashName: string;
  clipboardPaths: readonly string[];
  split: boolean;
  destination: TabState | null;
  destinationInTrash: boolean;
}

export interface ActionContext extends FileActionContext {
  host: ActionHost;
}

type Of<T> = T | ((c: ActionContext) => T);

// One declaration. `run` answers false when it did not handle the action (the key goes on).
export interface ActionDef {
  id: string;
  label: Of<string>;
  // The label where no context is bound (the shortcut editor), when `label` depends on the context.
  unboundLabel?: string;
  menuLabel?: Of<string>;
  icon?: Icon;
  // Picks the icon for the context (instead of `icon`).
  iconFor?(c: ActionContext): Icon;
  danger?: boolean;
  // Listed in the command palette (default true).
  palette?: boolean;
  visible?(c: ActionContext): boolean;
  enabled?(c: ActionContext): boolean;
  run(c: ActionContext): boolean | void;
  // Runs instead of `run` while the action is disabled; its answer is the action's answer.
  onUnavailable?(c: ActionContext): boolean | void;
}

// ---- predicates of the file actions ------------------------------------------------------------------

const available = (c: FileActionContext) => !c.tab.unavailable;
export const writable = (c: FileActionContext) => c.tab.capabilities.write && available(c);
const selectableWritable = (c: FileActionContext) => !c.inTrash && writable(c) && c.files.length > 0;
const some = (c: FileActionContext) => c.files.length > 0;
const notInTrash = (c: FileActionContext) => !c.inTrash;
export { isLocal };

export function transferContext(c: FileActionContext): TransferContext {
  return {
    tab: c.tab,
    selected: c.files,
    target: c.target,
    targetCapabilities: c.targetCapabilities,
    inTrash: c.inTrash,
    trashName: c.trashName,
    split: c.split,
    destination: c.destination,
    destinationInTrash: c.destinationInTrash,
  };
}

const keys = (files: readonly ShownEntry[]) => files.map((f) => f.reference ?? f.name);

// The entry "Select Same Type" takes its kind from: the target, else the cursor entry, else the first selected.
function sameTypeOrigin(c: FileActionContext): ShownEntry | null {
  return c.target ?? c.cursor ?? c.files[0] ?? null;
}

// The lower-cased extension of a name (the text after its last dot, unless that dot starts it), or null.
const extensionOf = (name: string): string | null => extensionOfName(name) || null;

function sameTypeLabel(origin: ShownEntry | null): string {
  if (origin?.is_dir) return "Select All Folders";
  const ext = origin ? extensionOf(origin.name) : null;
  return ext ? `Select All .${ext} Files` : "Select Same Type";
}

// The entries of the same kind as `origin` among `shown`: folders, the same extension, or else the
// entries without an extension that are not folders.
export function sameTypeOf(origin: ShownEntry, shown: readonly ShownEntry[]): ShownEntry[] {
  if (origin.is_dir) return shown.filter((e) => e.is_dir);
  const ext = extensionOf(origin.name);
  return shown.filter((e) => !e.is_dir && extensionOf(e.name) === ext);
}

// ---- the terminals of the tab ------------------------------------------------------------------------

const terminalCount = (c: ActionContext) => c.host.terminals.count(c.tab.id);
const hasShell = (c: ActionContext) => c.tab.capabilities.shell === true;

// The entry under the cursor as a command to run in a terminal of its folder, or null.
function cursorCommand(c: ActionContext): { folder: string; command: string } | null {
  if (!c.cursor || !isLocal(c.cursor.path)) return null;
  const command = commandOf(c.cursor);
  const where = splitLocation(c.cursor.path);
  return command !== null && where !== null ? { folder: where.folder, command } : null;
}

const TERMINAL_ACTIONS: readonly ActionDef[] = [
  {
    // The desktop's terminal application in the folder (the menu's folder, else the tab's).
    id: "terminal",
    label: "Open terminal",
    menuLabel: "Open in Terminal",
    icon: IconTerminal2,
    visible: (c) => c.files.length === 0 || c.target?.is_dir === true,
    enabled: (c) => c.tab.capabilities.terminal === true && available(c) && (c.target === null || c.target.is_dir),
    run: (c) => c.host.openTerminal(c.paneId, c.tab, c.target ? keys([c.target])[0] : null),
  },
  {
    id: "terminalPanel",
    label: "Toggle terminal panel",
    enabled: (c) => terminalCount(c) > 0 || hasShell(c),
    run: (c) => c.host.terminals.togglePanel(c.tab),
  },
  { id: "infoPanel", label: "Toggle info panel", run: (c) => c.host.terminals.toggleInfo(c.tab) },
  { id: "terminalPlacement", label: "Toggle terminal placement", run: (c) => c.host.terminals.togglePlacement() },
  { id: "newTerminal", label: "New terminal", enabled: hasShell, run: (c) => c.host.terminals.add(c.tab) },
  {
    id: "nextTerminal",
    label: "Next terminal",
    enabled: (c) => terminalCount(c) > 1,
    run: (c) => c.host.terminals.cycle(c.tab, 1),
  },
  {
    id: "previousTerminal",
    label: "Previous terminal",
    enabled: (c) => terminalCount(c) > 1,
    run: (c) => c.host.terminals.cycle(c.tab, -1),
  },
  {
    id: "closeTerminal",
    label: "Close terminal",
    enabled: (c) => c.host.terminals.shown(c.tab.id) === "terminal" && terminalCount(c) > 0,
    run: (c) => c.host.terminals.closeActive(c.tab),
  },
  {
    id: "terminalFollowFolder",
    label: "Toggle pane following the terminal",
    run: (c) => c.host.setPrefs((p) => ({ terminalFollowFolder: !p.terminalFollowFolder })),
  },
  {
    id: "terminalShowFolder",
    label: "Show terminal folder in pane",
    enabled: (c) => terminalCount(c) > 0,
    run: (c) => c.host.terminals.showFolder(c.paneId, c.tab),
  },
  {
    id: "runInTerminal",
    label: "Run file in terminal",
    enabled: (c) => hasShell(c) && cursorCommand(c) !== null,
    run: (c) => {
      const run = cursorCommand(c);
      if (run) c.host.terminals.run(c.tab, run.folder, run.command);
    },
  },
  {
    id: "terminalFind",
    label: "Find in terminal",
    enabled: (c) => terminalCount(c) > 0,
    run: (c) => c.host.terminals.find(c.tab),
  },
  {
    id: "terminalChangeFolder",
    label: "Change terminal to pane folder",
    enabled: (c) => terminalCount(c) > 0,
    run: (c) => c.host.terminals.changeFolder(c.tab),
  },
];

// ---- the catalogue -----------------------------------------------------------------------------------

const VIEW_MODES = { viewGrid: "grid", viewList: "list", viewCompact: "compact", viewColumns: "columns" } as const;

const viewAction = (id: keyof typeof VIEW_MODES, label: string): ActionDef => ({
  id,
  label,
  run: (c) => c.host.setPaneView(c.paneId, { viewMode: VIEW_MODES[id] }),
});

const copyAs = (id: string, label: string, menuLabel: string, format: "names" | "markdown" | "tsv"): ActionDef => ({
  id,
  label,
  menuLabel,
  icon: IconClipboardText,
  enabled: some,
  run: (c) => c.host.transfers.copyDetails(c.files, format),
});

export const ACTION_CATALOGUE: readonly ActionDef[] = [
  { id: "newTab", label: "New tab", run: (c) => void c.host.nav.openNewTab(c.paneId, c.tab.current_path) },
  { id: "newWindow", label: "New window", run: (c) => c.host.openWindow(c.tab.current_path) },
  { id: "closeTab", label: "Close tab", run: (c) => c.host.closeTab(c.paneId, c.tab.id) },
  { id: "reopenTab", label: "Reopen closed tab", run: (c) => c.host.reopenTab(c.paneId) },
  { id: "moveTabToOtherPane", label: "Move tab to other pane", run: (c) => c.host.moveTabToOtherPane(c.paneId, c.tab.id) },
  { id: "location", label: "Edit location", run: (c) => c.host.editLocation(c.tab.id) },
  { id: "search", label: "Search by name", run: (c) => c.host.openSearch(c.paneId, c.tab, "names") },
  { id: "searchContents", label: "Search inside files", run: (c) => c.host.openSearch(c.paneId, c.tab, "contents") },
  { id: "commandPalette", label: "Command palette", run: (c) => c.host.openPalette() },
  { id: "library", label: "Saved searches and collections", run: (c) => c.host.openLibrary(c.paneId, c.tab) },
  // Workspaces.
  { id: "workspaces", label: "Switch workspace", menuLabel: "Switch Workspace…", run: (c) => c.host.workspace("workspaces") },
  { id: "newWorkspace", label: "New workspace", menuLabel: "New Workspace…", run: (c) => c.host.workspace("newWorkspace") },
  {
    id: "manageWorkspaces",
    label: "Manage workspaces",
    menuLabel: "Manage Workspaces…",
    run: (c) => c.host.workspace("manageWorkspaces"),
  },
  {
    id: "resetWorkspace",
    label: "Reset workspace to its saved layout",
    menuLabel: "Reopen Saved Layout",
    run: (c) => c.host.workspace("resetWorkspace"),
  },
  {
    id: "batchRename",
    label: "Batch rename selected files",
    menuLabel: "Batch Rename…",
    icon: IconForms,
    visible: (c) => !c.inTrash && c.files.length > 1,
    enabled: (c) => selectableWritable(c) && c.tab.capabilities.rename !== false,
    run: (c) => c.host.batchRename(c),
  },
  {
    id: "compare",
    label: "Compare and sync folders",
    menuLabel: "Compare and Sync Folders\u2026",
    run: (c) => c.host.compare(c.tab.current_path, c.split ? (c.destination?.current_path ?? "") : ""),
  },
  {
    id: "duplicates",
    label: "Find duplicate files",
    menuLabel: "Find Duplicate Files\u2026",
    run: (c) => c.host.findDuplicates(c.paneId, c.tab),
  },
  {
    id: "cleanFolder",
    label: "Clean folder: find what takes space",
    menuLabel: "Clean Folder\u2026",
    run: (c) => c.host.cleanFolder(c.tab.current_path),
  },
  {
    id: "previewPanel",
    label: "Toggle preview panel",
    // With the preview placed in the bottom panel it toggles the tab's bottom panel on its preview, and
    // the right-side panel never shows.
    run: (c) =>
      c.host.previewInPanel()
        ? c.host.terminals.togglePreview(c.tab)
        : c.host.setPrefs((p) => ({ previewPanel: !p.previewPanel })),
  },
  { id: "previewPlacement", label: "Move preview between sidebar and bottom panel", run: (c) => c.host.movePreview() },

  {
    id: "archive",
    label: "Compress selected files",
    menuLabel: "Compress\u2026",
    icon: IconFileZip,
    visible: notInTrash,
    enabled: selectableWritable,
    run: (c) => c.host.compress(c),
  },
  {
    id: "tags",
    label: "Tag selected local files",
    menuLabel: "Tags…",
    icon: IconTag,
    visible: (c) => !c.inTrash && isLocal(c.tab.current_path),
    enabled: (c) => selectableWritable(c) && isLocal(c.tab.current_path) && c.files.every((f) => isLocal(f.path)),
    run: (c) => c.host.tags(c),
  },
  { id: "jump", label: "Jump to folder", run: (c) => c.host.openJump(c.tab.current_path) },

  {
    id: "copy",
    label: "Copy selected files",
    menuLabel: "Copy",
    icon: IconCopy,
    visible: notInTrash,
    enabled: (c) => copyEnabled(transferContext(c)),
    run: (c) => c.host.transfers.mark(c.paneId, "copy", c.files),
    // Nothing to copy: the key reaches the focused element.
    onUnavailable: () => false,
  },
  {
    id: "copyPaths",
    label: "Copy selected paths",
    menuLabel: (c) => (c.files.length === 0 ? "Copy Folder Path" : "Copy Path"),
    icon: IconClipboardText,
    run: (c) => (c.files.length === 0 ? c.host.transfers.copyFolderPath(c.tab) : c.host.transfers.copyDetails(c.files, "paths")),
  },
  copyAs("copyNames", "Copy filenames", "Copy Filenames", "names"),
  copyAs("copyMarkdown", "Copy Markdown links", "Copy Markdown Links", "markdown"),
  copyAs("copyFileDetails", "Copy file details for a spreadsheet", "Copy File Details", "tsv"),
  {
    id: "duplicate",
    label: "Duplicate selected files",
    menuLabel: "Duplicate",
    icon: IconCopy,
    visible: notInTrash,
    enabled: (c) => duplicateEnabled(transferContext(c)),
    run: (c) => c.host.transfers.duplicate(c.paneId, c.files),
  },
  {
    id: "makeLink",
    label: "Make links to selected files",
    menuLabel: "Make Link",
    icon: IconLink,
    visible: notInTrash,
    enabled: selectableWritable,
    run: (c) => c.host.makeLinks(c.paneId, c.tab, keys(c.files)),
  },
  {
    id: "copyToOtherPane",
    label: "Copy selection to other pane",
    menuLabel: "Copy to Other Pane",
    icon: IconArrowsRightLeft,
    visible: (c) => c.split && !c.inTrash,
    enabled: (c) => otherPaneEnabled(transferContext(c), false),
    run: (c) => c.host.transfers.toOtherPane(c.paneId, "copy", c.files),
  },
  {
    id: "moveToOtherPane",
    label: "Move selection to other pane",
    menuLabel: "Move to Other Pane",
    iconFor: (c) => (c.paneId === "left" ? IconFileArrowRight : IconFileArrowLeft),
    visible: (c) => c.split && !c.inTrash,
    enabled: (c) => otherPaneEnabled(transferContext(c), true),
    run: (c) => c.host.transfers.toOtherPane(c.paneId, "cut", c.files),
  },
  {
    id: "cut",
    label: "Cut selected files",
    menuLabel: "Cut",
    icon: IconCut,
    visible: notInTrash,
    enabled: (c) => cutEnabled(transferContext(c)),
    run: (c) => c.host.transfers.mark(c.paneId, "cut", c.files),
    onUnavailable: (c) => (c.files.length === 0 ? false : undefined),
  },
  {
    id: "paste",
    label: "Paste files",
    menuLabel: (c) => (c.target ? "Paste Into Folder" : "Paste"),
    icon: IconClipboard,
    visible: (c) => pasteVisible(transferContext(c)),
    enabled: (c) => pasteEnabled(transferContext(c)),
    run: (c) => c.host.transfers.paste(c.paneId, c.target?.is_dir ? c.target : null),
  },
  {
    id: "selectAll",
    label: "Select all",
    menuLabel: "Select All",
    icon: IconSelectAll,
    run: (c) => c.host.select(c.paneId, (shown, sel) => selectAll(sel, shown)),
  },
  {
    id: "invertSelection",
    label: "Invert selection",
    menuLabel: "Invert Selection",
    icon: IconSquareToggle,
    run: (c) => c.host.select(c.paneId, (shown, sel) => invert(sel, shown)),
  },
  {
    id: "selectPattern",
    label: "Select by pattern",
    menuLabel: "Select Items Matching\u2026",
    icon: IconListSearch,
    run: (c) => c.host.selectPattern(c.paneId),
  },
  {
    id: "selectSameType",
    label: "Select same extension or file type",
    menuLabel: (c) => sameTypeLabel(sameTypeOrigin(c)),
    icon: IconSelectAll,
    visible: (c) => c.files.length === 1,
    enabled: (c) => c.cursor !== null || c.files.length > 0,
    run: (c) => {
      const origin = sameTypeOrigin(c);
      if (origin) c.host.selectSameType(c.paneId, origin);
    },
  },
  {
    id: "quickFilters",
    label: "Toggle quick filters",
    run: (c) => c.host.toggleQuickFilters(c.tab),
  },
  { id: "connectSsh", label: "Connect to server (SSH)", run: (c) => c.host.openConnect(c.paneId) },
  { id: "undo", label: "Undo last operation", enabled: (c) => c.host.undoLabel() !== null, run: (c) => c.host.undo() },
  { id: "showHidden", label: "Toggle hidden files", run: (c) => c.host.setPrefs((p) => ({ showHidden: !p.showHidden })) },
  {
    id: "bookmark",
    label: (c) => (c.host.bookmarks.isBookmarked(c.tab.current_path) ? "Remove from Bookmarks" : "Add to Bookmarks"),
    unboundLabel: "Add to Bookmarks",
    run: (c) => {
      if (c.host.bookmarks.canBookmark(c.tab.current_path))
        c.host.bookmarks.toggle({ path: c.tab.current_path, name: c.tab.title });
    },
  },
  {
    id: "newFolder",
    label: "New folder",
    menuLabel: "New Folder",
    icon: IconFolderPlus,
    visible: notInTrash,
    enabled: (c) => !c.inTrash && writable(c),
    run: (c) => c.host.renames.newFolder(c.paneId),
  },
  {
    id: "newDocument",
    label: "New document",
    menuLabel: "New Document",
    icon: IconFilePlus,
    visible: notInTrash,
    enabled: (c) => !c.inTrash && writable(c),
    run: (c) => c.host.renames.newDocument(c.paneId),
  },
  { id: "reload", label: "Reload folder", run: (c) => c.host.reload() },
  viewAction("viewGrid", "Icon view"),
  viewAction("viewList", "List view"),
  viewAction("viewCompact", "Compact view"),
  viewAction("viewColumns", "Columns view"),
  { id: "zoomIn", label: "Zoom in", run: (c) => c.host.zoom(c.paneId, 1) },
  { id: "zoomOut", label: "Zoom out", run: (c) => c.host.zoom(c.paneId, -1) },
  { id: "zoomReset", label: "Reset zoom", run: (c) => c.host.zoom(c.paneId, 0) },
  { id: "uiScaleUp", label: "Enlarge interface", run: (c) => c.host.uiScale(1) },
  { id: "uiScaleDown", label: "Shrink interface", run: (c) => c.host.uiScale(-1) },
  { id: "uiScaleReset", label: "Reset interface scale", run: (c) => c.host.uiScale(0) },
  { id: "quit", label: "Quit", run: (c) => c.host.quit() },
  { id: "preferences", label: "Preferences", run: (c) => c.host.openSettings("general") },
  { id: "checkUpdates", label: "Check for updates", run: (c) => c.host.openUpdates() },
  { id: "shortcuts", label: "Keyboard shortcuts", run: (c) => c.host.openSettings("keyboard") },
  { id: "nextTab", label: "Next tab", run: (c) => c.host.cycleTab(c.paneId, 1) },
  { id: "previousTab", label: "Previous tab", run: (c) => c.host.cycleTab(c.paneId, -1) },
  {
    id: "back",
    label: "Go back",
    run: (c) => {
      if (c.tab.back.length > 0) void c.host.nav.goHistory(c.paneId, c.tab, false);
    },
  },
  {
    id: "forward",
    label: "Go forward",
    run: (c) => {
      if (c.tab.forward.length > 0) void c.host.nav.goHistory(c.paneId, c.tab, true);
    },
  },
  { id: "parent", label: "Parent folder", run: (c) => void c.host.nav.goUp(c.paneId, c.tab) },
  {
    id: "home",
    label: "Home folder",
    run: (c) => {
      const home = c.host.homePath();
      if (home && home !== c.tab.current_path) void c.host.nav.navigate(c.paneId, c.tab.id, home);
    },
  },
  { id: "properties", label: "Properties", icon: IconInfoCircle, run: (c) => c.host.properties(c) },
  {
    id: "rename",
    label: "Rename",
    menuLabel: "Rename…",
    icon: IconPencil,
    visible: (c) => !c.inTrash && c.files.length === 1,
    enabled: (c) => selectableWritable(c) && c.tab.capabilities.rename !== false,
    run: (c) => c.host.renames.rename(c.paneId),
  },
  { id: "split", label: "Toggle split view", run: (c) => c.host.setPrefs((p) => ({ split: !p.split })) },
  ...TERMINAL_ACTIONS,
  {
    id: "switchPane",
    label: "Switch pane",
    run: (c) => {
      if (c.split) c.host.activatePane(c.paneId === "left" ? "right" : "left");
    },
  },
  { id: "focusNext", label: "Focus next area", run: (c) => c.host.cycleFocus(c.paneId, 1) },
  { id: "focusPrevious", label: "Focus previous area", run: (c) => c.host.cycleFocus(c.paneId, -1) },
  { id: "sidebar", label: "Toggle sidebar", run: (c) => c.host.setPrefs((p) => ({ sidebar: !p.sidebar })) },
  { id: "menu", label: "Open main menu", run: (c) => c.host.toggleMainMenu() },
  {
    id: "trash",
    label: (c) => `Move selected files to ${c.trashName}`,
    unboundLabel: "Move selected files to Trash",
    menuLabel: (c) => `Move to ${c.trashName}`,
    icon: IconTrash,
    danger: true,
    visible: notInTrash,
    enabled: (c) => trashActionRuns({ tab: c.tab, selected: keys(c.files), inTrash: c.inTrash }) === "trash",
    run: (c) => c.host.fileOps.trashAction(c.paneId),
    // Where nothing can be trashed (the trash itself, a location without one) the key deletes for good.
    onUnavailable: (c) => {
      if (trashActionRuns({ tab: c.tab, selected: keys(c.files), inTrash: c.inTrash }) === "deleteForever")
        c.host.fileOps.deleteForeverAction(c.paneId);
    },
  },
  {
    id: "deleteForever",
    label: "Delete selected files permanently",
    menuLabel: "Delete Permanently",
    icon: IconTrashX,
    danger: true,
    enabled: (c) => deleteForeverEnabled({ tab: c.tab, selected: keys(c.files), inTrash: c.inTrash }),
    run: (c) => c.host.fileOps.deleteForeverAction(c.paneId),
  },
  ...Array.from({ length: 9 }, (_, i): ActionDef => ({
    id: `workspace${i + 1}`,
    label: `Workspace ${i + 1}`,
    palette: false,
    run: (c) => c.host.workspace(`workspace${i + 1}`),
  })),
  // Bound but not listed in the palette.
  {
    // The chosen archives extracted to a folder the user names (the command bar and the menus offer it).
    id: "extractTo",
    label: "Extract archives to a folder",
    menuLabel: "Extract To\u2026",
    icon: IconFolderOpen,
    palette: false,
    visible: (c) => notInTrash(c) && extractable(c.files),
    enabled: (c) => extractable(c.files),
    run: extractTo,
  },
  // Smaller copies of the chosen PDF files or pictures, through their dialogs (the command bar and the
  // menus offer them).
  ...(
    [
      ["reducePdf", "Reduce PDF size", "pdf.reduce-size"],
      ["reduceImages", "Reduce image size", "image.reduce-size"],
    ] as const
  ).map(([id, label, registered]): ActionDef => ({
    id,
    label,
    menuLabel: typeAction(registered).label,
    icon: typeAction(registered).icon,
    palette: false,
    visible: (c) => notInTrash(c) && applicableTypeActions(c.files).includes(typeAction(registered)),
    enabled: (c) => typeActionRuns(typeAction(registered), c),
    run: (c) => typeAction(registered).run(c),
  })),
  {
    id: "preview",
    label: "Quick preview",
    menuLabel: "Quick Preview",
    icon: IconEye,
    visible: (c) => c.files.length === 0 || c.target === null || !c.target.is_dir,
    enabled: (c) => c.cursor !== null,
    run: (c) => c.host.quickView(c),
  },
  {
    id: "restore",
    label: "Restore",
    icon: IconRestore,
    palette: false,
    visible: (c) => c.inTrash,
    enabled: (c) => c.inTrash && c.files.length > 0,
    run: (c) => c.host.restore(c),
  },
  // The first type action (extracting archives …) that applies to the chosen entries.
  {
    id: "typeAction",
    label: (c) => applicableTypeActions(c.files)[0]?.label ?? "",
    iconFor: (c) => applicableTypeActions(c.files)[0]?.icon ?? IconEye,
    palette: false,
    visible: (c) => !c.inTrash && applicableTypeActions(c.files).length > 0,
    enabled: (c) => {
      const first = applicableTypeActions(c.files)[0];
      return first !== undefined && !c.inTrash && typeActionRuns(first, c);
    },
    run: (c) => applicableTypeActions(c.files)[0]?.run(c),
  },
  { id: "openCursor", label: "Open", palette: false, run: (c) => c.host.openCursor(c) },
  { id: "dismiss", label: "Dismiss", palette: false, run: (c) => c.host.dismiss(c.paneId, c.tab) },
  ...Array.from({ length: 9 }, (_, i): ActionDef => ({
    id: `tab${i + 1}`,
    label: `Tab ${i + 1}`,
    palette: false,
    run: (c) => c.host.selectTab(c.paneId, i),
  })),
];
