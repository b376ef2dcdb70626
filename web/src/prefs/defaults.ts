// Preference keys with their defaults, the class of each key (where a change is stored while a
// workspace is active), and the view values derived from them.

export type Side = "left" | "right";
export type ViewMode = "grid" | "list" | "compact" | "columns";
export type SortKey = "name" | "size" | "type" | "modified";
export type DetailColumn = "size" | "type" | "modified" | "permissions";

export interface PaneView {
  viewMode: ViewMode;
  zoom: number;
}

export interface PaneSort {
  sortKey: SortKey;
  sortDesc: boolean;
  foldersFirst: boolean;
}

// A folder the user pinned to the bookmarks, as settings.json stores it.
interface BookmarkFolder {
  path: string;
  name: string;
}

export interface SidebarPlaces {
  order: string[];
  hidden: string[];
  folders: BookmarkFolder[];
  names: Record<string, string>;
  styles?: Record<string, { icon?: string; color?: string }>;
}

export interface Prefs {
  uiScale: number;
  viewMode: ViewMode;
  zoom: number;
  paneViews: Partial<Record<Side, PaneView>>;
  showHidden: boolean;
  sortKey: SortKey;
  sortDesc: boolean;
  foldersFirst: boolean;
  sidebar: boolean;
  sidebarWidth: number;
  millerWidth: number;
  sidebarPlacesHeight: number;
  servers: { saved: unknown[]; recent: unknown[] };
  serverTabLabel: "tile" | "name";
  serverReopen: "last" | "start";
  workspaceSwitcher: "icon" | "name";
  sidebarPlaces: SidebarPlaces;
  split: boolean;
  duplicatePaneToolbar: boolean;
  tabDisplay: "scrollable" | "compact";
  searchSubfolders: boolean;
  searchHostTools: boolean;
  searchLayout: "tree" | "grouped" | "flat";
  splitRatio: number;
  statusBar: boolean;
  commandBar: "top" | "bottom" | "hidden";
  terminalHeight: number;
  terminalListWidth: number;
  terminalPlacement: "pane" | "full";
  terminalFollowFolder: boolean;
  terminalGpu: boolean;
  theme: "auto" | "light" | "dark";
  palette: string;
  keyMode: "standard" | "vim";
  singleClick: boolean;
  thumbnails: boolean;
  confirmTrash: boolean;
  openFolders: "tab" | "window";
  checkUpdates: boolean;
  skippedUpdate: string;
  installId: string;
  columns: DetailColumn[];
  columnWidths: Partial<Record<Side, Record<string, number>>>;
  paneSorts: Partial<Record<Side, PaneSort>>;
  collapsed: string[];
  previewPanel: boolean;
  previewPlace: "sidebar" | "panel";
  previewWidth: number;
}

export type PrefKey = keyof Prefs;
export type PrefsPatch = Partial<Prefs>;

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  uiScale: 100,
  viewMode: "grid",
  zoom: 2,
  paneViews: {},
  showHidden: false,
  sortKey: "name",
  sortDesc: false,
  foldersFirst: true,
  sidebar: true,
  sidebarWidth: 232,
  millerWidth: 240,
  sidebarPlacesHeight: 360,
  servers: { saved: [], recent: [] },
  serverTabLabel: "tile",
  serverReopen: "last",
  workspaceSwitcher: "icon",
  sidebarPlaces: { order: [], hidden: [], folders: [], names: {} },
  split: false,
  duplicatePaneToolbar: false,
  tabDisplay: "scrollable",
  searchSubfolders: true,
  searchHostTools: true,
  searchLayout: "grouped",
  splitRatio: 0.5,
  statusBar: true,
  commandBar: "top",
  terminalHeight: 260,
  terminalListWidth: 180,
  terminalPlacement: "pane",
  terminalFollowFolder: false,
  terminalGpu: true,
  theme: "auto",
  palette: "tovrel",
  keyMode: "standard",
  singleClick: false,
  thumbnails: true,
  confirmTrash: false,
  openFolders: "tab",
  checkUpdates: true,
  skippedUpdate: "",
  installId: "",
  columns: ["size", "type", "modified"],
  columnWidths: {},
  paneSorts: {},
  collapsed: [],
  previewPanel: false,
  previewPlace: "sidebar",
  previewWidth: 320,
} satisfies Prefs);

