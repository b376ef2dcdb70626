// Hooks that feed the sidebar from the window's stores: its data from the app state's copy of the
// `sidebar` answer, and the window's list of server entries with their connection state.
import { useMemo, useSyncExternalStore } from "react";

import type { NavigationController } from "../navigation/controller";
import { usePrefs } from "../prefs";
import { ConnectionMemory, serverEntries, type ServerEntry } from "../servers/connections";
import { readServersPreference } from "../servers/targets";
import type { BackendStore } from "../state/backend";
import { allTabs } from "../state/merge";
import { readSidebarData, type SidebarData } from "./data";

// The servers seen connected and those the user disconnected, kept for this window.
export const windowConnections = new ConnectionMemory();

export function useSidebarData(store: BackendStore): SidebarData {
  const { side } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return useMemo(() => readSidebarData(side), [side]);
}

// The window's server entries (saved servers, live connections, servers of open tabs) with their status.
export function useServerEntries(
  store: BackendStore,
  nav: NavigationController,
  memory: ConnectionMemory = windowConnections,
): ServerEntry[] {
  const { prefs } = usePrefs();
  const { app, side } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const retries = useSyncExternalStore(nav.subscribe, nav.getRetries);
  const devices = useMemo(() => readSidebarData(side).devices, [side]);
  // Seen before the entries are built, so a dropped connection reads "lost" at once.
  useMemo(() => memory.observe(devices), [memory, devices]);
  return useMemo(
    () =>
      serverEntries({
        servers: readServersPreference(prefs.servers),
        devices,
        tabs: app ? allTabs(app) : [],
        retries,
        reopen: prefs.serverReopen,
        memory,
      }),
    [prefs.servers, prefs.serverReopen, devices, app, retries, memory],
  );
}
