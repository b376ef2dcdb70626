// What the pane's status bar shows besides the preferences: the text of the counts, whether the tab's
// server is down (and its files shown), and whether the tab's terminal panel is shown.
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
  // The tab's server is not connected (the pane is marked), and its files are shown (the status bar says
  // how old they are).
  const serverDown = !!p.servers.find((s) => s.target === targetOf(tab.current_path) && s.status !== "connected");
  const offline = serverDown && tab.files.length > 0;
  const panelShown = useSyncExternalStore((p.terminals ?? NO_TERMINALS).subscribe, () => !!p.terminals?.tab(tab.id).shown);

  return { status, offline, serverDown, panelShown };
}
