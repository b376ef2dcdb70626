// What every part of the window starts from: the preferences (also as they are now, for handlers), the
// sidebar's data, the servers with their retries, the bookmark and server actions, the path bar in
// editing, the tabs' views, the open menu or dialog, the active pane and the file views.
import { useMemo, useRef, useState, useSyncExternalStore } from "react";

import { dialogState, subscribeDialogs } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import { paneView, usePrefs } from "../prefs";
import { useServerEntries, windowBookmarkActions, windowConnections, windowServerActions } from "../sidebar";
import type { BackendStore } from "../listing/backend";
import type { TabStateStore } from "../state/tabState";
import type { AppState, PaneId } from "../state/types";
import type { FileViewHandle } from "../views/FileView";
import { LocationEditing } from "./editing";

export type WindowBase = ReturnType<typeof useWindowBase>;

export function useWindowBase(app: AppState, store: BackendStore, nav: NavigationController, tabs: TabStateStore) {
  const { prefs, setPrefs, keymaps, store: prefsStore } = usePrefs();
  const { side: sidebarData } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const servers = useServerEntries(store, nav);
  const retries = useSyncExternalStore(nav.subscribe, nav.getRetries);
  // The `bookmark` action, the path bar's bookmark toggle and the sidebar share one set of actions.
  const bookmarks = useMemo(() => windowBookmarkActions(store, prefsStore), [store, prefsStore]);
  // The sidebar's buttons and the server menu share one set of server actions.
  const serverActions = useMemo(() => windowServerActions(store, nav, prefsStore, windowConnections), [store, nav, prefsStore]);
  // The tab whose path bar is in editing (at most one).
  const [editing] = useState(() => new LocationEditing());
  const tabState = useSyncExternalStore(tabs.subscribe, tabs.getSnapshot);
  const dialogs = useSyncExternalStore(subscribeDialogs, dialogState);
  const active: PaneId = app.active_pane ?? "left";
  const split = prefs.split;
  const views = useRef<Record<PaneId, FileViewHandle | null>>({ left: null, right: null });
  // Handlers read the preferences as the store holds them now, not as last drawn: a key pressed before
  // the window has drawn a change acts on the change.
  const prefsRef = useMemo(
    () => ({
      get current() {
        return prefsStore.getSnapshot().prefs;
      },
    }),
    [prefsStore],
  );
  const appRef = useRef(app);
  appRef.current = app;
  // The view of a pane is built anew when its mode changes to or from the column view.
  const activeMode = paneView(prefs, active).viewMode;
  const menuOrDialog = dialogs.menu !== null || dialogs.prompt !== null || dialogs.confirm !== null;
  return {
    app,
    store,
    nav,
    tabs,
    prefs,
    setPrefs,
    keymaps,
    prefsStore,
    sidebarData,
    servers,
    retries,
    bookmarks,
    serverActions,
    editing,
    tabState,
    active,
    split,
    views,
    prefsRef,
    appRef,
    activeMode,
    menuOrDialog,
  };
}
