// What the pane's connection bar and a failed search's failure bar show, and their retries.
import type { ServerStatus } from "../../failures/connectionBar";
import { isGvfs } from "../../ipc/paths";
import { searchFailureBar } from "../../search/failureBar";
import { targetOf } from "../../servers/targets";
import type { PaneProps } from "./props";

export function paneConnection(p: PaneProps) {
  const { side, tab } = p;
  // The connection bar of a tab on a server or of an unavailable folder.
  const target = targetOf(tab.current_path);
  const server = target ? p.servers.find((s) => s.target === target) : undefined;
  const retry = p.retries.get(tab.id);
  // A failed search below a server: the failure bar explains it (instead of the tab's own bar when
  // both name the same server).
  const searchRoot = p.session ? (p.session.options.root ?? tab.current_path) : "";
  const searchServer = p.session ? p.servers.find((s) => s.target === targetOf(searchRoot)) : undefined;
  const searchBar = p.session
    ? searchFailureBar({
        status: p.session.status,
        failure: p.session.failure,
        root: searchRoot,
        tabPath: tab.current_path,
        connected: searchServer?.status === "connected",
      })
    : null;
  const retrySearch = async () => {
    if (!searchBar) return;
    if (searchBar.retry === "open-server") return void (await p.nav.openInNewTab(side, searchRoot));
    const session = p.session;
    if (searchBar.retry === "reconnect") await p.nav.retryTab(side, tab.id, tab);
    if (p.search.sessions.of(tab) === session || searchBar.retry === "search-again") p.search.again(side, tab);
  };
  const connection = {
    server: target
      ? { name: server?.name ?? target, status: (server?.status ?? null) as ServerStatus | null, failure: server?.error ?? null }
      : null,
    retryFailure: retry?.error ?? null,
    unavailable: tab.unavailable ?? null,
    connecting: !!retry && retry.error === null && !retry.cancelled,
    cancelled: !!retry?.cancelled,
    searchFailureShown: searchBar !== null && searchBar.target === target,
    gvfs: isGvfs(tab.current_path),
  };

  return { target, server, searchBar, searchServer, retrySearch, connection };
}
