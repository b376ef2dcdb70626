// The flows behind the entries of the file views' menus: the tab a pane shows, the trash's place, the
// command bar's placement with the undo of hiding it, opening a folder in the other pane, restoring
// entries from the trash and extracting archives next to themselves.

import { reportError, reportItemErrors } from "../failures";
import { restore, RESTORED_NOTICE_MS, trashPlace, type Chosen } from "../fileops";
import type { ShownEntry } from "../files/visible";
import type { CommandBarPlacement } from "../frame/mainMenu";
import { callCommand, extractArchives } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import { windowNotice } from "../sidebar/actions";
import type { BackendStore } from "../listing/backend";
import { otherSide, paneKey, shownTab } from "../state/merge";
import { readOutcome } from "../state/outcome";
import { setView } from "../state/tabState";
import type { PaneId, TabState } from "../state/types";
import { entryKey } from "./entries";
import type { WindowViewMenusDeps } from "./window";

// The notice after hiding the command bar, with an undo button that brings it back.
export const COMMAND_BAR_HIDDEN_ID = "command-bar-hidden";
export const COMMAND_BAR_HIDDEN_TEXT = "Command bar hidden. You can show it again from the main menu.";
const UNDO_NOTICE_MS = 6000;

export function windowMenuFlows(deps: WindowViewMenusDeps) {
  const { store, tabs, nav } = deps;

  const shown = (side: PaneId): TabState | undefined => (store.app ? shownTab(store.app[paneKey(side)]) : undefined);
  const trash = () => trashPlace(store.getSnapshot().side, deps.prefs().sidebarPlaces);

  const setCommandBar = (placement: CommandBarPlacement) => {
    const before = deps.prefs().commandBar;
    if (placement === before) return;
    deps.setPrefs({ commandBar: placement });
    if (placement === "hidden") {
      windowNotice({
        id: COMMAND_BAR_HIDDEN_ID,
        message: COMMAND_BAR_HIDDEN_TEXT,
        ms: UNDO_NOTICE_MS,
        undo: () => deps.setPrefs({ commandBar: before }),
      });
    }
  };

  const openInOtherPane = (side: PaneId, location: string) => {
    if (!deps.prefs().split) deps.setPrefs({ split: true });
    const other = otherSide(side);
    const there = shown(other);
    if (there) void nav.navigate(other, there.id, location);
    else void nav.openNewTab(other, location);
  };

  const restoreHost = {
    call: callCommand,
    apply: (state: Parameters<BackendStore["applySnapshot"]>[0]) => store.applySnapshot(state),
    clearSelection: (tabId: string) => tabs.update((s) => setView(s, tabId, { selected: [], cursor: tabs.view(tabId).cursor })),
    reportError,
    reportItemErrors,
    notice: (message: string) => windowNotice({ id: "restored", message, ms: RESTORED_NOTICE_MS }),
  };

  const restoreEntries = (side: PaneId, tab: TabState, entries: readonly ShownEntry[]) => {
    const c: Chosen = { paneId: side, tab, names: entries.map(entryKey) };
    void restore(restoreHost, c);
  };

  const extract = (side: PaneId, tab: TabState, entries: readonly ShownEntry[], mode: "here" | "folder") => {
    const fileNames = entries.map(entryKey);
    extractArchives({ paneId: side, tabId: tab.id, fileNames, mode, destination: null, opId: opId("extract") })
      .then((o) => deps.renames.flow.applyOutcome(readOutcome(o), tab.id, tab.current_path))
      .catch(reportError);
  };

  return { shown, trash, setCommandBar, openInOtherPane, restoreEntries, extract };
}
