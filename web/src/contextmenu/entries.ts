// The entries of a file view's menus: the menu of entries (right-click on an entry), the background menu
// of the view (right-click on empty space), and its View and Sort submenus. Builders only list what the
// window can do: every entry runs a handler the window gives.
import {
  IconAdjustmentsHorizontal,
  IconAppWindow,
  IconClipboardText,
  IconArrowsSort,
  IconBookmark,
  IconBookmarkOff,
  IconColumns,
  IconFilePlus,
  IconFolderDown,
  IconFolderOpen,
  IconFolderPlus,
  IconInfoCircle,
  IconLayoutColumns,
  IconRefresh,
  IconRestore,
  IconTagOff,
  IconTerminal,
  IconTool,
  IconTrashX,
  type Icon,
} from "@tabler/icons-react";
import { createElement, type ReactNode } from "react";

import { actionEntry, type BoundActions } from "../actions/bind";
import { extractable } from "../archives/model";
import type { ShownEntry } from "../files/visible";
import { archiveUri } from "../ipc/paths";
import { commandBarSubmenu, type CommandBarPlacement } from "../frame/mainMenu";
import { normaliseEntries, type Absent, type MenuEntry, type MenuItem, type MenuSubmenu } from "../menus/model";
import type { DetailColumn, PaneSort, SortKey, ViewMode } from "../prefs/defaults";
import type { TabState } from "../state/types";
import { isLocal } from "../ipc/location";

// The shortcut text of an action ("" when it has none).
export type ShortcutOf = (action: string) => string;

export const entryKey = (e: ShownEntry): string => e.reference ?? e.name;

const icon = (component: Icon): ReactNode => createElement(component, { size: 16, stroke: 1.75 });

const shortcutOf = (text: string): string | undefined => text || undefined;

// What a menu opened on an entry acts on: the selection when it holds the entry, else the entry alone.
// Selected keys that are not shown are left out.
export function menuTargets(selected: readonly string[], shown: readonly ShownEntry[], key: string): ShownEntry[] {
  const byKey = new Map<string, ShownEntry>();
  for (const e of shown) if (!byKey.has(entryKey(e))) byKey.set(entryKey(e), e);
  if (!byKey.has(key)) return [];
  if (!selected.includes(key)) return [byKey.get(key)!];
  return selected.map((k) => byKey.get(k)).filter((e): e is ShownEntry => e !== undefined);
}

// The point a menu opened from the keyboard appears at, as if the element were right-clicked there.
export function keyboardMenuPoint(rect: { left: number; top: number; width: number; height: number }): { x: number; y: number } {
  return { x: rect.left + Math.min(32, rect.width / 2), y: rect.top + Math.min(24, rect.height / 2) };
}

// ---- the menu of entries --------------------------------------------------------------------------

interface FolderPlace {
  // Whether the location is one of the sidebar's bookmarks.
  isBookmarked(path: string): boolean;
}

export interface ItemMenuContext {
  tab: TabState;
  targets: readonly ShownEntry[];
  // The tab shows the trash folder (or a folder in it).
  inTrash: boolean;
  // The trash can be restored from (the sidebar data says so).
  canRestore: boolean;
  trashName: string;
  bookmarks: FolderPlace;
  shortcut: ShortcutOf;
  // The window's actions bound to the targets (the menu's entry as their target).
  actions: BoundActions;
  // A target carries tags (on this computer).
  hasTags?: boolean;
}

const DETAILS: readonly [string, string][] = [
  ["copyNames", "File Names"],
  ["copyPaths", "Full Paths"],
  ["copyMarkdown", "Markdown Links"],
  ["copyFileDetails", "File Details (TSV)"],
];

// The "Copy Details" submenu of the item menu: the copying actions under their format's name.
function copyDetailsSubmenu(count: number, actions: BoundActions): MenuSubmenu {
  return {
    type: "submenu",
    label: "Copy Details",
    icon: icon(IconClipboardText),
    items: DETAILS.map(([id, label]): MenuItem => ({ label, disabled: count === 0, onClick: () => void actions.get(id)?.run() })),
  };
}

