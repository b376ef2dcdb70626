// The settings catalogue: the pages of the Preferences dialog, and the settings grouped in sections, each
// with its texts, its control and the keys set along with it, in the order they are shown; and the
// search over both. The workspace manager shows the part a workspace can set for itself.
import { DEFAULT_PREFS, type PrefKey } from "./defaults";

interface SettingOption {
  value: unknown;
  label: string;
  // Cards only: the line under the label, and keys drawn on the card.
  description?: string;
  keys?: readonly string[];
}

export interface SettingsPage {
  id: string;
  label: string;
  description: string;
  keywords: string;
  // Its tab stands apart, at the end of the list.
  apart?: boolean;
}

export const SETTINGS_PAGES: readonly SettingsPage[] = [
  { id: "general", label: "General", description: "Opening items and keeping them safe.", keywords: "general" },
  {
    id: "files",
    label: "Files & Folders",
    description: "How folders look and sort when you open them.",
    keywords: "files folders view sort",
  },
  { id: "layout", label: "Layout", description: "The bars and panels around your files.", keywords: "layout window toolbar" },
  { id: "terminal", label: "Terminal", description: "The shells below your files.", keywords: "terminal shell" },
  {
    id: "appearance",
    label: "Appearance",
    description: "Themes, light and dark, and the interface's size.",
    keywords: "appearance theme themes palette color colour dark light style",
  },
  {
    id: "keyboard",
    label: "Keyboard",
    description: "Your keyboard style and every shortcut.",
    keywords: "keyboard shortcuts shortcut keys bindings hotkeys vim",
  },
  { id: "search", label: "Search", description: "Finding files by name and inside them.", keywords: "search find" },
  {
    id: "servers",
    label: "Servers",
    description: "How remote folders open and appear, in every workspace.",
    keywords: "servers remote ssh",
  },
  {
    id: "about",
    label: "About",
    description: "The version, updates and your settings.",
    keywords: "about version updates update settings folder file restore reset defaults",
    apart: true,
  },
];

type SettingControl =
  | { kind: "toggle" }
  // One of a few values: radio choices (the default), a select list or picture cards. Where room is
  // short (the workspace manager, search results) all three are drawn as a select list.
  | { kind: "choice"; options: readonly SettingOption[]; look?: "radio" | "select" | "cards" }
  | { kind: "slider"; min: number; max: number; step: number; label: (value: number) => string }
  // Any of the options, stored in the options' order.
  | { kind: "chips"; options: readonly SettingOption[] };

export interface Setting {
  key: PrefKey;
  label: string;
  description: string;
  keywords: string;
  // Shown where the default is restored.
  defaultText: string;
  control: SettingControl;
  alsoSet?: Partial<Record<PrefKey, unknown>>;
  // Its label names the control (a select list) rather than heading the row.
  formLabel?: boolean;
  // The control takes the row's full width, below the label.
  wide?: boolean;
}

export interface SettingSection {
  id: string;
  page: string;
  title: string;
  description: string;
  settings: readonly Setting[];
}

const TRASH_WORD = "trash";
const LIST_VIEW = "List";

const toggle = { kind: "toggle" } as const;
const choice = (...options: [unknown, string][]): SettingControl => ({
  kind: "choice",
  options: options.map(([value, label]) => ({ value, label })),
});
const select = (...options: [unknown, string][]): SettingControl => ({
  kind: "choice",
  look: "select",
  options: options.map(([value, label]) => ({ value, label })),
});
const cards = (...options: SettingOption[]): SettingControl => ({ kind: "choice", look: "cards", options });
const on = (key: PrefKey, label: string, description: string): Setting => ({
  key,
  label,
  description,
  keywords: "",
  defaultText: DEFAULT_PREFS[key] === true ? "On" : "Off",
  control: toggle,
});
const pick = (key: PrefKey, label: string, description: string, defaultText: string, control: SettingControl): Setting => ({
  key,
  label,
  description,
  keywords: "",
  defaultText,
  control,
});

const zoomLabel = (value: number) => `${value + 1} of 6`;

