// The main window: the header bar, the sidebar's place, one or two panes with the splitter, and the
// window-wide routing of keys and the mouse's back and forward buttons. The window is put together from
// hooks beside it, one per part it keeps, and drawn by the functions of panes.tsx, panels.tsx and
// topBars.tsx from what those hooks give (parts.ts).
import { Alert, Code, Loader } from "@mantine/core";
import { useCallback, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { WindowViewMenus } from "../contextmenu";
import { HeaderBar } from "../frame";
import type { NavigationController } from "../navigation/controller";
import { effectiveBindings, resolveKey, shortcutLabel } from "../prefs";
import type { BackendStore } from "../listing/backend";
import type { TabStateStore } from "../state/tabState";
import type { AppState, PaneId } from "../state/types";
import type { TerminalsStore } from "../terminal/store";
import { useActionHost } from "./actionHost";
import type { BarMenus } from "./barMenus";
import { mainMenuActions, useMainMenu } from "./mainMenu";
import { bottomPanelOf, DropPreviewView, placedBottomPanels, previewPanelOf, quickViewOf } from "./panels";
import { paneColumns, sidebarOf } from "./panes";
import type { QuickShown, WindowParts } from "./parts";
import { useSplitter } from "./splitter";
import { topBarOf } from "./topBars";
import { useCloseFlow } from "./useCloseFlow";
import { useDialogHosts } from "./useDialogHosts";
import { useFileFlows } from "./useFileFlows";
import { useViewFocus } from "./useFocus";
import { useWindowMenus } from "./useMenus";
import { paletteCommandsOf, usePalette } from "./usePalette";
import { usePaneOps } from "./usePaneOps";
import { useShownEntries } from "./useShownEntries";
import { useTabOps } from "./useTabs";
import { useTerminalHooks, useWindowTerminals } from "./useTerminals";
import { useWindowBase } from "./useWindowBase";
import { useWindowKeys } from "./useWindowKeys";
import { useWindowTitle } from "./useWindowTitle";
import { useWorkspaces } from "./useWorkspaces";

export interface WindowProps {
  store: BackendStore;
  nav: NavigationController;
  tabs: TabStateStore;
  // The terminals of the tabs; the window makes its own when none is given.
  terminals?: TerminalsStore;
}

export function Window({ store, nav, tabs, terminals }: WindowProps) {
  const { app, fatal } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  if (fatal) {
    return (
      <div className="center-stack start-failure" data-testid="fatal-screen">
        <Alert color="red" title="Tovrel could not start" maw={480} data-testid="fatal">
          <Code block>{fatal}</Code>
        </Alert>
      </div>
    );
  }
  if (!app) {
    return (
      <div className="center-stack" style={{ height: "100%" }} data-testid="loading">
        <Loader />
      </div>
    );
  }
  return <Running app={app} store={store} nav={nav} tabs={tabs} terminals={terminals} />;
}

function Running({ app, store, nav, tabs, terminals: givenTerminals }: WindowProps & { app: AppState }) {
  const base = useWindowBase(app, store, nav, tabs);
  const shown = useShownEntries(base);
  const terminals = useWindowTerminals({ ...base, given: givenTerminals, liveKey: shown.liveKey });
  const focus = useViewFocus(base);
  const paneOps = usePaneOps({ ...base, ...shown, ...terminals, ...focus });
  const tabOps = useTabOps({ ...base, ...shown, ...terminals, ...focus, ...paneOps });
  const flows = useFileFlows({ ...base, ...shown, ...terminals });
  const [quick, setQuick] = useState<QuickShown | null>(null);
  const closeFlow = useCloseFlow(base.prefsStore, terminals.terms, terminals.terminalStore);
  const spaces = useWorkspaces(base.prefsStore, base.setPrefs, store, terminals.terms, base.appRef);
  const hosts = useDialogHosts({ ...base, ...flows, ...spaces });
  const flowsOf = { ...base, ...shown, ...terminals, ...focus, ...paneOps, ...tabOps, ...flows, ...closeFlow, ...spaces };

  // ---- the actions ------------------------------------------------------------------------------
  const palette = usePalette(focus.focusActive);
  const mainMenu = useMainMenu();
  const viewMenusRef = useRef<WindowViewMenus | null>(null);
  const barMenusRef = useRef<BarMenus | null>(null);
  const actions = useActionHost({ ...flowsOf, setQuick, openPalette: palette.openPalette, viewMenusRef, barMenusRef });

  const bindings = useMemo(() => effectiveBindings(base.keymaps, base.prefs.keyMode), [base.keymaps, base.prefs.keyMode]);
  const actionOf = useCallback((e: KeyboardEvent | React.KeyboardEvent) => resolveKey(bindings, e), [bindings]);
  const actionOfRef = useRef(actionOf);
  actionOfRef.current = actionOf;
  const terminalHooks = useTerminalHooks({ ...flowsOf, actionOfRef });
  flows.shortcutRef.current = (action) => shortcutLabel(bindings, action).split(" / ")[0];

  // The menus of the file views (entries and background), built when they open from the latest
  // actions and shortcuts.
  const runRef = useRef(actions.run);
  runRef.current = actions.run;
  const bindRef = useRef(actions.bindFor);
  bindRef.current = actions.bindFor;
  const bindingsRef = useRef(bindings);
  bindingsRef.current = bindings;
  const menus = useWindowMenus({ ...flowsOf, ...actions, runRef, bindRef, bindingsRef });
  viewMenusRef.current = menus.viewMenus;
  barMenusRef.current = menus.barMenus;
  const { appRef } = base;
  const togglePreviewPanel = useCallback(
    () => void runRef.current("previewPanel", appRef.current.active_pane ?? "left"),
    [appRef],
  );

  useWindowKeys({ ...flowsOf, ...actions, actionOf });
  const title = useWindowTitle(base);
  const splitter = useSplitter(base.prefs.splitRatio, base.setPrefs);

  const { prefs, split, active } = base;
  const sides: PaneId[] = split ? ["left", "right"] : [active];
  const paneTopBars = split && prefs.duplicatePaneToolbar;
  const w: WindowParts = {
    ...flowsOf,
    ...hosts,
    ...palette,
    ...mainMenu,
    ...actions,
    ...terminalHooks,
    ...menus,
    ...title,
    ...splitter,
    quick,
    setQuick,
    bindings,
    actionOf,
    togglePreviewPanel,
    sides,
    paneTopBars,
  };
  const headerTopBar = !paneTopBars && title.activeTab ? topBarOf(w, active, title.activeTab, true) : undefined;
  const placed = placedBottomPanels(w);
  mainMenu.mainMenuNow.current = mainMenuActions(w);
  palette.paletteCommandsNow.current = paletteCommandsOf(w);

  return (
    <div className="window" data-testid="window">
      <HeaderBar
        onQuit={closeFlow.quit}
        menu={mainMenu.mainMenu}
        commandsOpen={palette.paletteOpen}
        onOpenCommands={palette.openPalette}
        topBar={headerTopBar}
        workspace={hosts.workspaceChip}
        previewPanel={prefs.previewPlace === "panel" ? null : prefs.previewPanel}
        onTogglePreviewPanel={togglePreviewPanel}
      />
      {palette.palette}
      <div className={`shell${prefs.previewPanel && prefs.previewPlace === "sidebar" ? " shell--preview" : ""}`}>
        {prefs.sidebar && sidebarOf(w)}
        <div className="shell__main">
          <div
            ref={splitter.area}
            className={`panes${split ? " panes--split" : ""}${splitter.resizing ? " panes--resizing" : ""}`}
            style={split ? { gridTemplateColumns: `${splitter.ratio}fr auto ${1 - splitter.ratio}fr` } : undefined}
            data-testid="panes"
          >
            {paneColumns(w, placed)}
          </div>
          {placed.fullPanel && bottomPanelOf(w, placed.placement, placed.fullPanel.side, placed.fullPanel.tab)}
        </div>
        {previewPanelOf(w)}
      </div>
      {quickViewOf(w)}
      {hosts.transfersHost}
      {flows.dropPreview && <DropPreviewView preview={flows.dropPreview} />}
      {hosts.dialogHosts}
    </div>
  );
}
