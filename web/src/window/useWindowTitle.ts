// The active tab and what names it: the window's title, the home folder and the trash the tab titles
// are told from, and the server folder it shows joining the recent ones.
import { useEffect, useMemo } from "react";

import { trashPlace } from "../fileops";
import type { Prefs, PrefsContextValue } from "../prefs";
import { targetOf } from "../servers/targets";
import { recordVisit } from "../servers/visits";
import { readSidebarData } from "../sidebar";
import type { BackendSnapshot } from "../listing/backend";
import { paneKey, shownTab } from "../state/merge";
import type { AppState, PaneId, TabState } from "../state/types";
import { tabTitle } from "../tabs/labels";
import { homeOf } from "./home";
import { activeTitle } from "./status";

interface WindowTitleInput {
  app: AppState;
  active: PaneId;
  prefs: Prefs;
  prefsStore: PrefsContextValue["store"];
  sidebarData: BackendSnapshot["side"];
}

export function useWindowTitle({ app, active, prefs, prefsStore, sidebarData }: WindowTitleInput) {
  const activeTab = shownTab(app[paneKey(active)]);
  // The server folder the active tab shows joins the recent ones once the configuration folder is known.
  const shownServerFolder =
    activeTab && !activeTab.unavailable && targetOf(activeTab.current_path) !== null ? activeTab.current_path : null;
  const configKnown = prefsStore.getSnapshot().configDirectory !== null;
  useEffect(() => {
    if (shownServerFolder !== null && configKnown) recordVisit(prefsStore, shownServerFolder, false);
  }, [shownServerFolder, configKnown, prefsStore]);
  const homePath = homeOf(sidebarData);
  // One record while the sidebar and its places stay: the panes keep their bars while it does.
  const trash = useMemo(() => trashPlace(sidebarData, prefs.sidebarPlaces), [sidebarData, prefs.sidebarPlaces]);
  const canRestoreTrash = readSidebarData(sidebarData).can_restore_trash;
  const shownTitle = (tab: TabState) => tabTitle(tab, homePath, trash);
  const overview = prefsStore.getSnapshot().workspaces;
  const title = activeTab ? activeTitle(shownTitle(activeTab), activeTab.current_path, overview) : "Tovrel";
  useEffect(() => {
    document.title = title;
  }, [title]);
  return { activeTab, homePath, trash, canRestoreTrash, shownTitle };
}

export type WindowTitle = ReturnType<typeof useWindowTitle>;
