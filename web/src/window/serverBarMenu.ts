// The menu of a server of the sidebar, acting on the active pane, and the window's tabs it reaches:
// every tab of both panes, and closing tabs in turn.
import { serverMenu } from "../navigation/bars";
import { reportError } from "../failures";
import * as core from "../ipc/commands.gen";
import { showMenu } from "../menus/store";
import type { ServerEntry } from "../servers/connections";
import { startLocation, targetOf } from "../servers/targets";
import { copyLocationText } from "../sidebar/actions";
import { paneKey, shownTab } from "../state/merge";
import type { PaneId, TabState } from "../state/types";
import type { BarMenusDeps } from "./barMenus";

type PlacedTab = { side: PaneId; tab: TabState };

interface WindowTabs {
  // Every tab of both panes.
  all(): PlacedTab[];
  // Closes tabs in turn, each answer applied before the next close, once their running programs may end;
  // true when all were closed.
  close(tabs: readonly PlacedTab[]): Promise<boolean>;
}

export function windowTabs(deps: Pick<BarMenusDeps, "store" | "nav" | "confirmEndPrograms">): WindowTabs {
  const { store, nav } = deps;
  return {
    all() {
      const app = store.app;
      if (!app) return [];
      return (["left", "right"] as const).flatMap((side) => app[paneKey(side)].tabs.map((tab) => ({ side, tab })));
    },
    async close(tabs) {
      if (tabs.length === 0) return true;
      if (deps.confirmEndPrograms && !(await deps.confirmEndPrograms(tabs.map((t) => t.tab.id)))) return false;
      for (const { side, tab } of tabs) {
        try {
          store.replacePane(await core.closeTab({ paneId: side, tabId: tab.id }));
          nav.forgetTab(tab.id);
        } catch (error) {
          reportError(error);
          return false;
        }
      }
      return true;
    },
  };
}

export function openServerMenu(
  deps: BarMenusDeps,
  tabs: WindowTabs,
  openInOtherPane: (side: PaneId, location: string) => void,
  server: ServerEntry,
  e: { clientX: number; clientY: number },
): void {
  const { store, nav } = deps;
  const copy = copyLocationText;
  const side: PaneId = store.app?.active_pane ?? "left";
  const target = server.target;
  const onServer = tabs.all().filter(({ tab }) => targetOf(tab.current_path) === target);
  const open = (location: string) => {
    const tab = store.app ? shownTab(store.app[paneKey(side)]) : undefined;
    if (tab) void nav.navigate(side, tab.id, location);
    else void nav.openNewTab(side, location);
  };
  const actions = deps.serverActions;
  const entries = serverMenu(
    {
      target,
      name: server.name,
      status: server.status,
      saved: server.saved,
      path: server.path,
      tabs: onServer.length,
    },
    {
      openLastFolder: () => open(server.lastPath),
      openInNewTab: () => void nav.openInNewTab(side, server.path),
      openInOtherPane: () => openInOtherPane(side, server.path),
      openStartingFolder: () => open(startLocation(server)),
      copy,
      edit: () =>
        deps.editServer?.(side, {
          kind: server.kind,
          target,
          name: server.name,
          startPath: server.startPath,
          color: server.color,
          ...(server.icon !== undefined ? { icon: server.icon } : {}),
        }),
      cancelConnecting: () => {
        const retries = nav.getRetries();
        for (const { tab } of tabs.all()) {
          const heading = retries.get(tab.id)?.path ?? tab.current_path;
          if (nav.isRetrying(tab.id) && (targetOf(heading) === target || targetOf(tab.current_path) === target))
            void nav.cancelRetry(tab);
        }
      },
      disconnect: () => void actions?.run(target, "disconnect"),
      remove: () => void actions?.run(target, "remove"),
      removeFromSidebar: () =>
        void (async () => {
          if (!(await tabs.close(onServer))) return;
          if (server.connected) await actions?.run(target, "disconnect");
        })(),
    },
  );
  showMenu({ items: entries, x: e.clientX, y: e.clientY });
}
