// The actions bound to a pane: the context of the file actions (the pane's shown tab with its selection,
// or a menu's targets) and what the keys, menus, command bar and preview hosts run through it.
import { useCallback, useMemo } from "react";

import { bindActions, runAction, typeActionButtons, type ActionContext, type ActionHost, type BoundActions } from "../actions";
import type { ShownEntry } from "../files/visible";
import type { PreviewEntry } from "../preview/kinds";
import type { PaneId } from "../state/types";
import { isDrivesOverview } from "../transfers/actions";
import type { ActionHostInput } from "./actionHost";

export function useBoundActions(actionHost: ActionHost, input: ActionHostInput) {
  const { tabs, appRef } = input.base;
  const { visible } = input.panes;
  const { transfers } = input.flows;
  // The context of the file actions for a pane: its shown tab with the selection (or a menu's targets).
  const actionContext = useCallback(
    (side: PaneId, target: ShownEntry | null = null, files?: readonly ShownEntry[]): ActionContext | null => {
      const t = transfers.context(side, target);
      if (!t) return null;
      const cursorKey = tabs.view(t.tab.id).cursor;
      const cursor =
        cursorKey === null ? null : (visible.visible(t.tab).find((e) => (e.reference ?? e.name) === cursorKey) ?? null);
      return {
        paneId: side,
        tab: t.tab,
        files: files ?? t.selected,
        target: t.target,
        cursor,
        targetCapabilities: t.targetCapabilities ?? null,
        inTrash: t.inTrash,
        deviceOverview: isDrivesOverview(t.tab),
        trashName: t.trashName,
        clipboardPaths: appRef.current.clipboard?.paths ?? [],
        split: t.split,
        destination: t.destination,
        destinationInTrash: t.destinationInTrash,
        host: actionHost,
      };
    },
    [transfers, tabs, visible, actionHost, appRef],
  );
  const bindFor = useCallback(
    (side: PaneId, target: ShownEntry | null = null, files?: readonly ShownEntry[]): BoundActions => {
      const c = actionContext(side, target, files);
      return c ? bindActions(c) : new Map();
    },
    [actionContext],
  );

  // Runs an action of the catalogue by id for a pane; false when it was not handled.
  const run = useCallback((action: string, side: PaneId): boolean => runAction(bindFor(side), action), [bindFor]);
  // The type actions of an entry of a pane, as the preview hosts show them.
  const typeActionsOf = useCallback(
    (side: PaneId, entry: PreviewEntry | null | undefined) => {
      const c = entry ? actionContext(side, null, [entry as unknown as ShownEntry]) : null;
      return c ? typeActionButtons(c) : [];
    },
    [actionContext],
  );
  const paneActions = useMemo(
    () => ({
      left: (entry: PreviewEntry) => typeActionsOf("left", entry),
      right: (entry: PreviewEntry) => typeActionsOf("right", entry),
    }),
    [typeActionsOf],
  );
  // The command bar's view of a pane: its context with the actions bound to the selection and to
  // the folder itself.
  const barOf = useCallback(
    (side: PaneId) => {
      const c = actionContext(side);
      return c ? { context: c, selection: bindActions(c), folder: bindActions({ ...c, files: [] }) } : null;
    },
    [actionContext],
  );
  return { bindFor, run, typeActionsOf, paneActions, barOf };
}
