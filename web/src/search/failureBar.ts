// When a search whose root is on a server fails, the failure bar explains it, with one retry: search
// again when the server is still connected, reconnect the tab first when the tab is on that server, or
// open the server in a new tab when the tab is elsewhere.
import { isFailureRecord, type Failure } from "../ipc/failure";
import { targetOf } from "../servers/targets";

type SearchRetry = "search-again" | "reconnect" | "open-server";

interface SearchFailureInput {
  // The last status of the search ("error" when it failed), with its warnings.
  status: { status: string; warnings: readonly string[] } | null;
  // The failure of the search request, when it failed to start.
  failure: unknown;
  // The searched root and the tab's own location.
  root: string;
  tabPath: string;
  // Whether the root's server is connected now.
  connected: boolean;
}

interface SearchFailureBar {
  failure: Failure;
  target: string;
  retry: SearchRetry;
  retryLabel: string;
}

const RETRY_LABELS: Record<SearchRetry, string> = {
  "search-again": "Search Again",
  reconnect: "Reconnect and Search Again",
  "open-server": "Open Server in New Tab",
};

// The bar to show, or null when the search did not fail or its root is not on a server.
export function searchFailureBar(input: SearchFailureInput): SearchFailureBar | null {
  if (input.status?.status !== "error") return null;
  const target = targetOf(input.root);
  if (target === null) return null;
  let failure: Failure;
  if (isFailureRecord(input.failure)) failure = input.failure;
  else {
    const joined = input.status.warnings.join("\n");
    failure = { kind: "other", service: null, message: joined || "The search could not finish." };
  }
  const retry: SearchRetry = input.connected ? "search-again" : targetOf(input.tabPath) === target ? "reconnect" : "open-server";
  return { failure, target, retry, retryLabel: RETRY_LABELS[retry] };
}
