// What the pane's status bar shows besides the preferences: the text of the counts, whether the tab's
// server is connecting or down (and its files shown), and whether the tab's terminal panel is shown.
import { useSyncExternalStore } from "react";

import type { ShownEntry } from "../../files/visible";
import { targetOf } from "../../servers/targets";
import type { ViewState } from "../../state/tabState";
import { statusText } from "../status";
import type { PaneProps } from "./props";
import { coreSearch } from "./search";

const NO_TERMINALS = { subscribe: () => () => undefined };

export function usePaneStatus(p: PaneProps, entries: ShownEntry[], view: ViewState) {
  const { tab, prefs } = p;
  const status = statusText({
    visible: entries,
    files: tab.files,
    selected: view.selected,
    showHidden: prefs.showHidden,
    coreSearch: coreSearch(p.session),
    searchActive: p.session !== undefined,
  });
  // The tab's server is connecting (the status bar says it loads), or it is not connected: the pane is
  // marked, and when its files are shown the status bar says how old they are. A server that is still
  // connecting is not offline.
  const server = p.servers.find((s) => s.target === targetOf(tab.current_path))?.status;
  const connecting = server === "connecting";
  const serverDown = server !== undefined && server !== "connected" && !connecting;
  const offline = serverDown && tab.files.length > 0;
  const panelShown = useSyncExternalStore((p.terminals ?? NO_TERMINALS).subscribe, () => !!p.terminals?.tab(tab.id).shown);

  return { status, offline, serverDown, connecting, panelShown };
}