export interface ItemMenuHandlers {
  // Opens entries: what the window can show ("default": one folder in the tab, several in new tabs;
  // "tab": new tabs), the other files with their default applications, together.
  open(entries: readonly ShownEntry[], how: "default" | "tab"): void;
  openInOtherPane(folder: ShownEntry): void;
  // The "Open With" submenu for the targets.
  openWith(targets: readonly ShownEntry[]): MenuEntry;
  restore(targets: readonly ShownEntry[]): void;
  // One folder: adds or removes its bookmark; several: adds them all.
  bookmark(folders: readonly ShownEntry[]): void;
  // Removes every tag of the targets (absent: no "Clear Tags").
  clearTags?(targets: readonly ShownEntry[]): void;
  // Extracts the targets next to themselves: each item on its own ("here") or each archive as a folder.
  extract?(mode: "here" | "folder"): void;
  // The "Run in Terminal" entry of one target, when it runs (absent: no such entry).
  runInTerminal?(target: ShownEntry): MenuEntry | null;
  // One folder: opens it in a new window; in a new tab of the pane with its terminal panel; the Clean
  // Folder dialog on it (absent: no such entry).
  openInNewWindow?(folder: ShownEntry): void;
  openTerminalHere?(folder: ShownEntry): void;
  cleanFolder?(folder: ShownEntry): void;
}

export function itemMenu(c: ItemMenuContext, run: ItemMenuHandlers): MenuEntry[] {
  const targets = c.targets;
  if (targets.length === 0) return [];
  const folders = targets.every((t) => t.is_dir);
  const oneFolder = folders && targets.length === 1;
  const bookmarked = oneFolder && c.bookmarks.isBookmarked(targets[0].path);
  const a = (id: string) => actionEntry(c.actions.get(id), c.shortcut(id));
  return normaliseEntries([
    {
      label: "Open",
      icon: icon(IconFolderOpen),
      shortcut: shortcutOf(c.shortcut("open")),
      // Folders and zip archives of this computer open in the window, whatever the tab allows.
      disabled: c.tab.capabilities.open_external === false && !targets.every((t) => t.is_dir || archiveUri(t) !== null),
      onClick: () => run.open(targets, "default"),
    },
    folders && {
      label: targets.length > 1 ? "Open in New Tabs" : "Open in New Tab",
      shortcut: shortcutOf(c.shortcut("openInTab")),
      onClick: () => run.open(targets, "tab"),
    },
    oneFolder &&
      !!run.openInNewWindow && {
        label: "Open in New Window",
        icon: icon(IconAppWindow),
        onClick: () => run.openInNewWindow?.(targets[0]),
      },
    oneFolder && {
      label: "Open in Other Pane",
      icon: icon(IconLayoutColumns),
      onClick: () => run.openInOtherPane(targets[0]),
    },
    run.openWith(targets),
    a("terminal"),
    oneFolder &&
      !!run.openTerminalHere && {
        label: "Open in Terminal Here",
        icon: icon(IconTerminal),
        disabled: c.tab.capabilities.shell !== true,
        onClick: () => run.openTerminalHere?.(targets[0]),
      },
    targets.length === 1 && run.runInTerminal?.(targets[0]),
    a("preview"),
    { type: "separator" },
    a("archive"),
    !!run.extract &&
      !c.inTrash &&
      extractable(targets) && {
        label: "Extract Here",
        icon: icon(IconFolderDown),
        disabled: !c.tab.capabilities.write || !!c.tab.unavailable,
        onClick: () => run.extract?.("here"),
      },
    !!run.extract &&
      !c.inTrash &&
      extractable(targets) && {
        label: "Extract to Folder",
        icon: icon(IconFolderPlus),
        disabled: !c.tab.capabilities.write || !!c.tab.unavailable,
        onClick: () => run.extract?.("folder"),
      },
    !!run.extract && !c.inTrash && extractable(targets) && a("extractTo"),
    a("reducePdf"),
    a("reduceImages"),
    oneFolder &&
      !c.inTrash &&
      !!run.cleanFolder && { label: "Clean Folder\u2026", icon: icon(IconTool), onClick: () => run.cleanFolder?.(targets[0]) },
    { type: "separator" },
    c.inTrash && c.canRestore && { label: "Restore", icon: icon(IconRestore), onClick: () => run.restore(targets) },
    a("cut"),
    a("copy"),
    a("duplicate"),
    a("copyToOtherPane"),
    a("moveToOtherPane"),
    a("paste"),
    { type: "separator" },
    a("makeLink"),
    a("rename"),
    a("tags"),
    !!run.clearTags &&
      c.hasTags === true &&
      isLocal(c.tab.current_path) && {
        label: "Clear Tags",
        icon: icon(IconTagOff),
        disabled: !c.tab.capabilities.write,
        onClick: () => run.clearTags?.(targets),
      },
    a("batchRename"),
    a("copyPaths"),
    copyDetailsSubmenu(targets.length, c.actions),
    a("selectSameType"),
    { type: "separator" },
    a("trash"),
    a("deleteForever"),
    { type: "separator" },
    folders &&
      !c.inTrash && {
        label: bookmarked ? "Remove from Bookmarks" : "Add to Bookmarks",
        icon: icon(bookmarked ? IconBookmarkOff : IconBookmark),
        onClick: () => run.bookmark(targets),
      },
    a("properties"),
  ]);
}

