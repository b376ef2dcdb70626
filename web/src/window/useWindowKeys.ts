// The window-wide routing of keys, the mouse's back and forward buttons and Ctrl+wheel zoom.
import { useEffect, useRef } from "react";

import { closeMenu, dialogState } from "../menus/store";
import { paneView, type PaneView, type Prefs } from "../prefs";
import type { WindowRenames } from "../rename/window";
import type { AppState, PaneId } from "../state/types";
import { isEditable, route } from "./keyboard";
import { wheelZoom, zoomBy, type WheelSum } from "./layout";
import type { Live } from "./live";

interface WindowKeysInput {
  // The action a key press is bound to, if any.
  actionOf: (e: KeyboardEvent) => string | null;
  // Runs an action for a pane; false when it was not handled.
  run: (action: string, side: PaneId) => boolean;
  renames: WindowRenames;
  setPaneView: (side: PaneId, patch: Partial<PaneView>) => void;
  // Set while a key pressed inside a terminal switches tabs.
  tabSwitchFromTerminal: { current: boolean };
  appRef: Live<AppState>;
  prefsRef: Live<Prefs>;
}

export function useWindowKeys({ actionOf, run, renames, setPaneView, tabSwitchFromTerminal, appRef, prefsRef }: WindowKeysInput) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      const ds = dialogState();
      const blocked =
        e.defaultPrevented ||
        ds.prompt !== null ||
        ds.confirm !== null ||
        renames.flow.getSnapshot() !== null ||
        !!document.querySelector(".mantine-Modal-root [role=dialog]");
      const r = route({
        action: actionOf(e),
        key: e.key,
        ctrl: e.ctrlKey,
        alt: e.altKey,
        meta: e.metaKey,
        composing: e.isComposing,
        menuOpen: ds.menu !== null,
        blocked,
        inTerminal: !!target?.closest(".bottom-panel__host"),
        inSearchField: !!target?.closest(".pane-search"),
        inEditable: isEditable(target) || (e.key === " " && target?.tagName === "BUTTON"),
        inView: !!target?.closest('[role="listbox"].view'),
      });
      if (r === "close-menu") {
        closeMenu();
        e.preventDefault();
        return;
      }
      if (r !== "run") return;
      const side = appRef.current.active_pane;
      const action = actionOf(e)!;
      tabSwitchFromTerminal.current =
        !!target?.closest(".bottom-panel__host") && (action === "nextTab" || action === "previousTab");
      try {
        if (run(action, side)) {
          e.preventDefault();
          e.stopPropagation();
        }
      } finally {
        tabSwitchFromTerminal.current = false;
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [actionOf, run, renames, tabSwitchFromTerminal, appRef]);

  // The mouse's back and forward buttons.
  useEffect(() => {
    const onUp = (e: PointerEvent) => {
      if (e.button !== 3 && e.button !== 4) return;
      const ds = dialogState();
      if (ds.menu || ds.prompt || ds.confirm) return;
      e.preventDefault();
      run(e.button === 3 ? "back" : "forward", appRef.current.active_pane);
    };
    window.addEventListener("pointerup", onUp);
    return () => window.removeEventListener("pointerup", onUp);
  }, [run, appRef]);

  // Ctrl+wheel zooms the pane under the pointer.
  const wheel = useRef<WheelSum>({ pane: null, sum: 0 });
  useEffect(() => {
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey || e.altKey) return;
      const target = e.target instanceof Element ? e.target : null;
      const paneEl = target?.closest("[data-pane]") as HTMLElement | null;
      if (!paneEl || !target?.closest(".view")) return;
      e.preventDefault();
      const side = paneEl.dataset.pane as PaneId;
      const { next, steps } = wheelZoom(wheel.current, side, e.deltaY, e.deltaMode === 1);
      wheel.current = next;
      if (steps !== 0) setPaneView(side, { zoom: zoomBy(paneView(prefsRef.current, side).zoom, steps) });
    };
    window.addEventListener("wheel", onWheel, { passive: false });
    return () => window.removeEventListener("wheel", onWheel);
  }, [setPaneView, prefsRef]);
}
