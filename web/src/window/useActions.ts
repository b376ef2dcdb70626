// The actions as one part of the window (parts.ts): their host and the actions bound to a pane, the keys'
// bindings, the command palette, the main menu, the menus of the views, top bars and tab strips, and the
// window-wide keys.
import { useCallback, useMemo, useRef } from "react";

import type { WindowViewMenus } from "../contextmenu";
import { effectiveBindings, resolveKey, shortcutLabel } from "../prefs";
import { useActionHost } from "./actionHost";
import type { BarMenus } from "./barMenus";
import { useMainMenu } from "./mainMenu";
import { joined, type ActionParts, type FlowParts, type PaneParts } from "./parts";
import { useWindowMenus } from "./useMenus";
import { usePalette } from "./usePalette";
import type { WindowTerminals } from "./useTerminals";
import type { WindowBase } from "./useWindowBase";
import { useWindowKeys } from "./useWindowKeys";

export function useActions(base: WindowBase, panes: PaneParts, terminals: WindowTerminals, flows: FlowParts): ActionParts {
  const palette = usePalette(panes.focusActive);
  const mainMenu = useMainMenu();
  const viewMenusRef = useRef<WindowViewMenus | null>(null);
  const barMenusRef = useRef<BarMenus | null>(null);
  const host = useActionHost({ base, panes, terminals, flows, openPalette: palette.openPalette, viewMenusRef, barMenusRef });

  const bindings = useMemo(() => effectiveBindings(base.keymaps, base.prefs.keyMode), [base.keymaps, base.prefs.keyMode]);
  const actionOf = useCallback((e: KeyboardEvent | React.KeyboardEvent) => resolveKey(bindings, e), [bindings]);
  const actionOfRef = useRef(actionOf);
  actionOfRef.current = actionOf;
  flows.shortcutRef.current = (action) => shortcutLabel(bindings, action).split(" / ")[0];

  // The menus of the file views (entries and background), built when they open from the latest
  // actions and shortcuts.
  const runRef = useRef(host.run);
  runRef.current = host.run;
  const bindRef = useRef(host.bindFor);
  bindRef.current = host.bindFor;
  const bindingsRef = useRef(bindings);
  bindingsRef.current = bindings;
  const menus = useWindowMenus(base, panes, terminals, flows, { browseFor: host.browseFor, runRef, bindRef, bindingsRef });
  viewMenusRef.current = menus.viewMenus;
  barMenusRef.current = menus.barMenus;
  const { appRef, prefsRef } = base;
  const togglePreviewPanel = useCallback(
    () => void runRef.current("previewPanel", appRef.current.active_pane ?? "left"),
    [appRef],
  );

  useWindowKeys({
    actionOf,
    run: host.run,
    renames: flows.renames,
    setPaneView: panes.setPaneView,
    tabSwitchFromTerminal: terminals.tabSwitchFromTerminal,
    appRef,
    prefsRef,
  });
  return joined(host, palette, mainMenu, menus, { bindings, actionOf, actionOfRef, togglePreviewPanel });
}