// ---- the menu of a search hit -----------------------------------------------------------------------

// The folder that holds a location ("sftp://h/a/b" → "sftp://h/a", "local:///a" → "local:///").
function containingFolder(location: string): string {
  const scheme = location.indexOf("://");
  const rootEnd = location.indexOf("/", scheme < 0 ? 0 : scheme + 3);
  const cut = location.lastIndexOf("/");
  if (rootEnd < 0 || cut <= rootEnd) return rootEnd < 0 ? location : location.slice(0, rootEnd + 1);
  return location.slice(0, cut);
}

// A hit's menu: "Open Folder" for a folder (the tab goes there), "Open Containing Folder" for a file
// (the tab goes to its folder with the hit selected), then the item menu of the hit.
export function searchHitMenu(
  hit: ShownEntry,
  items: readonly MenuEntry[],
  show: (folder: string, select: string | null) => void,
): MenuEntry[] {
  return normaliseEntries([
    hit.is_dir
      ? { label: "Open Folder", icon: icon(IconFolderOpen), onClick: () => show(hit.path, null) }
      : {
          label: "Open Containing Folder",
          icon: icon(IconFolderOpen),
          onClick: () => show(containingFolder(hit.path), hit.name),
        },
    { type: "separator" },
    ...items,
  ]);
}

// ---- the View and Sort submenus -------------------------------------------------------------------

const MODES: readonly { mode: ViewMode; label: string; action: string }[] = [
  { mode: "grid", label: "Icons", action: "viewGrid" },
  { mode: "list", label: "List", action: "viewList" },
  { mode: "compact", label: "Compact", action: "viewCompact" },
  { mode: "columns", label: "Columns", action: "viewColumns" },
];

const OPTIONAL_COLUMNS: readonly { column: DetailColumn; label: string }[] = [
  { column: "size", label: "Size" },
  { column: "type", label: "Type" },
  { column: "modified", label: "Modified" },
  { column: "permissions", label: "Permissions" },
];

// The optional columns after turning one on or off. Off removes it (the others keep their order); on
// gives the canonical order of the shown columns and the new one.
export function toggleColumn(columns: readonly DetailColumn[], column: DetailColumn): DetailColumn[] {
  if (columns.includes(column)) return columns.filter((c) => c !== column);
  return OPTIONAL_COLUMNS.map((o) => o.column).filter((c) => c === column || columns.includes(c));
}

type ViewToggle = "showHidden" | "thumbnails" | "statusBar" | "duplicatePaneToolbar";

export interface ViewMenuContext {
  split: boolean;
  mode: ViewMode;
  columns: readonly DetailColumn[];
  showHidden: boolean;
  thumbnails: boolean;
  statusBar: boolean;
  duplicatePaneToolbar: boolean;
  commandBar: CommandBarPlacement;
  sort: PaneSort;
  shortcut: ShortcutOf;
}

export interface ViewMenuHandlers {
  setMode(mode: ViewMode): void;
  setColumns(columns: DetailColumn[]): void;
  toggle(setting: ViewToggle): void;
  setCommandBar(placement: CommandBarPlacement): void;
  setSort(patch: Partial<PaneSort>): void;
}

