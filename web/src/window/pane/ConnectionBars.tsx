// The bars above the pane's view that say why its folder or its search cannot be reached: the tab's
// connection bar and a failed search's failure bar, with their retries.
import { FailureBar, TabConnectionBar } from "../../failures";
import { paneConnection } from "./connection";
import type { PaneProps } from "./props";

export function paneConnectionBars(p: PaneProps) {
  const { side, tab } = p;
  const { target, server, searchBar, searchServer, retrySearch, connection } = paneConnection(p);
  return (
    <>
      <TabConnectionBar
        input={connection}
        busyOnly={connection.connecting && connection.server?.status === "connected"}
        onRetry={() => void (target ? p.nav.retryTab(side, tab.id, tab) : p.nav.openPath(side, tab.id, tab.current_path))}
        onCancel={() => void p.nav.cancelRetry(tab)}
        onReconnectDevice={p.onReconnectDevice ? () => p.onReconnectDevice?.(tab.current_path) : undefined}
        onOpenHome={p.homePath ? () => void p.nav.navigate(side, tab.id, p.homePath!) : undefined}
        onEditServer={server?.saved && p.onEditServer ? () => p.onEditServer!(server.target) : undefined}
      />
      {searchBar && (
        <FailureBar
          failure={searchBar.failure}
          name={searchServer?.name ?? searchBar.target}
          connected={searchServer?.status === "connected"}
          context="search"
          onRetry={() => void retrySearch()}
          retryLabel={searchBar.retryLabel}
        />
      )}
    </>
  );
}
