// The panes and their tabs as one part of the window (parts.ts): the entries each tab shows, the focus,
// what the panes are offered, the tabs' operations, the active tab with the window's title, and the
// panes' layout with the splitter.
import type { PaneId } from "../state/types";
import { joined, type PaneParts } from "./parts";
import { useSplitter } from "./splitter";
import { useViewFocus } from "./useFocus";
import { usePaneOps } from "./usePaneOps";
import { useShownEntries } from "./useShownEntries";
import { useTabOps } from "./useTabs";
import type { WindowTerminals } from "./useTerminals";
import type { WindowBase } from "./useWindowBase";
import { useWindowTitle } from "./useWindowTitle";

export function usePanes(base: WindowBase, { terminalStore, terms }: WindowTerminals): PaneParts {
  const shown = useShownEntries(base);
  const focus = useViewFocus(base);
  const { focusActive } = focus;
  const paneOps = usePaneOps(base, { visible: shown.visible, terminalStore, focusActive });
  const tabOps = useTabOps(base, { search: shown.search, terms, activatePane: paneOps.activatePane, focusActive });
  const title = useWindowTitle(base);
  const splitter = useSplitter(base.prefs.splitRatio, base.setPrefs);
  const { split, active, prefs } = base;
  const sides: PaneId[] = split ? ["left", "right"] : [active];
  const paneTopBars = split && prefs.duplicatePaneToolbar;
  return joined(shown, focus, paneOps, tabOps, title, { sides, paneTopBars, splitter });
}
