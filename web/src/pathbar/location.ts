// The location button at the start of the path bar: which place or server the tab is on, its status
// and the texts it is announced and titled with. Also the texts of the top bar's tooltips.
import { STATUS_LABELS, type ConnectionStatus } from "../servers/connections";
import { COMPUTER_LABEL, NETWORK_LABEL, NETWORK_PATH, targetDescription } from "../servers/targets";
import type { TabServerView } from "../tabs/labels";

export interface LocationButtonView {
  label: string;
  // Shown beside the label on a server.
  status: string | null;
  ariaLabel: string;
  title: string;
  icon: "tile" | "spinner" | "network" | "computer";
  tileStatus: ConnectionStatus | null;
}

// `connecting`: a connection attempt runs for the tab.
export function locationButtonView(location: string, server: TabServerView | null, connecting: boolean): LocationButtonView {
  if (server) {
    const waiting = connecting && !server.connected;
    const status = waiting ? STATUS_LABELS.connecting : STATUS_LABELS[server.status];
    return {
      label: server.name,
      status,
      ariaLabel: `Location: ${server.name}, ${status}`,
      title: [server.name, targetDescription(server.target, server.name), status].join("\n"),
      icon: "tile",
      tileStatus: waiting ? "connecting" : server.status,
    };
  }
  const label = location === NETWORK_PATH ? NETWORK_LABEL : COMPUTER_LABEL;
  return {
    label,
    status: null,
    ariaLabel: `Location: ${label}`,
    title: label,
    icon: connecting ? "spinner" : location === NETWORK_PATH ? "network" : "computer",
    tileStatus: null,
  };
}

// "<text> (<first shortcut>)", or the text alone without a shortcut.
export function withShortcut(text: string, shortcut: string): string {
  const first = shortcut.split(" / ")[0];
  return first ? `${text} (${first})` : text;
}

export function pathBarTitle(locationShortcut: string): string {
  const first = locationShortcut.split(" / ")[0];
  return `Click empty space or use ${first || "the location field"} to type a location`;
}