export const SETTINGS_CATALOGUE: readonly SettingSection[] = [
  {
    id: "behavior",
    page: "general",
    title: "Behavior",
    description: "Opening items and keeping them safe.",
    settings: [
      on(
        "singleClick",
        "Open items with a single click",
        "One click opens files and folders, as on the web. Ctrl+click selects.",
      ),
      on(
        "confirmTrash",
        `Ask before moving to the ${TRASH_WORD}`,
        `Otherwise items move to the ${TRASH_WORD} at once, where you can still restore them.`,
      ),
      pick(
        "openFolders",
        "Open folders from other apps in",
        "Where a folder opens when another app asks Tovrel to show it. A new window starts in single-pane view.",
        "A new tab",
        choice(["tab", "A new tab"], ["window", "A new window"]),
      ),
    ],
  },
  {
    id: "browsing",
    page: "files",
    title: "Views",
    description: "How folders look when you open them.",
    settings: [
      {
        ...pick(
          "viewMode",
          "Default view",
          "Also replaces the view you picked for each pane.",
          "Icons",
          cards(
            { value: "grid", label: "Icons", description: "Large previews" },
            { value: "list", label: "List", description: "Sizes and dates" },
            { value: "compact", label: "Compact", description: "Most at a glance" },
            { value: "columns", label: "Columns", description: "Parent folders beside" },
          ),
        ),
        alsoSet: { paneViews: {} },
        wide: true,
      },
      {
        ...pick("zoom", "Item size", "Icon size in Icons view, row height in the others.", zoomLabel(2), {
          kind: "slider",
          min: 0,
          max: 5,
          step: 1,
          label: zoomLabel,
        }),
        alsoSet: { paneViews: {} },
      },
      {
        ...pick("columns", "Columns", `Details beside each name in ${LIST_VIEW} view.`, "Size, Type, Modified", {
          kind: "chips",
          options: [
            { value: "size", label: "Size" },
            { value: "type", label: "Type" },
            { value: "modified", label: "Modified" },
            { value: "permissions", label: "Permissions" },
          ],
        }),
        wide: true,
      },
      on("thumbnails", "Show image and PDF thumbnails", "Turn off for faster browsing of large or remote folders."),
      on("showHidden", "Show hidden files", "Files whose names start with a dot."),
    ],
  },
  {
    id: "sorting",
    page: "files",
    title: "Sorting",
    description: "The order of items in new folders.",
    settings: [
      {
        ...pick(
          "sortKey",
          "Sort by",
          "",
          "Name",
          select(["name", "Name"], ["size", "Size"], ["type", "Type"], ["modified", "Modified"]),
        ),
        alsoSet: { paneSorts: {} },
        formLabel: true,
      },
      {
        ...pick(
          "sortDesc",
          "Order",
          "Descending puts the largest and newest first.",
          "Ascending",
          choice([false, "Ascending"], [true, "Descending"]),
        ),
        alsoSet: { paneSorts: {} },
      },
      { ...on("foldersFirst", "Folders before files", ""), alsoSet: { paneSorts: {} } },
    ],
  },
  {
    id: "window",
    page: "layout",
    title: "Window",
    description: "What surrounds your files.",
    settings: [
      pick(
        "workspaceSwitcher",
        "Workspace switcher",
        "The button that switches workspaces, in the title bar. Its icon alone, like the other buttons there, or with the workspace's name beside it.",
        "Icon",
        choice(["icon", "Icon"], ["name", "Icon and name"]),
      ),
      on("statusBar", "Status bar", "Item counts, selection size and free space below the files."),
      pick(
        "tabDisplay",
        "Tab display",
        "Compact tabs shrink to show more at once. Scrollable tabs keep names wider and add scroll arrows.",
        "Scrollable",
        choice(["compact", "Compact"], ["scrollable", "Scrollable"]),
      ),
      pick(
        "commandBar",
        "Command bar",
        "New, Paste, Copy and the other file commands in each pane. When hidden, they stay in the right-click menus and on the keyboard.",
        "Top",
        choice(["top", "Top"], ["bottom", "Bottom"], ["hidden", "Hidden"]),
      ),
      pick(
        "previewPlace",
        "Preview placement",
        "The sidebar previews the active pane's file at the window's right, tall enough for pages and photos. The bottom panel previews each pane's file in a tab beside its terminal and info.",
        "Right sidebar",
        choice(["sidebar", "Right sidebar"], ["panel", "Bottom panel"]),
      ),
      on("duplicatePaneToolbar", "Top bar in each pane", "Show navigation, location and search above both panes in split view."),
    ],
  },
  {
    id: "servers",
    page: "servers",
    title: "Servers",
    description: "How remote folders open and appear, in every workspace.",
    settings: [
      pick(
        "serverTabLabel",
        "Server name on tabs",
        "Every remote tab shows its server's tile. Adding the name tells apart servers with the same initial and color, in less space for the folder name.",
        "Tile only",
        choice(["tile", "Tile only"], ["name", "Tile and name"]),
      ),
      pick(
        "serverReopen",
        "Reopen a server at",
        "Where clicking a server goes. Its menu still offers both folders.",
        "Last folder",
        choice(["last", "Last folder"], ["start", "Starting folder"]),
      ),
    ],
  },
  {
    id: "keyboard",
    page: "keyboard",
    title: "Keyboard",
    description: "Move around without the mouse.",
    settings: [
      {
        ...pick(
          "keyMode",
          "Keyboard style",
          "",
          "Standard",
          cards(
            {
              value: "standard",
              label: "Standard",
              description: "Desktop shortcuts. Typing filters names in the current folder.",
              keys: ["Ctrl", "C"],
            },
            {
              value: "vim",
              label: "Vim",
              description: "j/k move, h/l leave and enter, y/x/p yank, cut and paste, d delete, r rename.",
              keys: ["j", "k"],
            },
          ),
        ),
        wide: true,
      },
    ],
  },
  {
    id: "search",
    page: "search",
    title: "Search",
    description: "Finding files by name and inside them.",
    settings: [
      on("searchSubfolders", "Search in subfolders", "Start new searches across every folder below this one."),
      pick(
        "searchLayout",
        "Show results",
        "Grouped lists results under their folder, or matches under their file.",
        "Grouped",
        choice(["tree", "Tree"], ["grouped", "Grouped"], ["flat", "Flat"]),
      ),
      on(
        "searchHostTools",
        "Search SSH hosts with their own tools",
        "Run find and grep on the server, over a second ssh connection, instead of listing every folder and downloading files over SFTP. Hosts without GNU tools always use SFTP.",
      ),
    ],
  },
  {
    id: "terminal",
    page: "terminal",
    title: "Terminal",
    description: "The shells below your files.",
    settings: [
      pick(
        "terminalPlacement",
        "Terminal placement",
        "Each file tab has its own terminals. Below each pane shows both panes' terminals in split view; below both panes shows the active tab's at full width.",
        "Below each pane",
        choice(["pane", "Below each pane"], ["full", "Below both panes"]),
      ),
      on(
        "terminalFollowFolder",
        "Pane follows the terminal",
        "When the shown terminal's shell changes folder (cd), its file tab goes there too. The shell must report its folder: local shells on Linux and macOS always do; elsewhere, shells that send OSC 7, such as fish.",
      ),
      on(
        "terminalGpu",
        "GPU-accelerated terminal",
        "Draws the shown terminal with WebGL, which keeps fast output smooth. Turn it off if text looks wrong with your graphics driver; Tovrel also falls back by itself where WebGL is unavailable.",
      ),
    ],
  },
  {
    id: "display",
    page: "appearance",
    title: "Display",
    description: "How large the interface draws.",
    settings: [
      {
        ...pick(
          "uiScale",
          "Interface scale",
          "The size of everything in the window. Zoom only resizes the files in a pane.",
          "100%",
          select(...Array.from({ length: 13 }, (_, i): [number, string] => [80 + i * 10, `${80 + i * 10}%`])),
        ),
        formLabel: true,
      },
    ],
  },
  {
    id: "updates",
    page: "about",
    title: "Updates",
    description: "Staying on the latest version.",
    settings: [
      on(
        "checkUpdates",
        "Check for updates at startup",
        "A few seconds after it starts, Tovrel asks the release server whether a newer version is out. The request sends this version's number, the platform and a random install id.",
      ),
    ],
  },
];

