// The pane's tab strip, shown when the pane has several tabs or the window is split; made again only
// when the pane's bars are (not at every snapshot of a streaming listing) or when the number of
// terminals of one of its tabs changes.
import { useCallback, useMemo, useSyncExternalStore } from "react";

import { TabStrip } from "../../tabs";
import type { TerminalsStore } from "../../terminal/store";
import type { PaneProps } from "./props";

const NO_SUBSCRIPTION = () => () => undefined;

// The number of terminals of each of the pane's tabs, as one text that changes only when a count does
// (not when a terminal's title or output does).
function useTerminalCounts(store: TerminalsStore | undefined, tabIds: readonly string[]): string {
  return useSyncExternalStore(store?.subscribe ?? NO_SUBSCRIPTION, () =>
    store ? tabIds.map((id) => store.tab(id).terminals.length).join(",") : "",
  );
}

export function usePaneTabStrip(p: PaneProps, bars: PaneProps, showStrip: boolean) {
  const { side } = p;
  const store = p.terminals;
  const counts = useTerminalCounts(
    store,
    p.pane.tabs.map((t) => t.id),
  );
  // A new function whenever a count changes, so that the strip labels its tabs again.
  const terminals = useCallback(
    (tabId: string) => store?.tab(tabId).terminals.length ?? 0,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [store, counts],
  );
  return useMemo(
    () =>
      showStrip && (
        <TabStrip
          side={side}
          pane={p.pane}
          nav={p.nav}
          servers={p.servers}
          retries={p.retries}
          homePath={p.homePath}
          trash={p.trash}
          terminals={terminals}
          onClose={(tabId) => p.onCloseTab(side, tabId)}
          onContextMenu={(e, t) => p.onTabMenu(side, t, e)}
          onMoveIn={(tabId, index) => p.onMoveTab(side === "left" ? "right" : "left", tabId, index)}
          onPane={p.onReplacePane}
          canDropFiles={p.canDropFiles}
          onDropFiles={p.onDropFiles}
        />
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [bars, terminals],
  );
}
