// A server's tile: its colour with its initial, carrying the connection status for styling
// (class `server-tile--<status>`). Used by tabs and the location button.
import type { CSSProperties } from "react";

import type { ConnectionStatus } from "../servers/connections";
import { initialOf } from "../servers/targets";

const DARK_INK = new Set(["yellow", "lime"]);

export function tileColours(colour: string): CSSProperties {
  return {
    background: `var(--mantine-color-${colour}-filled)`,
    color: DARK_INK.has(colour) ? "#1f2a23" : "white",
  };
}

export function ServerTile(props: { name: string; color: string; status: ConnectionStatus; size?: number }) {
  const size = props.size ?? 16;
  return (
    <span
      className={`server-tile server-tile--${props.status}`}
      data-status={props.status}
      aria-hidden
      style={{ ...tileColours(props.color), width: size, height: size, fontSize: Math.round(size * 0.62) }}
    >
      {initialOf(props.name)}
    </span>
  );
}
