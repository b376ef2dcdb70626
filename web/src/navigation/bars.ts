// The menus of the bars above a view: the history of Back and Forward, a crumb's folders and the
// folded crumbs of the path bar, a crumb's own menu, the location button's menu, a tab's menu and the
// menu of a server in the sidebar.
// Builders only: what each entry runs is given by the caller.
import type { ReactNode } from "react";

import type { Absent, ActivateInfo, MenuEntry } from "../menus/model";
import { normaliseEntries } from "../menus/model";
import { displayPath } from "../ipc/paths";
import { compareNames } from "../format/format";
import { STATUS_LABELS, type ConnectionStatus } from "../servers/connections";
import { scpForm, targetDescription, targetKind } from "../servers/targets";
import type { Crumb, FileMeta, TabState } from "../state/types";
import { isLocal, isSsh } from "../ipc/location";

export type Go = (location: string, info: ActivateInfo) => void;

// The most recent locations first, at most 15; choosing the k-th goes k steps.
const HISTORY_LIMIT = 15;

export function historyMenu(tab: TabState, forward: boolean, go: (steps: number) => void): MenuEntry[] {
  const list = forward ? tab.forward : tab.back;
  return [...list]
    .reverse()
    .slice(0, HISTORY_LIMIT)
    .map((location, i) => ({ label: displayPath(location), onClick: () => go(i + 1) }));
}

// The sub-folders of a crumb: not hidden (all with hidden files shown; the next crumb's folder always),
// by name, the one leading to the next crumb marked current.
export function childrenEntries(
  folders: readonly FileMeta[],
  next: Crumb | null,
  showHidden: boolean,
  go: Go,
  icon?: ReactNode,
): MenuEntry[] {
  return folders
    .filter((f) => f.is_dir && (showHidden || !f.hidden || f.path === next?.path))
    .sort((a, b) => compareNames(a.name, b.name))
    .map((f) => ({
      label: f.name,
      icon,
      current: f.path === next?.path,
      onClick: (info: ActivateInfo) => go(f.path, info),
    }));
}

export function foldedEntries(crumbs: readonly Crumb[], go: Go): MenuEntry[] {
  return crumbs.map((c) => ({ label: c.name, onClick: (info: ActivateInfo) => go(c.path, info) }));
}

interface LocationHandlers {
  open(location: string, how: "default" | "tab" | "other-pane"): void;
  copy(text: string, what: string): void;
}

export interface BookmarkEntry {
  bookmarked: boolean;
  toggle(): void;
  shortcut?: string;
}

// "Open in Terminal Here" for a location: whether its place has a shell, the trash folder (which has
// none of its own), and what opens it.
export interface TerminalHere {
  shell: boolean;
  trash: string | null;
  open(location: string): void;
}

// Whether a location offers "Open in Terminal Here": on this computer or an SSH host, not the trash.
function offersTerminal(location: string, trash: string | null): boolean {
  if (!isLocal(location) && !isSsh(location)) return false;
  return trash === null || (location !== trash && !location.startsWith(`${trash}/`));
}

// The menu of a location (a crumb): open it here, in a new tab or in the other pane (or in a terminal),
// copy its path, then the caller's extra entries and bookmark entry.
export function locationMenu(
  location: string,
  run: LocationHandlers,
  bookmark: BookmarkEntry | null,
  terminal: TerminalHere | null = null,
  extra: readonly (MenuEntry | Absent)[] = [],
): MenuEntry[] {
  const scp = location.startsWith("ssh://") ? scpForm(location) : null;
  return normaliseEntries([
    { label: "Open", onClick: () => run.open(location, "default") },
    { label: "Open in New Tab", onClick: () => run.open(location, "tab") },
    { label: "Open in Other Pane", onClick: () => run.open(location, "other-pane") },
    terminal !== null &&
      offersTerminal(location, terminal.trash) && {
        label: "Open in Terminal Here",
        disabled: !terminal.shell,
        onClick: () => terminal.open(location),
      },
    { type: "separator" },
    { label: "Copy Path", onClick: () => run.copy(displayPath(location), "path") },
    scp !== null && { label: "Copy scp Address", onClick: () => run.copy(scp, "scp address") },
    ...extra,
    bookmark && { type: "separator" },
    bookmark && {
      label: bookmark.bookmarked ? "Remove from Bookmarks" : "Add to Bookmarks",
      shortcut: bookmark.shortcut || undefined,
      onClick: () => bookmark.toggle(),
    },
  ]);
}

