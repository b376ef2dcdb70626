// The pane's tab strip, shown when the pane has several tabs or the window is split; made again only
// when the pane's bars are (not at every snapshot of a streaming listing).
import { useMemo } from "react";

import { TabStrip } from "../../tabs";
import type { PaneProps } from "./props";

export function usePaneTabStrip(p: PaneProps, bars: PaneProps, showStrip: boolean) {
  const { side } = p;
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
          onClose={(tabId) => p.onCloseTab(side, tabId)}
          onContextMenu={(e, t) => p.onTabMenu(side, t, e)}
          onMoveIn={(tabId, index) => p.onMoveTab(side === "left" ? "right" : "left", tabId, index)}
          onPane={p.onReplacePane}
        />
      ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [bars],
  );
}
