// The flows that change files, as the window offers them: undo, moving to the trash and deleting,
// new entries and renaming in place, transfers with the clipboard marks, drags and drops (from the
// window and from other applications), and the analysis dialogs' outcomes.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import { setAnalysisHandlers } from "../analysis";
import { reportError, reportItemErrors } from "../failures";
import { cursorAfterRemoval, trashName, trashPlace, UNDO_NOTICE_MS, windowFileOps } from "../fileops";
import type { VisibleEntries } from "../files/visible";
import { unlisten } from "../ipc/invoke";
import * as core from "../ipc/commands.gen";
import { windowRenames, type RenameScope } from "../rename";
import { longLocationLabel, readServersPreference, targetOf } from "../servers/targets";
import { windowNotice } from "../sidebar";
import { dialogState } from "../menus/store";
import { allTabs, paneKey, shownTab } from "../state/merge";
import type { AppState, PaneId } from "../state/types";
import type { windowTerminals } from "../terminal/window";
import { entryDragsFor, installDropHandling, locationAt, TransfersStore, windowTransfers, type DropPreview } from "../transfers";
import type { WindowTransfers } from "../transfers/window";
import type { Live } from "./live";
import type { WindowBase } from "./useWindowBase";

// How long the notice after an undo stays.
const UNDONE_NOTICE_MS = 2500;

interface FileFlowsInput {
  visible: VisibleEntries;
  terms: ReturnType<typeof windowTerminals>;
}

