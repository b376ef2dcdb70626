// Hooks that feed the sidebar from the window's stores: its data from the app state's copy of the
// `sidebar` answer, the window's list of server entries with their connection state, and the active
// folder the Folders tree follows. Each reads only what it shows from the app state, so that a listing
// streaming into a tab (a new app state at every snapshot) does not draw the sidebar again.
import { useMemo, useSyncExternalStore } from "react";

import type { NavigationController } from "../navigation/controller";
import { usePrefs } from "../prefs";
import { ConnectionMemory, serverEntries, type ServerEntry } from "../servers/connections";
import { readServersPreference, targetOf } from "../servers/targets";
import type { BackendStore } from "../listing/backend";
import { allTabs, paneKey, shownTab } from "../state/merge";
import type { AppState, FileMeta, PaneId, TabState } from "../state/types";
import { browserFrames, type Frames } from "../listing/listing";
import { readSidebarData, type SidebarData } from "./data";

// The servers seen connected and those the user disconnected, kept for this window.
export const windowConnections = new ConnectionMemory();

const sideOf = (store: BackendStore) => store.getSnapshot().side;

export function useSidebarData(store: BackendStore): SidebarData {
  const side = useSyncExternalStore(store.subscribe, () => sideOf(store));
  return useMemo(() => readSidebarData(side), [side]);
}

// The locations of the tabs on servers, each ended by a NUL (which no path holds): all that the server
// entries read of the tabs. A tab moving between local folders leaves the key, and so the entries and
// everything drawn with them, as they were.
export function tabLocationsKey(app: AppState | null): string {
  if (!app) return "";
  let key = "";
  for (const t of allTabs(app)) if (targetOf(t.current_path) !== null) key += `${t.current_path}\0`;
  return key;
}

// The active tab as the sidebar shows it: the folders of its listing stand for the listing itself.
export interface ActiveFolder {
  pane: PaneId;
  tab: Pick<TabState, "id" | "current_path" | "crumbs" | "files">;
}

// The active folder of `app`: `previous` itself while the active tab's id, location, crumbs and folders
// stay the same (only files came in).
export function activeFolderOf(app: AppState | null, previous: ActiveFolder | null): ActiveFolder | null {
  if (!app) return null;
  const pane: PaneId = app.active_pane ?? "left";
  const tab = shownTab(app[paneKey(pane)]);
  if (!tab) return null;
  const was = previous?.tab;
  const same =
    previous !== null &&
    was !== undefined &&
    previous.pane === pane &&
    was.id === tab.id &&
    was.current_path === tab.current_path &&
    sameCrumbs(was.crumbs, tab.crumbs);
  const folders = sameFolders(was?.files, tab.files);
  if (same && folders) return previous;
  return {
    pane,
    tab: { id: tab.id, current_path: tab.current_path, crumbs: tab.crumbs, files: folders ?? tab.files.filter((f) => f.is_dir) },
  };
}

function sameCrumbs(a: TabState["crumbs"], b: TabState["crumbs"]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].path !== b[i].path || a[i].name !== b[i].name) return false;
  return true;
}

// `held` (the folders kept before) when `files` holds exactly those folders, in that order; else null.
function sameFolders(held: readonly FileMeta[] | undefined, files: readonly FileMeta[]): FileMeta[] | null {
  if (!held) return null;
  let at = 0;
  for (const f of files) {
    if (!f.is_dir) continue;
    if (at >= held.length || held[at] !== f) return null;
    at += 1;
  }
  return at === held.length ? (held as FileMeta[]) : null;
}

// Whether `next` shows another folder than `shown` (not only other folders of the same one).
function movedFolder(shown: ActiveFolder | null, next: ActiveFolder | null): boolean {
  if (!shown || !next) return false;
  return shown.pane !== next.pane || shown.tab.id !== next.tab.id || shown.tab.current_path !== next.tab.current_path;
}

// The active folder as the sidebar shows it, an external store over the window's store. When the
// window moves to another folder, the sidebar follows at the next frame, so that the frame that first
// draws the folder's pane does not draw the expanded tree as well; folders coming into the same folder
// are shown at once. `taken` hears of each new folder before the listeners do, so that what follows it
// (the tree's expansion) changes in the same drawing instead of drawing the sidebar a second time.
interface FollowedFolder {
  subscribe(notify: () => void): () => void;
  read(): ActiveFolder | null;
}

export function followActiveFolder(
  store: Pick<BackendStore, "subscribe" | "getSnapshot">,
  frames: Frames,
  taken?: (folder: ActiveFolder) => void,
): FollowedFolder {
  let held: { app: AppState | null | undefined; value: ActiveFolder | null } = { app: undefined, value: null };
  const read = () => {
    if (held.app === undefined) held = { app: store.getSnapshot().app, value: activeFolderOf(store.getSnapshot().app, null) };
    return held.value;
  };
  // Takes the store's state; true when what the sidebar shows changed.
  const take = (app: AppState | null, value = activeFolderOf(app, held.value)) => {
    const changed = value !== held.value;
    held = { app, value };
    if (changed && value) taken?.(value);
    return changed;
  };
  const subscribe = (notify: () => void) => {
    let frame: number | null = null;
    const onStore = () => {
      const app = store.getSnapshot().app;
      if (frame !== null || held.app === app) return;
      const value = activeFolderOf(app, held.value);
      if (movedFolder(held.value, value)) {
        frame = frames.request(() => {
          frame = null;
          const now = store.getSnapshot().app;
          if (held.app !== now && take(now)) notify();
        });
      } else if (take(app, value)) {
        notify();
      }
    };
    const unsubscribe = store.subscribe(onStore);
    // The store may have changed since the sidebar was drawn.
    onStore();
    return () => {
      unsubscribe();
      if (frame !== null) frames.cancel(frame);
    };
  };
  return { subscribe, read };
}

export function useActiveFolder(store: BackendStore, taken?: (folder: ActiveFolder) => void): ActiveFolder | null {
  const followed = useMemo(() => followActiveFolder(store, browserFrames, taken), [store, taken]);
  return useSyncExternalStore(followed.subscribe, followed.read);
}

// The window's server entries (saved servers, live connections, servers of open tabs) with their status.
export function useServerEntries(
  store: BackendStore,
  nav: NavigationController,
  memory: ConnectionMemory = windowConnections,
): ServerEntry[] {
  const { prefs } = usePrefs();
  const side = useSyncExternalStore(store.subscribe, () => sideOf(store));
  const locations = useSyncExternalStore(store.subscribe, () => tabLocationsKey(store.getSnapshot().app));
  const retries = useSyncExternalStore(nav.subscribe, nav.getRetries);
  const devices = useMemo(() => readSidebarData(side).devices, [side]);
  // Seen before the entries are built, so a dropped connection reads "lost" at once.
  useMemo(() => memory.observe(devices), [memory, devices]);
  return useMemo(
    () =>
      serverEntries({
        servers: readServersPreference(prefs.servers),
        devices,
        tabs: locations
          .split("\0")
          .slice(0, -1)
          .map((current_path) => ({ current_path })),
        retries,
        reopen: prefs.serverReopen,
        memory,
      }),
    [prefs.servers, prefs.serverReopen, devices, locations, retries, memory],
  );
}
