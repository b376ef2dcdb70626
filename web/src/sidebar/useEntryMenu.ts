// The entry menu as the sidebar opens it on its rows and tree folders, with what the menu reaches: the
// bookmark style popover, and disconnecting servers and unmounting volumes (the window's handlers when
// it gives them, else the sidebar's own).
import { useMemo, useState } from "react";

import type { NavigationController } from "../navigation/controller";
import { usePrefs, type Bindings } from "../prefs";
import type { BackendStore } from "../listing/backend";
import { windowServerActions, type BookmarkActions } from "./actions";
import type { Bookmark } from "./bookmarks";
import type { SidebarData, Volume } from "./data";
import { windowDevices } from "./devices";
import { openEntryMenu } from "./menus";
import type { MenuPoint } from "./row";
import type { NavigateMode, SidebarEntry, SidebarProps } from "./Sidebar";
import { windowConnections } from "./useSidebar";

interface EntryMenuInputs {
  store: BackendStore;
  nav: NavigationController;
  data: SidebarData;
  actions: BookmarkActions;
  bindings: Bindings;
  navigate(path: string, mode: NavigateMode, bookmark?: boolean): void;
  root: React.RefObject<HTMLElement>;
}

export function useEntryMenu(props: SidebarProps, c: EntryMenuInputs) {
  const { store, nav } = c;
  const prefsContext = usePrefs();
  const [styling, setStyling] = useState<{ bookmark: Bookmark; x: number; y: number } | null>(null);
  const devices = useMemo(() => windowDevices(store), [store]);
  const ownActions = useMemo(
    () => props.serverActions ?? windowServerActions(store, nav, prefsContext.store, props.memory ?? windowConnections),
    [props.serverActions, prefsContext.store, store, nav, props.memory],
  );
  const disconnect = (target: string) =>
    props.onDisconnect ? props.onDisconnect(target) : void ownActions.run(target, "disconnect");
  const unmount = (volume: Volume) => (props.onUnmount ? props.onUnmount(volume) : void devices.unmount(volume, false));

  const entryMenu = (e: React.MouseEvent | MenuPoint, entry: SidebarEntry) =>
    openEntryMenu(
      {
        onContextMenu: props.onContextMenu,
        onOpenInOtherPane: props.onOpenInOtherPane,
        onTerminalHere: props.onTerminalHere,
        onCleanFolder: props.onCleanFolder,
        store,
        data: c.data,
        sidebarPlaces: prefsContext.prefs.sidebarPlaces,
        actions: c.actions,
        bindings: c.bindings,
        anchorOf: (path) => c.root.current?.querySelector(`[data-sidebar-row][data-path="${CSS.escape(path)}"]`) ?? null,
        navigate: c.navigate,
        style: (bookmark, x, y) => setStyling({ bookmark, x, y }),
        devices,
        disconnect: (target) => disconnect(target),
      },
      e,
      entry,
    );
  return { entryMenu, styling, closeStyling: () => setStyling(null), disconnect, unmount };
}
