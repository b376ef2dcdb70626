// Opening entries the way the desktop does: folders in the window, files with their default
// applications (`open_items`, several files together), and the "Open With" submenu of the item menu.
import type { ReactNode } from "react";

import type { ShownEntry } from "../files/visible";
import { reportError } from "../failures";
import { archiveUri } from "../ipc/paths";
import type { AppChoice, AppInfo, PaneId } from "../ipc/commands.gen";
import * as gen from "../ipc/commands.gen";
import { NOT_AVAILABLE_LABEL, type MenuEntry } from "../menus/model";
import type { TabState } from "../state/types";

export const NOT_LOCAL_MESSAGE = "Copy this file to this computer before opening it in an application.";
const OTHER_APPLICATION_LABEL = "Other Application…";
const DEFAULT_SHORTCUT = "Default";
// The submenu lists at most this many recommended applications.
const MENU_APPS = 12;

const entryKeyOf = (e: ShownEntry): string => e.reference ?? e.name;

// What the opening flows need of the window.
export interface OpenHost {
  openItems(args: { paneId: PaneId; tabId: string; fileNames: string[] }): Promise<unknown>;
  openWithApps(args: { paneId: PaneId; tabId: string; fileNames: string[] }): Promise<AppChoice>;
  openWith(args: {
    paneId: PaneId;
    tabId: string;
    fileNames: string[];
    appId: string;
    makeDefault: boolean;
    remember: boolean;
  }): Promise<unknown>;
  reportError(error: unknown): void;
  // Opens the Open With dialog for the entries.
  showOpenWith(request: OpenWithRequest): void;
}

export interface OpenWithRequest {
  paneId: PaneId;
  tabId: string;
  fileNames: string[];
  // The names shown in the title.
  names: string[];
}

// The window's own host: the core's commands, its notices and the Open With dialog.
export const desktopHost: OpenHost = {
  openItems: gen.openItems,
  openWithApps: gen.openWithApps,
  openWith: gen.openWith,
  reportError: (e) => reportError(e),
  showOpenWith: (request) => showOpenWithLater(request),
};

// Set by the dialog's module (kept apart so that this module stays free of React components).
let showOpenWithLater: (request: OpenWithRequest) => void = () => undefined;
export function setOpenWithDialog(show: (request: OpenWithRequest) => void): void {
  showOpenWithLater = show;
}

// Whether the tab's files can be handed to the desktop's applications.
function canOpenExternally(tab: TabState): boolean {
  return tab.capabilities.open_external !== false;
}

// Opens files with their default applications, all in one request.
export async function openFiles(host: OpenHost, paneId: PaneId, tab: TabState, files: readonly ShownEntry[]): Promise<void> {
  if (files.length === 0) return;
  if (!canOpenExternally(tab)) {
    host.reportError(new Error(NOT_LOCAL_MESSAGE));
    return;
  }
  try {
    await host.openItems({ paneId, tabId: tab.id, fileNames: files.map(entryKeyOf) });
  } catch (e) {
    host.reportError(e);
  }
}

// The recommended applications of an answer, the default first, as the submenu lists them.
function recommendedApps(choice: AppChoice): AppInfo[] {
  return choice.apps.filter((a) => a.recommended).slice(0, MENU_APPS);
}

// ---- opening entries in the window or with the desktop ------------------------------------------------

// How an entry that opens in the window opens: the tab goes there, a new tab of the pane, the other pane.
export type OpenHow = "default" | "tab" | "other-pane";

// Where the window shows the folders of opened entries.
export interface BrowseHost {
  // Whether the window can list a location (an archive that cannot be read answers false).
  canBrowse(location: string): Promise<boolean>;
  // The tab goes to the location.
  navigate(location: string): void;
  // A new tab of the pane (activated or not), or the other pane's shown tab.
  openLocation(location: string, how: "tab" | "background" | "other-pane"): void;
}