// A fresh copy of the defaults, safe to change.
export function defaultPrefs(): Prefs {
  return structuredClone(DEFAULT_PREFS) as Prefs;
}

type SettingClass = "global" | "theme" | "layout" | "overridable";

export const GLOBAL_KEYS: readonly PrefKey[] = [
  "uiScale",
  "servers",
  "serverTabLabel",
  "serverReopen",
  "workspaceSwitcher",
  "sidebarPlaces",
  "terminalGpu",
  "openFolders",
  "checkUpdates",
  "skippedUpdate",
  "installId",
];

export const THEME_KEYS: readonly PrefKey[] = ["theme", "palette"];

export const LAYOUT_KEYS: readonly PrefKey[] = [
  "paneViews",
  "sidebar",
  "sidebarWidth",
  "millerWidth",
  "sidebarPlacesHeight",
  "split",
  "splitRatio",
  "terminalHeight",
  "terminalListWidth",
  "columnWidths",
  "paneSorts",
  "collapsed",
  "previewPanel",
  "previewWidth",
];

export function settingClass(key: string): SettingClass {
  if ((GLOBAL_KEYS as readonly string[]).includes(key)) return "global";
  if ((THEME_KEYS as readonly string[]).includes(key)) return "theme";
  if ((LAYOUT_KEYS as readonly string[]).includes(key)) return "layout";
  return "overridable";
}

export const WORKSPACE_ICONS = [
  "user",
  "users",
  "home",
  "briefcase",
  "code",
  "terminal",
  "server",
  "photo",
  "camera",
  "movie",
  "music",
  "book",
  "school",
  "palette",
  "flask",
  "chart",
  "archive",
  "download",
  "rocket",
  "star",
  "heart",
  "bolt",
  "leaf",
  "plane",
] as const;

export const WORKSPACE_COLORS = [
  "blue",
  "indigo",
  "violet",
  "grape",
  "pink",
  "red",
  "orange",
  "yellow",
  "lime",
  "green",
  "teal",
  "cyan",
  "gray",
] as const;

// Item sizes in pixels by view and zoom step 0 to 5.
const ITEM_SIZES: Readonly<Record<ViewMode, readonly number[]>> = {
  grid: [40, 56, 72, 96, 128, 176],
  list: [26, 30, 34, 42, 52, 64],
  compact: [24, 28, 32, 38, 46, 56],
  columns: [20, 22, 24, 28, 34, 42],
};

export const MAX_ZOOM = 5;

export function itemSize(view: ViewMode, zoom: number): number {
  const sizes = ITEM_SIZES[view] ?? ITEM_SIZES.grid;
  const step = Math.min(MAX_ZOOM, Math.max(0, Math.round(Number.isFinite(zoom) ? zoom : 0)));
  return sizes[step];
}

export function paneView(prefs: Prefs, side: Side): PaneView {
  return prefs.paneViews?.[side] ?? { viewMode: prefs.viewMode, zoom: prefs.zoom };
}

export function paneSort(prefs: Prefs, side: Side): PaneSort {
  return prefs.paneSorts?.[side] ?? { sortKey: prefs.sortKey, sortDesc: prefs.sortDesc, foldersFirst: prefs.foldersFirst };
}

// The in-memory preferences: the defaults overlaid by the loaded settings (without the schema version).
export function overlaySettings(settings: Record<string, unknown> | null | undefined): Prefs {
  const prefs = defaultPrefs() as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(settings ?? {})) {
    if (key === "schemaVersion" || value === undefined) continue;
    prefs[key] = value;
  }
  return prefs as unknown as Prefs;
}
