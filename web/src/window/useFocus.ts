// Where the keyboard goes in the window: the active pane's view takes the focus back when a pane, a
// menu or a dialog leaves it nowhere, and F6 and Shift+F6 move through the active pane's areas, then
// the sidebar.
import { useCallback, useEffect, useMemo, useRef } from "react";

import type { PaneId } from "../state/types";
import { FocusCycle, type FocusArea } from "./focusCycle";
import type { LocationEditing } from "./editing";
import { isEditable } from "./keyboard";
import type { Live, ViewHandles } from "./live";
import type { AppState } from "../state/types";
import { paneKey, shownTab } from "../state/merge";

interface ViewFocusInput {
  views: ViewHandles;
  appRef: Live<AppState>;
  // What moves the focus when it changes: the active pane, split view and the active view's mode.
  active: PaneId;
  split: boolean;
  activeMode: string;
  // Whether a menu, a prompt or a confirmation is open.
  menuOrDialog: boolean;
  editing: LocationEditing;
}

export function useViewFocus({ views, appRef, active, split, activeMode, menuOrDialog, editing }: ViewFocusInput) {
  const focusActive = useCallback(() => {
    setTimeout(() => {
      const el = document.activeElement as HTMLElement | null;
      if (
        el &&
        el !== document.body &&
        (isEditable(el) || el.closest(".sidebar, .list-header, .tab-strip, .quick-filters, .bottom-panel"))
      )
        return;
      views.current[appRef.current.active_pane]?.focus();
    }, 0);
  }, [views, appRef]);
  // The view of a pane is built anew when its mode changes to or from the column view.
  useEffect(() => {
    focusActive();
  }, [active, split, activeMode, focusActive]);
  // A menu or dialog that closes gives the focus back to the view, unless the dialog it opened (the
  // palette's tags, say) already shows and holds it.
  const hadOverlay = useRef(false);
  useEffect(() => {
    if (hadOverlay.current && !menuOrDialog && !layerDialogShown()) focusActive();
    hadOverlay.current = menuOrDialog;
  }, [menuOrDialog, focusActive]);
  // The keyboard is never left with the page's body: when what held the focus leaves the page (a search
  // closed, a dialog gone, a button of the quick view drawn anew for the next entry), the dialog that
  // still shows takes it back, else the active view.
  useEffect(() => keepKeyboard(document.body, focusActive), [focusActive]);
  // F6 and Shift+F6: the areas of the active pane, then the sidebar.
  const focusCycle = useMemo(() => new FocusCycle(), []);
  const cycleFocus = useCallback(
    (side: PaneId, direction: 1 | -1) => {
      const tab = shownTab(appRef.current[paneKey(side)]);
      const panel = document.getElementById(`${side}-panel`);
      const topBar = document.querySelector<HTMLElement>(`.topbar[data-pane="${side}"]`);
      const areas: FocusArea[] = [
        {
          id: "view",
          element: panel?.querySelector<HTMLElement>('[role="listbox"].view') ?? null,
          enter: () => views.current[side]?.focus(),
        },
        {
          id: "path",
          element: topBar?.querySelector<HTMLElement>(".pathbar") ?? null,
          enter: () => {
            if (tab) editing.open(tab.id);
          },
        },
        {
          id: "search",
          element:
            panel?.querySelector<HTMLElement>(".pane-search") ??
            topBar?.querySelector<HTMLElement>('[data-testid="nav-search"]') ??
            null,
        },
        { id: "top", element: topBar },
        {
          id: "tabs",
          element: panel?.querySelector<HTMLElement>(".tabstrip") ?? null,
          preferred: () => panel?.querySelector<HTMLElement>('.tabstrip [role="tab"][aria-selected="true"]') ?? null,
        },
        { id: "commands", element: panel?.querySelector<HTMLElement>(".command-bar") ?? null },
        {
          id: "sidebar",
          element: document.querySelector<HTMLElement>("nav.sidebar"),
          preferred: () => document.querySelector<HTMLElement>('nav.sidebar [aria-current="location"]'),
        },
      ];
      focusCycle.move(areas, direction);
    },
    [focusCycle, editing, views, appRef],
  );
  return { focusActive, cycleFocus };
}

export type ViewFocus = ReturnType<typeof useViewFocus>;

// Whether a dialog of a layer at the end of the page shows.
function layerDialogShown(): boolean {
  return shownLayerDialog() !== null;
}

// The last dialog shown in a layer at the end of the page, if any.
function shownLayerDialog(): HTMLElement | null {
  const shown = [...document.querySelectorAll<HTMLElement>('body > [data-portal] [role="dialog"]')].filter(
    (el) => el.getClientRects().length > 0,
  );
  return shown.at(-1) ?? null;
}

// Watches the page below `root`: whenever a change removes what held the focus, leaving it with the
// page's body, the focus goes to the shown dialog's own field (or the dialog itself), else `toView` is
// called. Returns the end of the watch.
export function keepKeyboard(root: Node, toView: () => void): () => void {
  const observer = new MutationObserver((changes) => {
    const focused = document.activeElement;
    if (focused !== null && focused !== document.body) return;
    if (!changes.some((c) => c.removedNodes.length > 0)) return;
    const dialog = shownLayerDialog();
    if (dialog) (dialog.querySelector<HTMLElement>("[data-autofocus]") ?? dialog).focus();
    else toView();
  });
  observer.observe(root, { childList: true, subtree: true });
  return () => observer.disconnect();
}