export function useFileFlows(
  { app, store, nav, tabs, servers, views, appRef, prefsRef }: WindowBase,
  { visible, terms }: FileFlowsInput,
) {
  const undo = useCallback(() => {
    core.undo().then((outcome) => {
      store.applySnapshot(outcome.state);
      const errors = outcome.errors ?? [];
      if (errors.length > 0) reportItemErrors(errors);
      else windowNotice({ id: "undone", message: `Undone: ${outcome.label}`, ms: UNDONE_NOTICE_MS });
    }, reportError);
  }, [store]);
  useEffect(() => {
    const applyOutcome = (outcome: core.Outcome) => {
      store.applySnapshot(outcome.state);
      if (outcome.errors.length > 0) reportItemErrors(outcome.errors);
    };
    setAnalysisHandlers({
      applyOutcome,
      trashed: (outcome, label, restorable) => {
        applyOutcome(outcome);
        if (outcome.errors.length > 0) return;
        const name = trashName(trashPlace(store.getSnapshot().side, prefsRef.current.sidebarPlaces));
        windowNotice({
          id: `undo-${Date.now()}`,
          message: `${label} moved to the ${name}`,
          ms: UNDO_NOTICE_MS,
          undo: restorable && outcome.state.undo_label ? undo : undefined,
        });
      },
      reveal: (folder, select) => {
        const side = appRef.current.active_pane ?? "left";
        const t = shownTab(appRef.current[paneKey(side)]);
        if (t) void nav.navigate(side, t.id, folder, select);
      },
    });
  }, [store, nav, undo, appRef, prefsRef]);
  // Moving to the trash and deleting for good (the `trash` and `deleteForever` actions).
  const fileOps = useMemo(
    () =>
      windowFileOps({
        store,
        tabs,
        prefs: () => prefsRef.current,
        undo,
        cursorAfter: (tabId, removed) => {
          const tab = allTabs(appRef.current).find((t) => t.id === tabId);
          return tab
            ? cursorAfterRemoval(
                visible.visible(tab).map((e) => e.reference ?? e.name),
                removed,
              )
            : null;
        },
      }),
    [store, tabs, undo, visible, appRef, prefsRef],
  );
  // New folders and documents, and renaming in place (the `newFolder`, `newDocument` and `rename` actions).
  const renames = useMemo(
    () =>
      windowRenames({
        store,
        tabs,
        visible,
        nav,
        prefs: () => prefsRef.current,
        focusView: (side) => setTimeout(() => views.current[side]?.focus(), 0),
      }),
    [store, tabs, visible, nav, prefsRef, views],
  );
  // Clipboard marks, pastes, transfers to the other pane, duplicates, drops and the operations panel.
  const serversRef = useRef(servers);
  serversRef.current = servers;
  const [transferStore] = useState(() => new TransfersStore());
  useEffect(() => {
    const sub = core.onOperationProgress((payload) => transferStore.progress(payload));
    return () => void unlisten(sub);
  }, [transferStore]);
  const shortcutRef = useRef<(action: string) => string>(() => "");
  const transfers = useMemo(
    () =>
      windowTransfers({
        store,
        tabs,
        visible,
        transfers: transferStore,
        renames,
        prefs: () => prefsRef.current,
        shortcut: (action) => shortcutRef.current(action),
        connected: (location) => serversRef.current.some((s) => s.target === targetOf(location) && s.status === "connected"),
        focusView: (side) => setTimeout(() => views.current[side]?.focus(), 0),
      }),
    [store, tabs, visible, transferStore, renames, prefsRef, views],
  );
  const entryDrags = useMemo(
    () => ({ left: entryDragsFor("left", transfers), right: entryDragsFor("right", transfers) }),
    [transfers],
  );
  const [dropPreview, setDropPreview] = useState<DropPreview | null>(null);
  useEffect(() => installDropHandling(transfers, setDropPreview), [transfers]);
  useNativeDrops(transfers, terms, appRef);
  const displayLocation = useCallback(
    (location: string) => longLocationLabel(location, readServersPreference(prefsRef.current.servers).saved),
    [prefsRef],
  );
  const renaming = useSyncExternalStore(renames.flow.subscribe, renames.flow.getSnapshot);
  useEffect(() => renames.flow.follow(), [app, renames]);
  const renameScopes = useMemo(() => {
    const scope = (side: PaneId): RenameScope => {
      const shown = shownTab(app[paneKey(side)]);
      return {
        name: renaming && shown && renaming.tabId === shown.id && renaming.location === shown.current_path ? renaming.name : null,
        refused: renaming?.refused ?? null,
        commit: (text, direction) => renames.flow.commit(text, direction),
        cancel: (direction) => renames.flow.cancel(direction),
        edited: () => renames.flow.edited(),
      };
    };
    return { left: scope("left"), right: scope("right") };
    // Only the renaming record and the shown tabs and folders matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    renaming,
    renames,
    shownTab(app.left_pane)?.id,
    shownTab(app.left_pane)?.current_path,
    shownTab(app.right_pane)?.id,
    shownTab(app.right_pane)?.current_path,
  ]);
  return {
    undo,
    fileOps,
    renames,
    serversRef,
    transferStore,
    shortcutRef,
    transfers,
    entryDrags,
    dropPreview,
    displayLocation,
    renameScopes,
  };
}

export type FileFlows = ReturnType<typeof useFileFlows>;

// Files of other applications dropped on the window: on a terminal they are typed there as paths, on a
// pane or a folder they are transferred.
function useNativeDrops(transfers: WindowTransfers, terms: ReturnType<typeof windowTerminals>, appRef: Live<AppState>) {
  useEffect(() => {
    const sub = core.onDragDrop(({ paths, position }) => {
      const ds = dialogState();
      if (ds.prompt || ds.confirm || document.querySelector(".mantine-Modal-root [role=dialog]")) return;
      if (!appRef.current || !shownTab(appRef.current[paneKey(appRef.current.active_pane)])) return;
      // Files dropped on a terminal are typed there as paths.
      const slot = document.elementFromPoint(position.x, position.y)?.closest<HTMLElement>(".bottom-panel__slot");
      if (slot?.dataset.terminal) {
        terms.drop(slot.dataset.terminal, [], paths);
        return;
      }
      void transfers.nativeDrop(paths, locationAt(position));
    });
    return () => void unlisten(sub);
  }, [transfers, terms, appRef]);
}
