// The sidebar's menus: the menu of an entry (a bookmark, a volume, a server, a folder of the tree) and
// the menu of the places section's background.
import { sidebarItemMenu } from "../navigation/bars";
import { isGvfs } from "../ipc/paths";
import { prompt, showMenu } from "../menus";
import { shortcutLabel, type Bindings } from "../prefs";
import { targetOf } from "../servers/targets";
import type { BackendStore } from "../listing/backend";
import { copyLocationText, type BookmarkActions } from "./actions";
import { hiddenBookmarks, isCustomised, type Bookmark, type PlacesCustomisation } from "./bookmarks";
import type { SidebarData } from "./data";
import type { windowDevices } from "./devices";
import type { MenuPoint } from "./row";
import type { NavigateMode, SidebarEntry, SidebarProps } from "./Sidebar";
import { trashPlace, windowEmptyTrash } from "./trash";

// What the entry menu acts through: the sidebar's own handlers and the window's.
interface EntryMenuContext extends Pick<
  SidebarProps,
  "onContextMenu" | "onOpenInOtherPane" | "onTerminalHere" | "onCleanFolder"
> {
  store: BackendStore;
  data: SidebarData;
  sidebarPlaces: unknown;
  actions: BookmarkActions;
  bindings: Bindings;
  // The row of a location, where the style popover opens beside it.
  anchorOf(path: string): Element | null;
  navigate(path: string, mode: NavigateMode, bookmark?: boolean): void;
  style(bookmark: Bookmark, x: number, y: number): void;
  devices: ReturnType<typeof windowDevices>;
  disconnect(target: string): void;
}

export function openEntryMenu(c: EntryMenuContext, e: React.MouseEvent | MenuPoint, entry: SidebarEntry) {
  e.preventDefault();
  if (c.onContextMenu) return c.onContextMenu(e, entry);
  const place = entry.type === "place";
  const volume = entry.type === "root" ? entry.volume : null;
  const trash = trashPlace(c.store.getSnapshot().side, c.sidebarPlaces);
  const bookmarkable = !place && entry.type !== "computer" && entry.type !== "network" && c.actions.canBookmark(entry.path);
  const anchor = c.anchorOf(entry.path);
  const items = sidebarItemMenu(
    {
      location: entry.path,
      kind: place ? "place" : volume ? "volume" : entry.type === "root" ? "folder" : entry.type,
      bookmark: bookmarkable
        ? {
            bookmarked: c.actions.isBookmarked(entry.path),
            toggle: () => c.actions.toggle({ path: entry.path, name: entry.name }),
            shortcut: shortcutLabel(c.bindings, "bookmark"),
          }
        : null,
      trash: trash?.path ?? null,
      emptyTrash: place && entry.bookmark.kind === "trash" && c.data.can_restore_trash ? entry.name : null,
      gvfs: isGvfs(entry.path),
      unmountable: !!volume?.removable && c.data.can_unmount,
      server: place && targetOf(entry.path) !== null,
    },
    {
      open: (location, how) => {
        if (how === "other-pane") c.onOpenInOtherPane?.(location);
        else c.navigate(location, how, place);
      },
      copy: copyLocationText,
      terminalHere: c.onTerminalHere,
      cleanFolder: c.onCleanFolder,
      rename: () =>
        void prompt({
          title: "Rename Shortcut",
          label: "Display name",
          initial: entry.name,
          confirmLabel: "Rename",
          onSubmit: (name) => c.actions.rename(entry.path, name),
        }),
      style: () => {
        if (!place) return;
        const r = anchor?.getBoundingClientRect();
        c.style(entry.bookmark, r ? r.right + 10 : e.clientX, r ? r.top : e.clientY);
      },
      remove: () => c.actions.remove(entry.path),
      emptyTrash: () => void windowEmptyTrash(c.store, entry.name),
      reconnect: () => void c.devices.reconnect(entry.path),
      unmount: (eject) => volume && void c.devices.unmount(volume, eject),
      disconnect: () => {
        const target = targetOf(entry.path);
        if (target !== null) c.disconnect(target);
      },
    },
  );
  showMenu({ items, x: e.clientX, y: e.clientY });
}

export function openPlacesMenu(
  e: React.MouseEvent,
  places: SidebarData["places"],
  custom: PlacesCustomisation,
  actions: BookmarkActions,
) {
  if ((e.target as Element).closest("[data-sidebar-row]")) return;
  e.preventDefault();
  const hidden = hiddenBookmarks(places, custom);
  showMenu({
    x: e.clientX,
    y: e.clientY,
    items: [
      {
        type: "submenu",
        label: "Show Hidden",
        disabled: hidden.length === 0,
        items: hidden.map((b) => ({ label: b.name, onClick: () => actions.showHidden(b.path) })),
      },
      { label: "Restore Defaults", disabled: !isCustomised(custom), onClick: () => actions.restoreDefaults() },
    ],
  });
}
