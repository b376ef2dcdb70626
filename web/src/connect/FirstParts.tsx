// Parts of the first screen of the "Connect to Server" dialog: the tiles of the kinds of server, the
// line of key hints, and the moves of the focus by the arrow keys in its lists.
import { Group, Kbd, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { useRef, type KeyboardEvent } from "react";

import type { ServerKind } from "../servers/targets";
import { SERVER_KIND_ICONS } from "../sidebar/icons";
import { KIND_TILES } from "./picker";

// Moves the focus among the elements of a list by the arrow keys; answers whether it did.
export function moveFocus(items: HTMLElement[], from: number, key: string, wrap: boolean): boolean {
  const n = items.length;
  if (n === 0) return false;
  let to: number;
  if (key === "Home") to = 0;
  else if (key === "End") to = n - 1;
  else if (key === "ArrowDown" || key === "ArrowRight") to = wrap ? (from + 1) % n : Math.min(from + 1, n - 1);
  else if (key === "ArrowUp" || key === "ArrowLeft") to = wrap ? (from - 1 + n) % n : from - 1;
  else return false;
  if (to < 0) return false;
  items[to].focus();
  return true;
}

// The tiles that open the form of a new server of each kind; the left and right arrows move among them.
export function KindTiles({ openForm }: { openForm(kind: ServerKind, query: string): void }) {
  const tiles = useRef<HTMLDivElement>(null);
  const onTileKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    const items = [...(tiles.current?.querySelectorAll<HTMLElement>("button") ?? [])];
    if (moveFocus(items, items.indexOf(e.currentTarget), e.key, true)) e.preventDefault();
  };
  return (
    <div className="connect-tiles" ref={tiles}>
      {KIND_TILES.map((t) => {
        const Glyph = SERVER_KIND_ICONS[t.id];
        return (
          <Tooltip key={t.id} label={t.detail} openDelay={500}>
            <UnstyledButton
              className="connect-tile"
              onClick={() => openForm(t.id, "")}
              onKeyDown={onTileKey}
              data-testid="connect-kind"
              data-kind={t.id}
            >
              <Glyph size={22} stroke={1.6} aria-hidden />
              <Text size="sm" fw={500}>
                {t.name}
              </Text>
              <Text size="xs" c="dimmed">
                {t.hint}
              </Text>
            </UnstyledButton>
          </Tooltip>
        );
      })}
    </div>
  );
}

export function KeyHints() {
  return (
    <Group gap={6} className="connect-hints">
      <Kbd size="xs">↑</Kbd>
      <Kbd size="xs">↓</Kbd>
      <Text size="xs" c="dimmed">
        {" navigate"}
      </Text>
      <Kbd size="xs">↵</Kbd>
      <Text size="xs" c="dimmed">
        {" connect"}
      </Text>
      <Kbd size="xs">Esc</Kbd>
      <Text size="xs" c="dimmed">
        {" close"}
      </Text>
    </Group>
  );
}