// The View submenu ("submenu") or the command bar's view options ("options") of a pane.
export function viewEntries(c: ViewMenuContext, run: ViewMenuHandlers, shape: "submenu" | "options"): MenuEntry[] {
  const toggle = (label: string, setting: ViewToggle, action: string | null): MenuItem => ({
    label,
    checked: c[setting],
    shortcut: action ? shortcutOf(c.shortcut(action)) : undefined,
    onClick: () => run.toggle(setting),
  });
  const ending: (MenuEntry | Absent)[] =
    shape === "submenu"
      ? [commandBarSubmenu(c.commandBar, run.setCommandBar)]
      : [
          { type: "separator" },
          ...commandBarEntries(c.split ? "Command Bar (All Panes)" : "Command Bar", c.commandBar, run.setCommandBar),
        ];
  return normaliseEntries([
    c.split && { type: "label", label: "This Pane" },
    ...MODES.map((m): MenuItem => ({
      label: m.label,
      radio: true,
      checked: c.mode === m.mode,
      shortcut: shortcutOf(c.shortcut(m.action)),
      onClick: () => run.setMode(m.mode),
    })),
    { type: "separator" },
    c.split && { type: "label", label: "All Panes" },
    c.mode === "list" && {
      type: "submenu",
      label: "Columns",
      icon: icon(IconColumns),
      items: columnItems(c.columns, run.setColumns),
    },
    toggle("Show Hidden Files", "showHidden", "showHidden"),
    toggle("Show Thumbnails", "thumbnails", null),
    toggle("Status Bar", "statusBar", null),
    c.split && toggle("Top Bar in Each Pane", "duplicatePaneToolbar", null),
    ...ending,
  ]);
}

// A label and the three placements of the command bar (the view options' end, the bar's own menu).
export function commandBarEntries(
  label: string,
  placement: CommandBarPlacement,
  choose: (placement: CommandBarPlacement) => void,
): MenuEntry[] {
  return [{ type: "label", label }, ...(commandBarSubmenu(placement, choose).items as MenuEntry[])];
}

// One check entry per optional column of the list view.
function columnItems(columns: readonly DetailColumn[], setColumns: (columns: DetailColumn[]) => void): MenuItem[] {
  return OPTIONAL_COLUMNS.map((o): MenuItem => ({
    label: o.label,
    checked: columns.includes(o.column),
    onClick: () => setColumns(toggleColumn(columns, o.column)),
  }));
}

// The list header's menu: the optional columns, then forgetting the pane's column widths.
export function headerEntries(
  columns: readonly DetailColumn[],
  setColumns: (columns: DetailColumn[]) => void,
  resetWidths: () => void,
): MenuEntry[] {
  return [...columnItems(columns, setColumns), { type: "separator" }, { label: "Reset Column Widths", onClick: resetWidths }];
}

const SORTS: readonly { key: SortKey; label: string }[] = [
  { key: "name", label: "Name" },
  { key: "size", label: "Size" },
  { key: "type", label: "Type" },
  { key: "modified", label: "Modification Date" },
];

// The sort items of a pane: the key (radio), then the direction and folders first (check items).
export function sortEntries(sort: PaneSort, setSort: (patch: Partial<PaneSort>) => void): MenuEntry[] {
  return [
    ...SORTS.map((s): MenuItem => ({
      label: s.label,
      radio: true,
      checked: sort.sortKey === s.key,
      onClick: () => setSort({ sortKey: s.key }),
    })),
    { type: "separator" },
    { label: "Reversed Order", checked: sort.sortDesc, onClick: () => setSort({ sortDesc: !sort.sortDesc }) },
    { label: "Folders First", checked: sort.foldersFirst, onClick: () => setSort({ foldersFirst: !sort.foldersFirst }) },
  ];
}

// ---- the background menu --------------------------------------------------------------------------

export interface Template {
  name: string;
  // The template's location, as `templates` gives it.
  path: string;
}

// The template entries of the `templates` answer (a list of entry records); anything else is none.
export function readTemplates(value: unknown): Template[] {
  if (!Array.isArray(value)) return [];
  const out: Template[] = [];
  for (const v of value) {
    if (v === null || typeof v !== "object") continue;
    const { name, path } = v as Record<string, unknown>;
    if (typeof name === "string" && name !== "" && typeof path === "string" && path !== "") out.push({ name, path });
  }
  return out;
}

interface BackgroundMenuContext {
  tab: TabState;
  inTrash: boolean;
  canRestore: boolean;
  trashName: string;
  bookmarks: FolderPlace;
  templates: readonly Template[];
  view: ViewMenuContext;
  shortcut: ShortcutOf;
  // The window's actions bound to the folder itself (no files).
  actions: BoundActions;
  // The tab shows a search (no quick filters then), and whether its quick filters are shown.
  searching?: boolean;
  quickFilters?: boolean;
  // What the tab's bottom panel shows ("terminal", "info", "preview"), null while it is hidden.
  bottomPanel?: string | null;
}

