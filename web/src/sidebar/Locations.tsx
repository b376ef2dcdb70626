// The body of the locations section: this computer, the local roots and volumes (with their eject
// buttons), the network, the servers (with their options and disconnect buttons) and "Connect to Server…".
import { IconAlertTriangle, IconDots, IconPlayerEject, IconPlugConnectedX, IconPlus } from "@tabler/icons-react";

import type { ServerEntry } from "../servers/connections";
import type { Place, Volume } from "./data";
import { KindIcon, ServerTile } from "./icons";
import { sidebarRow, VolumeSpace, type RowWiring } from "./row";
import { serverAccessibleName, serverTitle, showsWarning, volumeTitle, type RootRow } from "./sections";

interface LocationsProps {
  computer: string | null;
  roots: readonly RootRow[];
  network: Place | null;
  servers: readonly ServerEntry[];
  // The first key of the `connectSsh` action ("" without one), named in the connect row's title.
  connectShortcut: string;
  rows: RowWiring;
  unmount(volume: Volume): void;
  disconnect(target: string): void;
  onServerMenu?(server: ServerEntry, at: { clientX: number; clientY: number }): void;
  onConnect?(): void;
}

export function Locations(p: LocationsProps) {
  const { computer, network, rows } = p;
  const row = (r: Parameters<typeof sidebarRow>[0]) => sidebarRow(r, rows.onDrop);
  return (
    <div className="sidebar-locations" data-testid="sidebar-locations">
      {computer &&
        row({
          key: "computer",
          path: computer,
          label: "This computer",
          icon: <KindIcon kind="computer" />,
          title: computer,
          testId: "sidebar-item",
          mark: rows.mark("computer"),
          drop: false,
          onClick: (e) => rows.open(computer, e),
          onContextMenu: (e) => rows.menu(e, { type: "computer", path: computer, name: "This computer" }),
        })}
      {p.roots.map((r) =>
        row({
          key: `root:${r.path}`,
          path: r.path,
          label: r.name,
          icon: <KindIcon kind={r.kind} />,
          title: volumeTitle(r.path, r.volume),
          testId: "sidebar-item",
          mark: rows.mark(`root:${r.path}`),
          extra: <VolumeSpace volume={r.volume} />,
          after: r.ejectable ? (
            <button
              type="button"
              className="sidebar-row__button"
              aria-label={`Unmount ${r.name}`}
              title={`Unmount ${r.name}`}
              data-testid="sidebar-eject"
              onClick={(e) => {
                e.stopPropagation();
                if (r.volume) p.unmount(r.volume);
              }}
            >
              <IconPlayerEject size={14} aria-hidden />
            </button>
          ) : null,
          onClick: (e) => rows.open(r.path, e),
          onContextMenu: (e) => rows.menu(e, { type: "root", path: r.path, name: r.name, volume: r.volume }),
        }),
      )}
      {network &&
        row({
          key: "network",
          path: network.path,
          label: network.name,
          icon: <KindIcon kind="network" />,
          title: network.path,
          testId: "sidebar-item",
          mark: rows.mark("network"),
          drop: false,
          onClick: (e) => rows.open(network.path, e),
          onContextMenu: (e) => rows.menu(e, { type: "network", path: network.path, name: network.name }),
        })}
      {p.servers.map((s) => serverRow(p, s))}
      {p.onConnect &&
        row({
          key: "connect",
          path: "",
          label: "Connect to Server…",
          icon: <IconPlus size={16} aria-hidden className="sidebar-icon" />,
          title: `Connect to Server${p.connectShortcut !== "" ? ` (${p.connectShortcut})` : ""}`,
          testId: "sidebar-connect",
          drop: false,
          onClick: () => p.onConnect?.(),
        })}
    </div>
  );
}

function serverRow(p: LocationsProps, s: ServerEntry) {
  const { rows } = p;
  return sidebarRow(
    {
      key: `server:${s.target}`,
      path: s.path,
      label: s.name,
      icon: <ServerTile name={s.name} color={s.color} icon={s.icon} status={s.status} />,
      title: serverTitle(s),
      aria: serverAccessibleName(s),
      testId: "sidebar-server",
      mark: rows.mark(`server:${s.target}`),
      drop: s.connected,
      busy: s.status === "connecting",
      extra: showsWarning(s) ? (
        <IconAlertTriangle size={14} className="sidebar-warning" data-testid="server-warning" aria-hidden />
      ) : null,
      after: (
        <>
          {p.onServerMenu && (
            <button
              type="button"
              className="sidebar-row__button"
              aria-label={`Options for ${s.name}`}
              title={`Options for ${s.name}`}
              data-testid="server-options"
              onClick={(e) => {
                e.stopPropagation();
                // Under the button, as button menus open.
                const box = e.currentTarget.getBoundingClientRect();
                p.onServerMenu?.(s, { clientX: box.left, clientY: box.bottom + 6 });
              }}
            >
              <IconDots size={14} aria-hidden />
            </button>
          )}
          {s.connected && (
            <button
              type="button"
              className="sidebar-row__button"
              aria-label={`Disconnect ${s.name}`}
              title={`Disconnect ${s.name}`}
              data-testid="server-disconnect"
              onClick={(e) => {
                e.stopPropagation();
                p.disconnect(s.target);
              }}
            >
              <IconPlugConnectedX size={14} aria-hidden />
            </button>
          )}
        </>
      ),
      onClick: (e) => rows.open(s.path, e),
      onContextMenu: p.onServerMenu
        ? (e) => {
            e.preventDefault();
            p.onServerMenu?.(s, e);
          }
        : undefined,
    },
    rows.onDrop,
  );
}
