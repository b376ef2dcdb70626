// The main menu of the header bar. It reads its actions when it opens, from the latest drawing: the
// header bar keeps what it drew while the window is drawn again for each snapshot of a listing
// streaming in.
import { useMemo, useRef } from "react";

import { openClean, openJump } from "../analysis";
import type { HeaderMenuActions } from "../frame";
import { settingsMenuActions } from "../settings";
import { mainMenuWorkspaceEntry } from "../workspaces";
import { liveFields } from "./held";
import type { WindowParts } from "./parts";

export function useMainMenu() {
  const mainMenuNow = useRef<HeaderMenuActions>({ hasActiveTab: false });
  const mainMenu = useMemo(() => liveFields(mainMenuNow), []);
  return { mainMenu, mainMenuNow };
}

export type MainMenu = ReturnType<typeof useMainMenu>;

// The main menu's actions as the window is drawn now.
export function mainMenuActions({ base, panes, flows, actions }: WindowParts): HeaderMenuActions {
  const { app, nav, active, prefsStore } = base;
  const { activeTab, focusActive, reopenTab, jumpTo, openLibraryOf, openConnect } = panes;
  const { undo, transfers, workspaces, workspaceMenuOptions } = flows;
  const { run, openPalette } = actions;
  return {
    hasActiveTab: !!activeTab,
    newTab: activeTab ? () => void nav.openNewTab(active, activeTab.current_path) : undefined,
    newWindow: activeTab ? () => void run("newWindow", active) : undefined,
    reopenTab: () => void reopenTab(active),
    undo: app.undo_label ? { label: app.undo_label, run: undo } : null,
    operations: () => transfers.openHistory(),
    jump: () => openJump(activeTab?.current_path ?? null, jumpTo),
    library: activeTab ? () => openLibraryOf(active, activeTab) : undefined,
    tools: activeTab
      ? {
          compare: () => void run("compare", active),
          duplicates: () => void run("duplicates", active),
          cleanFolder: () => openClean(activeTab.current_path, true),
        }
      : undefined,
    commandPalette: openPalette,
    ...settingsMenuActions(focusActive),
    connectServer: () => openConnect(active),
    workspace: mainMenuWorkspaceEntry(workspaces, prefsStore.getSnapshot().workspaces, workspaceMenuOptions()),
  };
}
