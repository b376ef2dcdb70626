// One entry of the file view as drawn: its icon or thumbnail, its name (or the name editor) and, in the
// list, its cells; with the keys and element ids the view knows entries by.
import { memo, useEffect, useState } from "react";
import type { CSSProperties } from "react";
import { IconChevronRight } from "@tabler/icons-react";

import { EntryIcon } from "../files/icons";
import { hasThumbnail, iconLayout, typeLabel } from "../files/kinds";
import { fileUrl } from "../ipc/paths";
import { requestThumbnail } from "../listing/thumbnails";
import { decodedPicture, picturedAsItIs } from "./thumbnail";
import type { ShownEntry } from "../files/visible";
import { displayName, formatCount, formatModified, formatSize, permissionText } from "../format/format";
import type { ViewMode } from "../prefs/defaults";
import { rowIcon, type ColumnId } from "./geometry";
import { markParts } from "../files/match";
import { RenameEditor } from "../rename/RenameEditor";

export const keyOf = (e: ShownEntry): string => e.reference ?? e.name;

export function itemId(listId: string, key: string, dup: number | null): string {
  return `${listId}-item-${encodeURIComponent(key)}${dup !== null ? `:${dup}` : ""}`;
}

function description(e: ShownEntry): string {
  const parts = [typeLabel(e)];
  if (e.is_dir) {
    if (e.child_count !== null && e.child_count !== undefined) parts.push(formatCount(e.child_count, "item"));
  } else {
    parts.push(formatSize(e.size));
  }
  if (e.hidden) parts.push("Hidden");
  if (e.tags && e.tags.length > 0) parts.push(`Tags: ${e.tags.join(", ")}`);
  return parts.join(". ");
}

interface ItemProps {
  entry: ShownEntry;
  index: number;
  setSize: number;
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  mode: ViewMode;
  unit: number;
  selected: boolean;
  isCursor: boolean;
  mark: "cut" | "copy" | null;
  template: string | null;
  columns: readonly ColumnId[];
  // The entry shows the name editor instead of its name.
  renaming: boolean;
  // Marks the parts of the name that match the typed filter.
  highlight: RegExp | null;
  thumbnails: boolean;
}

// The entry's thumbnail, asked for while the item is in sight (the view draws only those); until it has
// loaded whole, the file itself when it is drawn as it is, else the kind icon, which also stands when
// the picture cannot be made or fails to load. Each picture is drawn only once it has loaded and
// decoded whole, the file itself too.
function GridThumbnail({ entry, size }: { entry: ShownEntry; size: number }) {
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const version = `${entry.path}\u0000${entry.modified ?? 0}\u0000${entry.size}`;
  useEffect(() => {
    const controller = new AbortController();
    setSrc(null);
    const asItIs = picturedAsItIs(entry);
    if (asItIs) {
      decodedPicture(asItIs).then(
        (url) => !controller.signal.aborted && setSrc((shown) => shown ?? url),
        () => undefined,
      );
    }
    requestThumbnail(entry.path, controller.signal)
      .then((path) => decodedPicture(fileUrl(path)))
      .then(
        (url) => !controller.signal.aborted && setSrc(url),
        () => undefined,
      );
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [version]);
  if (!src || src === failed) return <EntryIcon entry={entry} size={size} />;
  return (
    <img
      className="item__thumbnail"
      src={src}
      alt=""
      loading="lazy"
      decoding="async"
      data-testid="entry-thumbnail"
      style={{ maxWidth: Math.round(size * 1.15), maxHeight: size }}
      onError={() => setFailed(src)}
    />
  );
}

// An entry's icon is drawn from its icon layout alone (kind, size, link emblem), so an element handed
// to another entry with the same layout keeps its icon without drawing it again.
const ItemIcon = memo(
  function ItemIcon(p: { entry: ShownEntry; size: number; look: string }) {
    return <EntryIcon entry={p.entry} size={p.size} />;
  },
  (a, b) => a.look === b.look,
);

function iconLook(e: ShownEntry, size: number): string {
  return JSON.stringify(iconLayout(e, size));
}

export const Item = memo(function Item(p: ItemProps) {
  const e = p.entry;
  const cls = [
    "item",
    `item--${p.mode}`,
    p.selected && "item--selected",
    p.isCursor && "item--cursor",
    p.mark && `item--${p.mark}`,
    e.hidden && "item--hidden",
    p.renaming && "item--renaming",
  ]
    .filter(Boolean)
    .join(" ");
  const style: CSSProperties = { left: p.x, top: p.y, width: p.w, height: p.h };
  const icon = rowIcon(p.mode, p.unit);
  const look = iconLook(e, icon);
  const name = p.renaming ? (
    <RenameEditor name={e.name} isDir={e.is_dir} grow={p.mode !== "grid"} />
  ) : (
    <span className="item__name truncate" data-testid="entry-name">
      {p.highlight === null
        ? displayName(e.name)
        : markParts(displayName(e.name), p.highlight).map((part, i) =>
            part.marked ? (
              <mark key={i} className="search-mark">
                {part.text}
              </mark>
            ) : (
              part.text
            ),
          )}
      {e.tags && e.tags.length > 0 && <span className="item__tags"> {e.tags.join(" · ")}</span>}
    </span>
  );
  let body: React.ReactNode;
  if (p.mode === "list" && p.template) {
    body = (
      <div className="item__cells" style={{ gridTemplateColumns: p.template }}>
        <div className="item__cell item__cell--name">
          <ItemIcon entry={e} size={icon} look={look} />
          {name}
        </div>
        {p.columns.map((c) => (
          <div key={c} className={`item__cell item__cell--${c} truncate`}>
            {c === "size"
              ? e.is_dir
                ? e.child_count !== null && e.child_count !== undefined
                  ? formatCount(e.child_count, "item")
                  : "—"
                : formatSize(e.size)
              : c === "type"
                ? typeLabel(e)
                : c === "modified"
                  ? formatModified(e.modified)
                  : permissionText(e.mode, e.is_dir)}
          </div>
        ))}
      </div>
    );
  } else if (p.mode === "grid") {
    body = (
      <>
        <div className="item__icon" style={{ height: p.unit }}>
          {p.thumbnails && !e.is_dir && hasThumbnail(e.name) ? (
            <GridThumbnail key={e.path} entry={e} size={icon} />
          ) : (
            <ItemIcon entry={e} size={icon} look={look} />
          )}
        </div>
        {name}
      </>
    );
  } else {
    body = (
      <>
        <ItemIcon entry={e} size={icon} look={look} />
        {name}
        {p.mode === "columns" && e.is_dir && <IconChevronRight size={14} className="item__chevron" />}
      </>
    );
  }
  return (
    <div
      role="option"
      id={p.id}
      className={cls}
      style={style}
      aria-selected={p.selected}
      aria-posinset={p.index + 1}
      aria-setsize={p.setSize}
      aria-label={e.name}
      aria-description={description(e)}
      title={e.name}
      data-index={p.index}
      data-name={e.name}
      data-testid="entry"
      data-drop-path={e.is_dir ? e.path : undefined}
      draggable={!p.renaming}
    >
      {body}
    </div>
  );
});