interface TabMenuContext {
  tab: TabState;
  // The pane holds more than one tab.
  several: boolean;
  remote: boolean;
  compactTabs: boolean;
  serverName: boolean;
  shortcut: (action: string) => string;
  bookmark: BookmarkEntry | null;
  // The tab's place runs a shell.
  shell?: boolean;
}

interface TabMenuHandlers {
  newTab(): void;
  reopenTab(): void;
  openInOtherPane(): void;
  moveToOtherPane(): void;
  closeTab(): void;
  closeOtherTabs(): void;
  setCompactTabs(on: boolean): void;
  setServerName(on: boolean): void;
  // A new tab at the tab's location with its terminal (absent: no such entry).
  terminalHere?(): void;
}

export function tabMenu(c: TabMenuContext, run: TabMenuHandlers): MenuEntry[] {
  const s = (action: string) => c.shortcut(action) || undefined;
  return normaliseEntries([
    { label: "New Tab", shortcut: s("newTab"), onClick: () => run.newTab() },
    { label: "Duplicate Tab", onClick: () => run.newTab() },
    { label: "Reopen Closed Tab", shortcut: s("reopenTab"), onClick: () => run.reopenTab() },
    { label: "Open in Other Pane", onClick: () => run.openInOtherPane() },
    { label: "Move to Other Pane", shortcut: s("moveTabToOtherPane"), onClick: () => run.moveToOtherPane() },
    !!run.terminalHere && { label: "Open in Terminal Here", disabled: c.shell !== true, onClick: () => run.terminalHere?.() },
    c.bookmark && {
      label: c.bookmark.bookmarked ? "Remove from Bookmarks" : "Add to Bookmarks",
      shortcut: s("bookmark"),
      onClick: () => c.bookmark!.toggle(),
    },
    { type: "separator" },
    { label: "Close Tab", shortcut: s("closeTab"), onClick: () => run.closeTab() },
    c.several && { label: "Close Other Tabs", onClick: () => run.closeOtherTabs() },
    { type: "separator" },
    { label: "Compact Tabs", checked: c.compactTabs, onClick: () => run.setCompactTabs(!c.compactTabs) },
    c.remote && { label: "Show Server Name", checked: c.serverName, onClick: () => run.setServerName(!c.serverName) },
  ]);
}

export interface LocationButtonRoot {
  name: string;
  path: string;
  current: boolean;
}

interface LocationButtonContext {
  // "This computer": current on the local disk outside the network overview; where it leads (none:
  // disabled).
  computer: { current: boolean; path: string | null };
  network: { name: string; path: string; current: boolean } | null;
  servers: readonly { name: string; path: string; current: boolean }[];
  // The heading of the roots ("On this computer", "On <server>") and the roots.
  rootsOf: string;
  roots: readonly LocationButtonRoot[];
  icons?: { computer?: ReactNode; network?: ReactNode; server?: ReactNode; root?: ReactNode; connect?: ReactNode };
}

// `connect` opens the server connection dialog ("Connect to Server…" at the end).
export function locationButtonMenu(c: LocationButtonContext, go: Go, connect?: () => void): MenuEntry[] {
  const icon = (i: ReactNode | undefined) => i;
  return normaliseEntries([
    {
      label: "This computer",
      icon: icon(c.icons?.computer),
      current: c.computer.current,
      disabled: c.computer.path === null,
      onClick: (info) => c.computer.path !== null && go(c.computer.path, info),
    },
    c.network && {
      label: c.network.name,
      icon: icon(c.icons?.network),
      current: c.network.current,
      onClick: (info) => go(c.network!.path, info),
    },
    ...c.servers.map((s) => ({
      label: s.name,
      icon: icon(c.icons?.server),
      current: s.current,
      onClick: (info: ActivateInfo) => go(s.path, info),
    })),
    c.roots.length > 0 && { type: "separator" },
    c.roots.length > 0 && { type: "label", label: `On ${c.rootsOf}` },
    ...c.roots.map((r) => ({
      label: r.name,
      icon: icon(c.icons?.root),
      current: r.current,
      onClick: (info: ActivateInfo) => go(r.path, info),
    })),
    !!connect && { type: "separator" },
    !!connect && { label: "Connect to Server\u2026", icon: icon(c.icons?.connect), onClick: () => connect() },
  ]);
}

export interface ServerMenuContext {
  target: string;
  name: string;
  status: ConnectionStatus;
  saved: boolean;
  // Where the server opens (its current or starting location).
  path: string;
  // The tabs that show the server.
  tabs: number;
}

export interface ServerMenuHandlers {
  openLastFolder(): void;
  openInNewTab(): void;
  openInOtherPane(): void;
  openStartingFolder(): void;
  copy(text: string, what: string): void;
  // The server connection dialog for this server: editing its saved record, or saving it.
  edit(): void;
  cancelConnecting(): void;
  disconnect(): void;
  remove(): void;
  // Closes the server's tabs, then disconnects it when connected.
  removeFromSidebar(): void;
}

