// The window's side of the actions: the host the action catalogue calls (built from the window's flows,
// dialogs and stores), the context of a pane the actions are bound to, and what the keys, menus, bars
// and preview hosts run through it. The host is put together from its parts (hostActions.ts: the
// window, its tabs and dialogs; hostEntryActions.ts: the selection, the entries and the terminals);
// the actions bound to a pane are in boundActions.ts.
import { useCallback, useMemo } from "react";

import type { ActionHost } from "../actions";
import type { WindowViewMenus } from "../contextmenu";
import type { BrowseHost } from "../desktop";
import * as core from "../ipc/commands.gen";
import type { PaneId } from "../state/types";
import type { BarMenus } from "./barMenus";
import { useBoundActions } from "./boundActions";
import { useWindowActions } from "./hostActions";
import { useEntryActions, useSelectionActions, useTerminalActions } from "./hostEntryActions";
import type { Live } from "./live";
import { joined, type FlowParts, type PaneParts } from "./parts";
import type { WindowTerminals } from "./useTerminals";
import type { WindowBase } from "./useWindowBase";

// What the host reads: the window's ground, its panes, terminals and flows, and the palette and menus
// it opens.
export interface ActionHostInput {
  base: WindowBase;
  panes: PaneParts;
  terminals: WindowTerminals;
  flows: FlowParts;
  openPalette: () => void;
  viewMenusRef: Live<WindowViewMenus | null>;
  barMenusRef: Live<BarMenus | null>;
}

// The host of the actions and the actions bound to a pane's context.
export function useActionHost(input: ActionHostInput) {
  const { base, barMenusRef } = input;
  const { nav } = base;
  // Where the entries a pane opens are shown: its tab, new tabs of the pane, or the other pane.
  const browseFor = useCallback(
    (side: PaneId, tabId: string): BrowseHost => ({
      canBrowse: (location) => core.canBrowse({ path: location }),
      navigate: (location) => void nav.navigate(side, tabId, location),
      openLocation: (location, how) => {
        if (how === "other-pane") barMenusRef.current?.openInOtherPane(side, location);
        else void nav.openNewTab(side, location, how === "tab");
      },
    }),
    [nav, barMenusRef],
  );
  const windowActions = useWindowActions(input);
  const selectionActions = useSelectionActions(input);
  const entryActions = useEntryActions(input, browseFor);
  const terminals = useTerminalActions(input);
  const actionHost = useMemo<ActionHost>(
    () => ({ ...windowActions, ...selectionActions, ...entryActions, terminals }),
    [windowActions, selectionActions, entryActions, terminals],
  );
  const bound = useBoundActions(actionHost, input);
  return joined({ browseFor, actionHost }, bound);
}

export type ActionHostParts = ReturnType<typeof useActionHost>;
