// The body of the places section: the bookmarks, each opened, reordered (dragged, or Alt+Up/Down) and
// given its menu here, with the drop hint while folders are dragged and the empty state.
import type { RefObject } from "react";

import type { ServerEntry } from "../servers/connections";
import type { useBookmarkDrag } from "./bookmarkDrag";
import { SECTION_TITLE, stepTarget, type Bookmark, type PinPosition } from "./bookmarks";
import type { Volume } from "./data";
import { KindIcon, setIcon } from "./icons";
import { sidebarRow, VolumeSpace, type RowWiring } from "./row";
import { bookmarkTitle } from "./sections";

const noModifiers = (e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean }) => !e.altKey && !e.ctrlKey && !e.metaKey;

interface PlacesProps {
  shown: readonly Bookmark[];
  servers: readonly ServerEntry[];
  // The space of the volume that holds the home folder, shown on its bookmark.
  homeSpace: Volume | null;
  draggingFolders?: boolean;
  // The first key of the `bookmark` action ("" without one), named in the empty state.
  bookmarkShortcut: string;
  height: number;
  list: RefObject<HTMLDivElement>;
  drag: ReturnType<typeof useBookmarkDrag>;
  rows: RowWiring;
  move(path: string, target: PinPosition): void;
}

export function Places(p: PlacesProps) {
  const { shown, drag, rows } = p;
  const bookmarkRow = (b: Bookmark) => {
    const Glyph = b.style?.icon ? setIcon(b.style.icon) : null;
    const colour = b.style?.color ? `var(--mantine-color-${b.style.color}-filled)` : undefined;
    return sidebarRow(
      {
        key: `place:${b.path}`,
        path: b.path,
        label: b.name,
        icon: Glyph ? (
          <Glyph size={16} stroke={1.7} color={colour} aria-hidden className="sidebar-icon" />
        ) : (
          <KindIcon kind={b.kind} color={colour} />
        ),
        title: bookmarkTitle(b.path, p.servers),
        testId: "bookmark",
        mark: rows.mark(`place:${b.path}`),
        extra: b.kind === "home" ? <VolumeSpace volume={p.homeSpace} /> : null,
        onClick: (e) => {
          if (drag.consumeClick()) return;
          rows.open(b.path, e, true);
        },
        onContextMenu: (e) => rows.menu(e, { type: "place", path: b.path, name: b.name, bookmark: b }),
        onPointerDown: (e) => {
          if (e.button === 0 && noModifiers(e)) drag.press(e, b);
        },
        onKeyDown: (e) => {
          if (!e.altKey || e.ctrlKey || e.metaKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
          e.preventDefault();
          e.stopPropagation();
          const target = stepTarget(shown, b.path, e.key === "ArrowUp" ? -1 : 1);
          if (!target) return;
          p.move(b.path, target);
          requestAnimationFrame(() =>
            p.list.current?.querySelector<HTMLElement>(`[data-testid="bookmark"][data-path="${CSS.escape(b.path)}"]`)?.focus(),
          );
        },
      },
      rows.onDrop,
    );
  };

  return (
    <div ref={p.list} className="sidebar-places" style={{ maxHeight: p.height }} data-testid="sidebar-places">
      {p.draggingFolders && (
        <div className="sidebar-hint" data-testid="sidebar-drop-hint">
          {shown.length > 0 ? "Drop to add here, or between shortcuts" : `Drop to add to ${SECTION_TITLE}`}
        </div>
      )}
      {shown.length === 0 && !p.draggingFolders && (
        <div className="sidebar-empty" data-testid="sidebar-empty">
          <div>Keep favorite folders close.</div>
          <small>
            Drag a folder here
            {p.bookmarkShortcut !== "" && (
              <>
                {" or press "}
                <kbd>{p.bookmarkShortcut}</kbd>
              </>
            )}
            .
          </small>
        </div>
      )}
      {shown.map((b) => (
        <div key={b.path} className={drag.markerFor(b.path)}>
          {bookmarkRow(b)}
        </div>
      ))}
    </div>
  );
}
