// What a tab shows about itself: its title, whether it lives on a server and the state of that server,
// its accessible label, its tooltip lines and the state its server tile is drawn with. Pure functions.
import { displayPath } from "../ipc/paths";
import type { Retry } from "../servers/connections";
import { STATUS_LABELS, type ConnectionStatus } from "../servers/connections";
import { colourForName, defaultLabel, kindName, targetKind, targetOf, type ServerKind } from "../servers/targets";
import type { TabState } from "../state/types";

// The part of a server entry a tab needs (a ServerEntry of servers/connections fits).
export interface TabServer {
  target: string;
  name: string;
  color?: string;
  icon?: string;
  connected: boolean;
  status: ConnectionStatus;
}

export interface TabServerView {
  target: string;
  kind: ServerKind;
  name: string;
  color: string;
  icon?: string;
  connected: boolean;
  status: ConnectionStatus;
}

export interface TabFacts {
  id: string;
  title: string;
  location: string;
  server: TabServerView | null;
  remote: boolean;
  connecting: boolean;
  lost: boolean;
  terminals: number;
}

interface TabContext {
  // The local home folder's location ("Home" is the title of a tab showing it).
  homePath?: string | null;
  // The trash folder and its name ("Trash" is the title of a tab showing it).
  trash?: { path: string; name: string } | null;
  servers: readonly TabServer[];
  retries: ReadonlyMap<string, Retry>;
  terminals?: (tabId: string) => number;
}

// "Home" for the home folder, the trash's name for the trash folder, else the title the core gave.
export function tabTitle(tab: TabState, homePath?: string | null, trash?: { path: string; name: string } | null): string {
  if (homePath && tab.current_path === homePath) return "Home";
  if (trash && tab.current_path === trash.path) return trash.name;
  return tab.title;
}

// The server a location lives on, from the window's server entries; a server without an entry is shown
// under its default label and colour, not connected.
export function serverOf(location: string, servers: readonly TabServer[]): TabServerView | null {
  const target = targetOf(location);
  if (target === null) return null;
  const entry = servers.find((s) => s.target === target);
  const name = entry?.name ?? defaultLabel(target);
  return {
    target,
    kind: targetKind(target),
    name,
    color: entry?.color ?? colourForName(name),
    icon: entry?.icon,
    connected: entry?.connected ?? false,
    status: entry?.status ?? "not_connected",
  };
}

// A connection attempt runs for the tab: its retry entry is neither failed nor cancelled.
export function isConnecting(tabId: string, retries: ReadonlyMap<string, Retry>): boolean {
  const r = retries.get(tabId);
  return r !== undefined && r.error === null && !r.cancelled;
}

export function tabFacts(tab: TabState, ctx: TabContext): TabFacts {
  const server = serverOf(tab.current_path, ctx.servers);
  const remote = server !== null;
  const connecting = remote && isConnecting(tab.id, ctx.retries);
  const lost = remote && (!server.connected || (tab.unavailable !== null && !connecting));
  return {
    id: tab.id,
    title: tabTitle(tab, ctx.homePath, ctx.trash),
    location: tab.current_path,
    server,
    remote,
    connecting,
    lost,
    terminals: Math.max(0, ctx.terminals?.(tab.id) ?? 0),
  };
}

function terminalsText(n: number): string {
  return n === 1 ? "1 terminal" : `${n} terminals`;
}

// The tab's accessible label.
export function tabLabel(f: TabFacts): string {
  let out = f.title;
  if (f.server) {
    out += `, on ${f.server.name}`;
    if (f.connecting) out += ", connecting";
    else if (f.lost) out += ", disconnected";
  }
  if (f.terminals > 0) out += `, ${terminalsText(f.terminals)}`;
  return out;
}

// The line of the tooltip that tells how a remote tab is connected.
function connectionLine(f: TabFacts): string | null {
  const s = f.server;
  if (!s) return null;
  if (f.connecting) return s.connected ? "Opening folder…" : "Connecting…";
  if (f.lost) return `${s.status === "failed" ? STATUS_LABELS.failed : STATUS_LABELS.lost} · Click tab to reconnect`;
  if (s.kind === "ssh") return "Connected over SSH";
  if (s.kind === "gdrive") return "Connected to Google Drive";
  return `Connected over ${kindName(s.kind)}`;
}

export function tooltipLines(f: TabFacts): string[] {
  const lines = [f.server ? `${f.title} · ${f.server.name}` : f.title, displayPath(f.location)];
  const connection = connectionLine(f);
  if (connection) lines.push(connection);
  if (f.terminals > 0) lines.push(`${terminalsText(f.terminals)} open`);
  return lines;
}

// The status a remote tab's tile is drawn with (a connecting tab shows a spinner instead).
export function tileStatus(f: TabFacts): ConnectionStatus {
  if (!f.server) return "connected";
  if (f.lost) return f.server.status === "connected" ? "not_connected" : f.server.status;
  return "connected";
}

// A press, Enter or Space on the tab reconnects it instead of selecting it.
export function reconnects(f: TabFacts): boolean {
  return f.lost && !f.connecting;
}
