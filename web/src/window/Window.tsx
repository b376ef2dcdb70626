// The main window: the header bar, the sidebar's place, one or two panes with the splitter, and the
// window-wide routing of keys and the mouse's back and forward buttons. The window is put together from
// its ground and four parts by concern (parts.ts: the panes, the terminals, the flows, the actions), each
// made by a hook beside it, and drawn by the functions of panes.tsx, panels.tsx and topBars.tsx.
import { Alert, Code, Loader } from "@mantine/core";
import { useSyncExternalStore } from "react";
import { HeaderBar } from "../frame";
import type { NavigationController } from "../navigation/controller";
import type { BackendStore } from "../listing/backend";
import type { TabStateStore } from "../state/tabState";
import type { AppState } from "../state/types";
import type { TerminalsStore } from "../terminal/store";
import { mainMenuActions } from "./mainMenu";
import { bottomPanelOf, DropPreviewView, placedBottomPanels, previewPanelOf, quickViewOf } from "./panels";
import { paneColumns, sidebarOf } from "./panes";
import { joined, type WindowParts } from "./parts";
import { topBarOf } from "./topBars";
import { useActions } from "./useActions";
import { useFlows } from "./useFlows";
import { paletteCommandsOf } from "./usePalette";
import { usePanes } from "./usePanes";
import { liveKeyOf } from "./useShownEntries";
import { useTerminalHooks, useWindowTerminals } from "./useTerminals";
import { useWindowBase } from "./useWindowBase";

interface WindowProps {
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
  const { appRef, views } = base;
  const lists = useWindowTerminals({ given: givenTerminals, liveKey: liveKeyOf(app), appRef, views });
  const panes = usePanes(base, lists);
  const flows = useFlows(base, panes, lists);
  const actions = useActions(base, panes, lists, flows);
  const terminalHooks = useTerminalHooks(base, lists, { transfers: flows.transfers, actionOfRef: actions.actionOfRef });
  const w: WindowParts = { base, panes, terminals: joined(lists, terminalHooks), flows, actions };

  const { prefs, split, active } = base;
  const { splitter, activeTab, paneTopBars } = panes;
  const headerTopBar = !paneTopBars && activeTab ? topBarOf(w, active, activeTab, true) : undefined;
  const placed = placedBottomPanels(w);
  actions.mainMenuNow.current = mainMenuActions(w);
  actions.paletteCommandsNow.current = paletteCommandsOf(w);

  return (
    <div className="window" data-testid="window">
      <HeaderBar
        onQuit={flows.quit}
        menu={actions.mainMenu}
        commandsOpen={actions.paletteOpen}
        onOpenCommands={actions.openPalette}
        topBar={headerTopBar}
        workspace={flows.workspaceChip}
        previewPanel={prefs.previewPlace === "panel" ? null : prefs.previewPanel}
        onTogglePreviewPanel={actions.togglePreviewPanel}
      />
      {actions.palette}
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
      {flows.transfersHost}
      {flows.dropPreview && <DropPreviewView preview={flows.dropPreview} />}
      {flows.dialogHosts}
    </div>
  );
}