export interface BackgroundMenuHandlers extends ViewMenuHandlers {
  // Creates a document from a template.
  newFromTemplate(template: Template): void;
  reload(): void;
  emptyTrash(): void;
  // Adds or removes the tab's folder as a bookmark.
  bookmark(): void;
}

interface NewMenuContext {
  // The window's actions bound to the folder itself (no files).
  actions: BoundActions;
  templates: readonly Template[];
  shortcut: ShortcutOf;
}

// The "New Document" submenu: an empty document, then one entry per template.
function newDocumentSubmenu(c: NewMenuContext, fromTemplate: (t: Template) => void): MenuSubmenu | null {
  const doc = c.actions.get("newDocument");
  if (!doc || !doc.visible) return null;
  return {
    type: "submenu",
    label: doc.menuLabel,
    icon: icon(IconFilePlus),
    disabled: !doc.enabled,
    items: normaliseEntries([
      { label: "Empty Document", shortcut: shortcutOf(c.shortcut("newDocument")), onClick: () => void doc.run() },
      { type: "separator" },
      ...c.templates.map((t): MenuItem => ({ label: t.name, onClick: () => fromTemplate(t) })),
    ]),
  };
}

// The command bar's New menu: a new folder and the "New Document" submenu.
export function newMenu(c: NewMenuContext, fromTemplate: (t: Template) => void): MenuEntry[] {
  return normaliseEntries([
    actionEntry(c.actions.get("newFolder"), c.shortcut("newFolder")),
    newDocumentSubmenu(c, fromTemplate),
  ]);
}

export function backgroundMenu(c: BackgroundMenuContext, run: BackgroundMenuHandlers): MenuEntry[] {
  const a = (id: string) => actionEntry(c.actions.get(id), c.shortcut(id));
  const newDocument = newDocumentSubmenu(c, run.newFromTemplate);
  const bookmarked = c.bookmarks.isBookmarked(c.tab.current_path);
  const quick = c.actions.get("quickFilters");
  const tools = normaliseEntries([a("compare"), a("duplicates"), a("cleanFolder")]);
  const panel = (id: string, view: string, what: string): MenuItem | null => {
    const action = c.actions.get(id);
    if (!action) return null;
    return {
      label: `${c.bottomPanel === view ? "Hide" : "Show"} ${what} Panel`,
      icon: icon(view === "terminal" ? IconTerminal : IconInfoCircle),
      shortcut: shortcutOf(c.shortcut(id)),
      disabled: !action.enabled,
      onClick: () => void action.run(),
    };
  };
  return normaliseEntries([
    a("newFolder"),
    newDocument,
    a("terminal"),
    panel("terminalPanel", "terminal", "Terminal"),
    panel("infoPanel", "info", "Info"),
    { type: "separator" },
    a("paste"),
    a("selectAll"),
    a("copyPaths"),
    !c.searching &&
      !!quick && {
        label: "Quick Filters",
        checked: c.quickFilters === true,
        shortcut: shortcutOf(c.shortcut("quickFilters")),
        onClick: () => void quick.run(),
      },
    a("selectPattern"),
    a("invertSelection"),
    { type: "separator" },
    { type: "submenu", label: "View", icon: icon(IconAdjustmentsHorizontal), items: viewEntries(c.view, run, "submenu") },
    { type: "submenu", label: "Sort", icon: icon(IconArrowsSort), items: sortEntries(c.view.sort, run.setSort) },
    { label: "Reload", icon: icon(IconRefresh), shortcut: shortcutOf(c.shortcut("reload")), onClick: () => run.reload() },
    { type: "separator" },
    tools.length > 0 && { type: "submenu", label: "Tools", icon: icon(IconTool), items: tools },
    { type: "separator" },
    c.inTrash &&
      c.canRestore && { label: `Empty ${c.trashName}`, icon: icon(IconTrashX), danger: true, onClick: () => run.emptyTrash() },
    !c.inTrash && {
      label: bookmarked ? "Remove from Bookmarks" : "Add to Bookmarks",
      icon: icon(bookmarked ? IconBookmarkOff : IconBookmark),
      shortcut: shortcutOf(c.shortcut("bookmark")),
      onClick: () => run.bookmark(),
    },
    a("properties"),
  ]);
}
