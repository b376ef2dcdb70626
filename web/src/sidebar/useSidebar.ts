// Hooks that feed the sidebar from the window's stores: its data from the app state's copy of the
// `sidebar` answer, the window's list of server entries with their connection state, and the active
// folder the Folders tree follows. Each reads only what it shows from the app state, so that a listing
// streaming into a tab (a new app state at every snapshot) does not draw the sidebar again.
import { useCallback, useMemo, useRef, useSyncExternalStore } from "react";

import type { NavigationController } from "../navigation/controller";
import { usePrefs } from "../prefs";
import { ConnectionMemory, serverEntries, type ServerEntry } from "../servers/connections";
import { readServersPreference } from "../servers/targets";
import type { BackendStore } from "../state/backend";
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

// The locations of every tab, each ended by a NUL (which no path holds): all that the server entries
// read of the tabs.
export function tabLocationsKey(app: AppState | null): string {
  return app
    ? allTabs(app)
        .map((t) => `${t.current_path}\0`)
        .join("")
    : "";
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

// The active folder, the same object for as long as it stays the same.
// Whether `next` shows another folder than `shown` (not only other folders of the same one).
export function movedFolder(shown: ActiveFolder | null, next: ActiveFolder | null): boolean {
  if (!shown || !next) return false;
  return shown.pane !== next.pane || shown.tab.id !== next.tab.id || shown.tab.current_path !== next.tab.current_path;
}

// The sidebar follows the active folder; when the window moves to another folder, the tree follows at
// the next frame, so that the frame that first draws the folder's pane does not expand the tree too.
export function useActiveFolder(store: BackendStore, frames: Frames = browserFrames): ActiveFolder | null {
  const held = useRef<{ app: AppState | null | undefined; value: ActiveFolder | null }>({ app: undefined, value: null });
  const read = useCallback(() => {
    const app = store.getSnapshot().app;
    if (held.current.app === undefined) held.current = { app, value: activeFolderOf(app, null) };
    return held.current.value;
  }, [store]);
  const subscribe = useCallback(
    (notify: () => void) => {
      let frame: number | null = null;
      const take = () => {
        const app = store.getSnapshot().app;
        if (held.current.app === app) return false;
        const value = activeFolderOf(app, held.current.value);
        const changed = value !== held.current.value;
        held.current = { app, value };
        return changed;
      };
      const unsubscribe = store.subscribe(() => {
        if (frame !== null) return;
        const app = store.getSnapshot().app;
        if (held.current.app === app) return;
        const value = activeFolderOf(app, held.current.value);
        if (movedFolder(held.current.value, value)) {
          frame = frames.request(() => {
            frame = null;
            if (take()) notify();
          });
          return;
        }
        const changed = value !== held.current.value;
        held.current = { app, value };
        if (changed) notify();
      });
      return () => {
        unsubscribe();
        if (frame !== null) frames.cancel(frame);
      };
    },
    [store, frames],
  );
  return useSyncExternalStore(subscribe, read);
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
