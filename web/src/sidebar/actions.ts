// Bookmark actions bound to the `sidebarPlaces` preference (written to settings.json by the preferences
// store through `save_settings`) and to the window's notices. The window uses them for the `bookmark`
// action and the "Add to Bookmarks" / "Remove from Bookmarks" menu entries; the sidebar for its own rows.
// Beside them, the window's one set of server actions (disconnecting and removing servers).
import { dismissNotice, notify as showNotice, reportError } from "../failures";
import { confirm } from "../menus";
import { writeClipboard } from "../menus/copy";
import type { NavigationController } from "../navigation/controller";
import type { Prefs, PrefsUpdate, SidebarPlaces } from "../prefs";
import { ServerActions, serverConfirmation, type ConnectionMemory } from "../servers/connections";
import { defaultLabel, readServersPreference } from "../servers/targets";
import type { BackendStore } from "../listing/backend";
import {
  bookmarks,
  canBookmark,
  defaultCustomisation,
  moveAnnouncement,
  moveBookmark,
  pin,
  readCustomisation,
  removeBookmark,
  rename,
  restoreMessage,
  setStyle,
  toggleBookmark,
  unhide,
  type BookmarkStyle,
  type PinPosition,
  type PlacesCustomisation,
  type PlacesFolder,
} from "./bookmarks";
import { readSidebarData, type Place } from "./data";

export const PIN_NOTICE_ID = "sidebar-pin";
const PIN_NOTICE_MS = 1800;
const UNDO_NOTICE_MS = 6000;

export interface BookmarkNotice {
  id: string;
  message: string;
  ms: number;
  undo?: () => void;
}

export interface BookmarkHost {
  places(): readonly Place[];
  customisation(): PlacesCustomisation;
  save(next: PlacesCustomisation): void;
  notify(notice: BookmarkNotice): void;
}

export interface BookmarkActions {
  isBookmarked(path: string): boolean;
  canBookmark(path: string): boolean;
  pin(folders: readonly PlacesFolder[], position?: PinPosition | null): void;
  toggle(folder: PlacesFolder): void;
  remove(path: string): void;
  showHidden(path: string): void;
  restoreDefaults(): void;
  // Answers the announcement for the live region, or null when nothing moved.
  move(path: string, target: PinPosition): string | null;
  rename(path: string, name: string): void;
  setStyle(path: string, style: BookmarkStyle): void;
}

export function bookmarkActions(host: BookmarkHost): BookmarkActions {
  const shown = () => bookmarks(host.places(), host.customisation());
  const apply = (next: PlacesCustomisation, message: string | null, undo?: () => void, id = PIN_NOTICE_ID) => {
    host.save(next);
    if (message !== null) host.notify({ id, message, ms: undo ? UNDO_NOTICE_MS : PIN_NOTICE_MS, undo });
  };
  return {
    isBookmarked: (path) => shown().some((b) => b.path === path),
    canBookmark: (path) => canBookmark(path, host.places()),
    pin(folders, position = null) {
      const change = pin(host.places(), host.customisation(), folders, position);
      apply(change.next, change.message);
    },
    toggle(folder) {
      if (shown().some((b) => b.path === folder.path)) this.remove(folder.path);
      else {
        const change = toggleBookmark(host.places(), host.customisation(), folder);
        if (change) apply(change.next, change.message);
      }
    },
    remove(path) {
      const change = removeBookmark(host.places(), host.customisation(), path);
      apply(change.next, change.message, () => host.save(unhide(host.customisation(), path)), `sidebar-remove:${path}`);
    },
    showHidden(path) {
      host.save(unhide(host.customisation(), path));
    },
    restoreDefaults() {
      const previous = host.customisation();
      apply(defaultCustomisation(), restoreMessage(), () => host.save(previous), "sidebar-restore");
    },
    move(path, target) {
      const places = host.places();
      const before = host.customisation();
      const next = moveBookmark(places, before, path, target);
      if (!next) return null;
      host.save(next);
      const all = bookmarks(places, before, true);
      const name = all.find((b) => b.path === path)?.name ?? path;
      const other = all.find((b) => b.path === target.path)?.name ?? target.path;
      return moveAnnouncement(name, target.edge, other);
    },
    rename(path, name) {
      host.save(rename(host.customisation(), path, name));
    },
    setStyle(path, style) {
      host.save(setStyle(host.customisation(), path, style));
    },
  };
}

// Notices through the window's notice stack; a notice replaces the one shown under the same id.
const shownIds = new Map<string, number>();

export function windowNotice(notice: BookmarkNotice): void {
  const held = shownIds.get(notice.id);
  if (held !== undefined) dismissNotice(held);
  const id = showNotice({
    color: "gray",
    title: notice.message,
    body: null,
    autoCloseMs: notice.ms,
    action: notice.undo ? { label: "Undo", onClick: notice.undo } : undefined,
  });
  shownIds.set(notice.id, id);
}

const COPIED_NOTICE_MS = 1800;

// Copies a location's text from a menu, with a short notice.
export function copyLocationText(text: string): void {
  void writeClipboard(text).then(
    (ok) =>
      ok
        ? windowNotice({ id: "copied-path", message: "Copied folder path", ms: COPIED_NOTICE_MS })
        : reportError("The path could not be copied"),
    reportError,
  );
}

// The preferences the actions read and write: the provider's store (`usePrefs().store`), whose `prefs`
// is current right after `setPrefs`.
interface PrefsAccess {
  readonly prefs: Prefs;
  setPrefs(update: PrefsUpdate): void;
}

// The actions for a window: the places of the store's sidebar data and the preferences of the provider.
export function windowBookmarkActions(store: BackendStore, prefs: PrefsAccess): BookmarkActions {
  return bookmarkActions({
    places: () => readSidebarData(store.getSnapshot().side).places,
    customisation: () => readCustomisation(prefs.prefs.sidebarPlaces),
    save: (next) => prefs.setPrefs({ sidebarPlaces: next as SidebarPlaces }),
    notify: windowNotice,
  });
}

// The server actions of a window: the saved servers of the preferences, the tabs of the store, and a
// confirmation before servers that transfers use are disconnected or removed.
export function windowServerActions(
  store: BackendStore,
  nav: NavigationController,
  prefs: PrefsAccess,
  memory: ConnectionMemory,
): ServerActions {
  const servers = () => readServersPreference(prefs.prefs.servers);
  return new ServerActions({
    servers,
    setServers: (s) => prefs.setPrefs({ servers: s as unknown as Prefs["servers"] }),
    tabs: () => (store.app ? [...store.app.left_pane.tabs, ...store.app.right_pane.tabs] : []),
    clearServerRetries: (t) => nav.clearServerRetries(t),
    memory,
    reloadSidebar: () => void store.loadSidebar(),
    reportError,
    review: (r) =>
      confirm({
        ...serverConfirmation(r, servers().saved.find((s) => s.target === r.target)?.name ?? defaultLabel(r.target)),
        danger: true,
      }),
  });
}
