// What the bar at the top of a tab shows for a server or an unavailable folder: the failure bar with
// its explanation, or one of the softer states (connecting, not connected, connection lost, cancelled).
import type { Failure } from "../ipc/failure";
import { explainFailure, failureActions, type Explanation, type FailureAction } from "./explain";

export type ServerStatus = "not_connected" | "connecting" | "connected" | "lost" | "failed";

export type BarTone = "warning" | "busy" | "quiet";
export type BarRole = "status" | "alert";

// Delay before the bar of a slow folder opening on a connected server appears.
export const BUSY_BAR_DELAY_MS = 400;

export interface TabBarInput {
  // The tab's location is on a server: its name and, when the server is known, its status and own
  // failure. Null for local locations.
  server: { name: string; status: ServerStatus | null; failure: Failure | null } | null;
  // The failure of the tab's navigation record for its location, if any.
  retryFailure: Failure | null;
  // The tab's `unavailable` record.
  unavailable: Failure | null;
  // A retry of the tab's location runs (connecting or opening).
  connecting: boolean;
  // The tab's retry was cancelled.
  cancelled: boolean;
  // A search failure on the tab's own server is shown instead.
  searchFailureShown: boolean;
  // The location lies inside a GVfs mount.
  gvfs: boolean;
}

// Whether the tab shows a connection bar at all.
export function showsConnectionBar(input: TabBarInput): boolean {
  if (input.searchFailureShown) return false;
  const status = input.server?.status ?? null;
  return (
    input.unavailable !== null || input.retryFailure !== null || (status !== null && status !== "connected") || input.connecting
  );
}

type TabBarActionId = "cancel" | "reconnect-device" | "retry" | "home" | "edit";

interface TabBarAction {
  id: TabBarActionId;
  label: string;
  primary: boolean;
  loading?: boolean;
}

type TabBarView =
  | { type: "failure"; failure: Failure; explanation: Explanation; connected: boolean }
  | {
      type: "status";
      tone: BarTone;
      role: BarRole;
      busy: boolean;
      title: string;
      message: string;
      // The message is the failure's own text, shown preformatted.
      preformatted: boolean;
      details: string | null;
      actions: TabBarAction[];
    };

// The content of the tab's connection bar.
export function tabBarView(input: TabBarInput): TabBarView {
  const server = input.server;
  const reason = input.retryFailure ?? server?.failure ?? input.unavailable;
  const status = server?.status ?? null;
  const connected = status === "connected";
  const failed = input.retryFailure !== null || status === "failed";
  const lost = status === "lost";
  const busy = input.connecting;
  const cancelled = input.cancelled;

  if (server && reason && !busy && !cancelled && (failed || connected)) {
    return {
      type: "failure",
      failure: reason,
      explanation: explainFailure(reason, { name: server.name, connected, context: "folder" }),
      connected,
    };
  }

  if (!server) {
    const actions: TabBarAction[] = [];
    if (input.gvfs) actions.push({ id: "reconnect-device", label: "Reconnect", primary: false });
    actions.push({ id: "retry", label: "Try Again", primary: true, loading: busy });
    return {
      type: "status",
      tone: busy ? "busy" : "warning",
      role: busy ? "status" : "alert",
      busy,
      title: "Can’t open this folder",
      message: reason?.message ?? "",
      preformatted: true,
      details: null,
      actions,
    };
  }

  const name = server.name;
  const plainlyNotConnected = !connected && !failed && !lost;
  let title: string;
  let message: string;
  if (busy) {
    title = connected ? `Opening folder on ${name}…` : `Connecting to ${name}…`;
    message = "You can keep working in other tabs and panes.";
  } else if (cancelled) {
    title = connected ? `Opening folder on ${name} cancelled` : `Connection attempt to ${name} cancelled`;
    message = "Your folder and history are still here.";
  } else if (connected) {
    title = `Can’t open this folder on ${name}`;
    message = "Check that the folder exists and that you have permission to open it.";
  } else if (lost) {
    title = `Connection to ${name} was lost`;
    message = "Files shown may be out of date.";
  } else if (failed) {
    title = `Couldn’t connect to ${name}`;
    message = "Check your connection and SSH settings, then try again.";
  } else {
    title = `Not connected to ${name}`;
    message = "Saved sessions don’t sign in automatically.";
  }
  const quiet = !busy && (plainlyNotConnected || cancelled);
  const tone: BarTone = busy ? "busy" : quiet ? "quiet" : "warning";

  let actions: TabBarAction[];
  if (busy) {
    actions = [{ id: "cancel", label: "Cancel", primary: false }];
  } else {
    actions = [];
    if (input.gvfs && !plainlyNotConnected) actions.push({ id: "reconnect-device", label: "Reconnect", primary: false });
    const label = connected ? "Try Again" : lost || failed ? "Reconnect" : "Connect";
    actions.push({ id: "retry", label, primary: true });
  }

  return {
    type: "status",
    tone,
    role: tone === "warning" ? "alert" : "status",
    busy,
    title,
    message,
    preformatted: false,
    details: reason && !busy && !plainlyNotConnected && !cancelled ? reason.message : null,
    actions,
  };
}

export { failureActions, type FailureAction };