export function serverMenu(c: ServerMenuContext, run: ServerMenuHandlers): MenuEntry[] {
  const scp = targetKind(c.target) === "ssh" ? scpForm(c.path) : null;
  const drive = targetKind(c.target) === "gdrive";
  const closing = c.tabs === 0 ? "" : ` (Close ${c.tabs === 1 ? "1 Tab" : `${c.tabs} Tabs`})`;
  return normaliseEntries([
    { type: "label", label: `${c.name} · ${STATUS_LABELS[c.status]}` },
    { type: "label", label: targetDescription(c.target, c.name) },
    { label: "Open Last Folder", onClick: () => run.openLastFolder() },
    { label: "Open in New Tab", onClick: () => run.openInNewTab() },
    { label: "Open in Other Pane", onClick: () => run.openInOtherPane() },
    { label: "Open Starting Folder", onClick: () => run.openStartingFolder() },
    { type: "separator" },
    { label: "Copy Path", onClick: () => run.copy(displayPath(c.path), "path") },
    scp !== null && { label: "Copy scp Address", onClick: () => run.copy(scp, "scp address") },
    { type: "separator" },
    { label: c.saved ? "Edit Saved Server\u2026" : "Save Server\u2026", onClick: () => run.edit() },
    c.status === "connecting" && { label: "Cancel Connection Attempts", onClick: () => run.cancelConnecting() },
    c.status === "connected" && {
      label: `Disconnect Server${c.tabs > 1 ? ` (${c.tabs} tabs)` : ""}`,
      onClick: () => run.disconnect(),
    },
    c.saved && { label: drive ? "Remove and Sign Out" : "Remove Saved Server", onClick: () => run.remove() },
    !c.saved && { label: `Remove from Sidebar${closing}`, onClick: () => run.removeFromSidebar() },
  ]);
}

interface SidebarItemContext {
  location: string;
  kind: "place" | "folder" | "volume" | "computer" | "network";
  // Folders and volumes that can be bookmarked: their bookmark entry.
  bookmark: BookmarkEntry | null;
  // The trash folder's location, and its name when it is this place and can be restored from.
  trash: string | null;
  emptyTrash: string | null;
  // A volume inside a GVfs mount; a removable volume the system can unmount; a place on a server.
  gvfs: boolean;
  unmountable: boolean;
  server: boolean;
}

interface SidebarItemHandlers extends LocationHandlers {
  terminalHere?(location: string): void;
  cleanFolder?(location: string): void;
  rename(): void;
  style(): void;
  remove(): void;
  emptyTrash(): void;
  reconnect(): void;
  unmount(eject: boolean): void;
  disconnect(): void;
}

const NO_CLEANING = new Set(["computer:///", "network:///"]);

// The menu of a sidebar entry: its location's menu, then what the entry itself offers.
export function sidebarItemMenu(c: SidebarItemContext, run: SidebarItemHandlers): MenuEntry[] {
  const place = c.kind === "place";
  const terminal = run.terminalHere ? { shell: true, trash: c.trash, open: run.terminalHere } : null;
  const cleans = !!run.cleanFolder && !NO_CLEANING.has(c.location) && c.location !== c.trash;
  return locationMenu(c.location, run, null, terminal, [
    { type: "separator" },
    !place &&
      c.bookmark && {
        label: c.bookmark.bookmarked ? "Remove from Bookmarks" : "Add to Bookmarks",
        shortcut: c.bookmark.shortcut || undefined,
        onClick: () => c.bookmark?.toggle(),
      },
    place && { label: "Rename\u2026", onClick: () => run.rename() },
    place && { label: "Icon and Color\u2026", onClick: () => run.style() },
    place && { label: "Remove from Bookmarks", onClick: () => run.remove() },
    { type: "separator" },
    cleans && { label: "Clean Folder\u2026", onClick: () => run.cleanFolder?.(c.location) },
    place && c.emptyTrash !== null && { label: `Empty ${c.emptyTrash}`, danger: true, onClick: () => run.emptyTrash() },
    c.kind === "volume" && c.gvfs && { label: "Reconnect", onClick: () => run.reconnect() },
    c.kind === "volume" && c.unmountable && { label: "Unmount", onClick: () => run.unmount(false) },
    c.kind === "volume" && c.unmountable && { label: "Eject", onClick: () => run.unmount(true) },
    place && c.server && { label: "Disconnect", onClick: () => run.disconnect() },
  ]);
}
