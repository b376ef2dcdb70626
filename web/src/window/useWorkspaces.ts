// The window's workspace: the controller that switches, creates and manages workspaces (asking first
// whether programs in terminals may end, and carrying the terminal lists across), the chip's menu
// options and the `workspace` actions.
import { useCallback, useMemo } from "react";

import { effectiveBindings, shortcutLabel, type PrefsContextValue } from "../prefs";
import type { BackendStore } from "../listing/backend";
import { allTabs } from "../state/merge";
import type { AppState } from "../state/types";
import type { windowTerminals } from "../terminal/window";
import { openWorkspaceMenu, workspaceAction, WorkspaceController } from "../workspaces";
import type { Live } from "./live";

export function useWorkspaces(
  prefsStore: PrefsContextValue["store"],
  setPrefs: PrefsContextValue["setPrefs"],
  store: BackendStore,
  terms: ReturnType<typeof windowTerminals>,
  appRef: Live<AppState>,
) {
  const workspaces = useMemo(() => {
    const shells = terms.forSwitch(() => allTabs(appRef.current).map((t) => t.id));
    return new WorkspaceController(prefsStore, {
      confirmEndShells: shells.confirmEndShells,
      terminals: shells.terminals,
      replaceState: (s) => {
        shells.switched();
        store.setApp(s);
      },
    });
  }, [prefsStore, store, terms, appRef]);
  const workspaceMenuOptions = useCallback(() => {
    const snap = prefsStore.getSnapshot();
    return {
      shortcut: (a: string) => shortcutLabel(effectiveBindings(snap.keymaps, snap.prefs.keyMode), a).split(" / ")[0] ?? "",
      nameMode: snap.prefs.workspaceSwitcher === "name",
      toggleNameMode: () => setPrefs({ workspaceSwitcher: snap.prefs.workspaceSwitcher === "name" ? "icon" : "name" }),
    };
  }, [prefsStore, setPrefs]);
  const workspaceRun = useCallback(
    (action: string): boolean => {
      const overview = prefsStore.getSnapshot().workspaces;
      if (!overview) return false;
      return workspaceAction(
        workspaces,
        action,
        () => openWorkspaceMenu(workspaces, overview, workspaceMenuOptions()),
        overview.active,
      );
    },
    [prefsStore, workspaces, workspaceMenuOptions],
  );
  return { workspaces, workspaceMenuOptions, workspaceRun };
}

export type WorkspaceParts = ReturnType<typeof useWorkspaces>;
