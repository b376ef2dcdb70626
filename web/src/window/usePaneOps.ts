// What the window offers its panes: their views' settings, activating a pane, the devices' reconnection,
// the age of each server tab's listing, "Open in Terminal Here", the entries a bottom panel shows and
// moving the preview between the right sidebar and the bottom panel.
import { useCallback, useMemo } from "react";

import type { ShownEntry, VisibleEntries } from "../files/visible";
import { paneView, type PaneView, type Prefs } from "../prefs";
import { ListingAges } from "../servers/connections";
import { windowDevices } from "../sidebar/devices";
import { allTabs, paneKey, shownTab } from "../state/merge";
import type { PaneId, TabState } from "../state/types";
import type { TerminalsStore } from "../terminal/store";
import type { WindowBase } from "./useWindowBase";

interface PaneOpsInput {
  visible: VisibleEntries;
  terminalStore: TerminalsStore;
  focusActive: () => void;
}

export function usePaneOps(base: WindowBase, { visible, terminalStore, focusActive }: PaneOpsInput) {
  const { app, store, nav, tabs, setPrefs, servers, appRef, prefsRef } = base;
  const setPaneView = useCallback(
    (side: PaneId, patch: Partial<PaneView>) =>
      setPrefs((p: Prefs) => ({ paneViews: { ...p.paneViews, [side]: { ...paneView(p, side), ...patch } } })),
    [setPrefs],
  );

  const activatePane = useCallback((side: PaneId) => void nav.activatePane(side), [nav]);

  const tabOf = (side: PaneId): TabState | undefined => shownTab(appRef.current[paneKey(side)]);
  const devices = useMemo(() => windowDevices(store), [store]);
  // When each server tab's listing last changed while its server was connected.
  const ages = useMemo(() => new ListingAges(), []);
  if (app)
    ages.update(allTabs(app), (target) => servers.some((s) => s.target === target && s.status === "connected"), Date.now());
  // "Open in Terminal Here": a new tab of the pane on the folder, with its terminal panel shown.
  const terminalHere = useCallback(
    (side: PaneId, location: string) =>
      void nav.openNewTab(side, location, true, [], (tab) => {
        activatePane(side);
        if (tab.capabilities.shell && terminalStore.tab(tab.id).shown !== "terminal")
          terminalStore.open(tab.id, tab.current_path);
      }),
    [nav, activatePane, terminalStore],
  );
  // The entry under a tab's cursor, as the view shows it.
  const cursorEntry = useCallback(
    (tab: TabState) => {
      const cursor = tabs.view(tab.id).cursor;
      return cursor === null ? undefined : visible.visible(tab).find((e) => (e.reference ?? e.name) === cursor);
    },
    [tabs, visible],
  );

  // The entries a bottom panel's preview and info views show: the selection when it holds several, else
  // the cursor entry, else the first selected one.
  const panelEntries = useCallback(
    (tab: TabState): ShownEntry[] => {
      const keys = new Set(tabs.view(tab.id).selected);
      const selected = visible.visible(tab).filter((e) => keys.has(e.reference ?? e.name));
      if (selected.length > 1) return selected;
      const cursor = cursorEntry(tab) ?? selected[0];
      return cursor ? [cursor] : [];
    },
    [tabs, visible, cursorEntry],
  );
  // Moves the preview between the right sidebar and the bottom panel of the active tab.
  const movePreview = useCallback(() => {
    const tab = tabOf(appRef.current.active_pane ?? "left");
    const focus = document.activeElement as HTMLElement | null;
    const inPanels = !!focus?.closest(".bottom-panel, .preview-panel");
    if (prefsRef.current.previewPlace === "panel") {
      setPrefs({ previewPlace: "sidebar", previewPanel: true });
      terminalStore.clearPreviews();
    } else {
      setPrefs({ previewPlace: "panel", previewPanel: false });
      if (tab) terminalStore.show(tab.id, "preview", false);
    }
    if (inPanels) focusActive();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [setPrefs, terminalStore]);
  return { setPaneView, activatePane, tabOf, devices, ages, terminalHere, cursorEntry, panelEntries, movePreview };
}

export type PaneOps = ReturnType<typeof usePaneOps>;
