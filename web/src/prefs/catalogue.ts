// The settings catalogue: settings grouped in sections, each with its texts, its control and the keys
// set along with it, in the order they are shown; and the search over it. It holds the settings a
// workspace can set for itself.
import { DEFAULT_PREFS, type PrefKey } from "./defaults";

export interface SettingOption {
  value: unknown;
  label: string;
}

export type SettingControl =
  | { kind: "toggle" }
  // One of a few values: radio choices, a select list or picture cards; drawn compact alike.
  | { kind: "choice"; options: readonly SettingOption[] }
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
          choice(["grid", "Icons"], ["list", "List"], ["compact", "Compact"], ["columns", "Columns"]),
        ),
        alsoSet: { paneViews: {} },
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
      pick("columns", "Columns", `Details beside each name in ${LIST_VIEW} view.`, "Size, Type, Modified", {
        kind: "chips",
        options: [
          { value: "size", label: "Size" },
          { value: "type", label: "Type" },
          { value: "modified", label: "Modified" },
          { value: "permissions", label: "Permissions" },
        ],
      }),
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
          choice(["name", "Name"], ["size", "Size"], ["type", "Type"], ["modified", "Modified"]),
        ),
        alsoSet: { paneSorts: {} },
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
    id: "keyboard",
    page: "keyboard",
    title: "Keyboard",
    description: "Move around without the mouse.",
    settings: [pick("keyMode", "Keyboard style", "", "Standard", choice(["standard", "Standard"], ["vim", "Vim"]))],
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
    ],
  },
];

// The lower-cased words of a search text.
export function searchTerms(text: string): string[] {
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