// The folder an entry stands for in the window: a folder's own location, or the contents of a zip archive
// on this computer; null for every other file.
const entryFolder = (entry: ShownEntry): string | null => (entry.is_dir ? entry.path : archiveUri(entry));

// The entry's folder when the window can show it; an archive that cannot be listed is not one.
async function browsableFolder(browse: BrowseHost, entry: ShownEntry): Promise<string | null> {
  const folder = entryFolder(entry);
  if (folder === null || entry.is_dir) return folder;
  try {
    return (await browse.canBrowse(folder)) ? folder : null;
  } catch {
    return null;
  }
}

// Opens entries: what the window can show opens there, the rest with the desktop's applications. One
// folder opens in the tab ("default") or the other pane ("other-pane"); several, or "tab", each in a new
// tab of the pane that is not activated.
export async function openEntries(
  host: OpenHost,
  browse: BrowseHost,
  paneId: PaneId,
  tab: TabState,
  entries: readonly ShownEntry[],
  how: OpenHow,
): Promise<void> {
  const folders = await Promise.all(entries.map((e) => browsableFolder(browse, e)));
  const shown = folders.filter((f): f is string => f !== null);
  const files = entries.filter((_, i) => folders[i] === null);
  if (files.length > 0) await openFiles(host, paneId, tab, files);
  if (shown.length === 1 && how === "default") browse.navigate(shown[0]);
  else if (shown.length === 1 && how === "other-pane") browse.openLocation(shown[0], "other-pane");
  else for (const f of shown) browse.openLocation(f, "background");
}

// Opens one entry: its folder in the tab ("default"), a new tab that is activated ("tab") or the other
// pane; a file the window cannot show with the desktop's application.
export async function openEntry(
  host: OpenHost,
  browse: BrowseHost,
  paneId: PaneId,
  tab: TabState,
  entry: ShownEntry,
  how: OpenHow,
): Promise<void> {
  const folder = await browsableFolder(browse, entry);
  if (folder === null) await openFiles(host, paneId, tab, [entry]);
  else if (how === "default") browse.navigate(folder);
  else browse.openLocation(folder, how);
}

// Initials of an application without an icon.
export function initials(name: string): string {
  const words = name.split(/\s+/).filter(Boolean);
  const letters = words.length > 1 ? words[0][0] + words[1][0] : (words[0] ?? "?").slice(0, 2);
  return letters.toUpperCase();
}

// The "Open With" submenu: the recommended applications (each opens the targets once), then "Other
// Application…". Disabled and empty when the tab's files cannot be opened by applications.
export function openWithSubmenu(
  host: OpenHost,
  paneId: PaneId,
  tab: TabState,
  targets: readonly ShownEntry[],
  icon: (app: AppInfo) => ReactNode,
): MenuEntry {
  const fileNames = targets.map(entryKeyOf);
  if (!canOpenExternally(tab)) return { type: "submenu", label: "Open With", disabled: true, items: [] };
  const items = host.openWithApps({ paneId, tabId: tab.id, fileNames }).then(
    (choice): MenuEntry[] => [
      ...recommendedApps(choice).map((app): MenuEntry => ({
        label: app.name,
        icon: icon(app),
        shortcut: app.default ? DEFAULT_SHORTCUT : undefined,
        onClick: () => {
          host
            .openWith({ paneId, tabId: tab.id, fileNames, appId: app.id, makeDefault: false, remember: false })
            .catch((e) => host.reportError(e));
        },
      })),
      { type: "separator" },
      {
        label: OTHER_APPLICATION_LABEL,
        onClick: () => host.showOpenWith({ paneId, tabId: tab.id, fileNames, names: targets.map((t) => t.name) }),
      },
    ],
    (): MenuEntry[] => [{ label: NOT_AVAILABLE_LABEL, disabled: true }],
  );
  return { type: "submenu", label: "Open With", items };
}