// The pages whose label and keywords hold every term of a search.
export function matchPages(pages: readonly SettingsPage[], text: string): SettingsPage[] {
  const terms = searchTerms(text);
  if (terms.length === 0) return [];
  return pages.filter((p) => hasAll(`${p.label} ${p.keywords}`, terms));
}

// The sections of a page, in catalogue order.
export function sectionsOf(page: string): SettingSection[] {
  return SETTINGS_CATALOGUE.filter((s) => s.page === page);
}

// Every key the catalogue sets: its settings' keys and the keys set along with them, each once.
export function catalogueKeys(): PrefKey[] {
  const keys = new Set<PrefKey>();
  for (const section of SETTINGS_CATALOGUE)
    for (const s of section.settings) {
      keys.add(s.key);
      for (const k of Object.keys(s.alsoSet ?? {})) keys.add(k as PrefKey);
    }
  return [...keys];
}

// The lower-cased words of a search text.
function searchTerms(text: string): string[] {
  return text.toLocaleLowerCase().split(/\s+/).filter(Boolean);
}

const hasAll = (haystack: string, terms: readonly string[]) => {
  const lower = haystack.toLocaleLowerCase();
  return terms.every((t) => lower.includes(t));
};

// The sections and settings a search shows: a whole section when its title and description hold every
// term, else the settings whose label, description and keywords do; sections left empty go.
export function matchSettings(sections: readonly SettingSection[], text: string): SettingSection[] {
  const terms = searchTerms(text);
  if (terms.length === 0) return [...sections];
  const out: SettingSection[] = [];
  for (const section of sections) {
    if (hasAll(`${section.title} ${section.description}`, terms)) {
      out.push(section);
      continue;
    }
    const settings = section.settings.filter((s) => hasAll(`${s.label} ${s.description} ${s.keywords}`, terms));
    if (settings.length > 0) out.push({ ...section, settings });
  }
  return out;
}

// The catalogue's settings whose key passes `keep`, in their sections.
export function settingsWhere(keep: (key: PrefKey) => boolean): SettingSection[] {
  return SETTINGS_CATALOGUE.map((s) => ({ ...s, settings: s.settings.filter((x) => keep(x.key)) })).filter(
    (s) => s.settings.length > 0,
  );
}
