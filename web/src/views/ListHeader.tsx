// The header of the list mode: sorting by a column, reordering the optional columns, resizing and
// fitting their widths. Keys without Ctrl, Meta or Alt stay inside the header.
import { IconArrowDown, IconArrowUp } from "@tabler/icons-react";
import { useRef, type KeyboardEvent, type PointerEvent } from "react";

import { formatCount, formatModified, formatSize, permissionText } from "../format/format";
import { typeLabel } from "../files/kinds";
import type { ShownEntry } from "../files/visible";
import type { PaneSort } from "../prefs/defaults";
import {
  clampColumn,
  COLUMN_HEADERS,
  COLUMN_MAX,
  COLUMN_MIN,
  moveColumn,
  nudgeColumn,
  reorderColumn,
  rowIcon,
  type ColumnId,
  type ColumnLayout,
} from "./geometry";

const SORTABLE: Record<ColumnId, PaneSort["sortKey"] | null> = {
  name: "name",
  size: "size",
  type: "type",
  modified: "modified",
  permissions: null,
};

const COLUMN_DRAG_TYPE = "application/x-tovrel-column";
const FIT_ENTRIES = 512;

let measureCanvas: HTMLCanvasElement | null = null;
function textWidth(text: string, font: string): number {
  measureCanvas ??= document.createElement("canvas");
  const ctx = measureCanvas.getContext("2d");
  if (!ctx) return text.length * 7;
  ctx.font = font;
  return ctx.measureText(text).width;
}

function cellText(e: ShownEntry, c: ColumnId): string {
  switch (c) {
    case "name":
      return e.name;
    case "size":
      return e.is_dir ? (e.child_count != null ? formatCount(e.child_count, "item") : "—") : formatSize(e.size);
    case "type":
      return typeLabel(e);
    case "modified":
      return formatModified(e.modified);
    case "permissions":
      return permissionText(e.mode, e.is_dir);
  }
}

// The width that fits the header text and the first 512 entries' cells, measured at 13 pixels.
function fitWidth(c: ColumnId, entries: readonly ShownEntry[], unit: number, fontFamily: string): number {
  const font = `13px ${fontFamily}`;
  let w = textWidth(COLUMN_HEADERS[c], font) + 32;
  const extra = c === "name" ? rowIcon("list", unit) + 38 : 24;
  for (const e of entries.slice(0, FIT_ENTRIES)) w = Math.max(w, textWidth(cellText(e, c), font) + extra);
  return clampColumn(c, w);
}

interface ListHeaderProps {
  layout: ColumnLayout;
  sort: PaneSort;
  listId: string;
  entries: readonly ShownEntry[];
  unit: number;
  order: ColumnId[];
  onSort(key: PaneSort["sortKey"]): void;
  onColumns(order: ColumnId[]): void;
  onWidth(column: ColumnId, width: number | null): void;
  // A right-click on the header: its menu at the pointer.
  onMenu?(x: number, y: number): void;
}

export function ListHeader(p: ListHeaderProps) {
  const drag = useRef<{ column: ColumnId; startX: number; startWidth: number } | null>(null);
  const fontFamily = () => getComputedStyle(document.body).fontFamily || "sans-serif";

  const onKeyDown = (e: KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey || e.altKey)) e.stopPropagation();
  };

  const resizeKeys = (c: ColumnId, width: number) => (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const nudged = nudgeColumn(c, width, e.key, e.shiftKey);
    if (nudged !== null) p.onWidth(c, nudged);
    else if (e.key === "Home") p.onWidth(c, null);
    else if (e.key === "Enter") p.onWidth(c, fitWidth(c, p.entries, p.unit, fontFamily()));
    else if (e.key === "Escape" && drag.current) {
      p.onWidth(c, drag.current.startWidth);
      drag.current = null;
    } else return;
    e.preventDefault();
  };

  const startResize = (c: ColumnId, width: number) => (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { column: c, startX: e.clientX, startWidth: width };
  };
  const moveResize = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    p.onWidth(d.column, clampColumn(d.column, d.startWidth + e.clientX - d.startX));
  };
  const endResize = () => {
    drag.current = null;
  };
  const cancelResize = () => {
    const d = drag.current;
    if (d) p.onWidth(d.column, d.startWidth);
    drag.current = null;
  };

  return (
    <div
      className="list-header"
      role="row"
      data-testid="list-header"
      style={{ width: p.layout.width, gridTemplateColumns: p.layout.template }}
      onKeyDown={onKeyDown}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        p.onMenu?.(e.clientX, e.clientY);
      }}
    >
      {p.layout.columns.map(({ id, width }) => {
        const key = SORTABLE[id];
        const current = key !== null && p.sort.sortKey === key;
        const optional = id !== "name";
        const desc = current
          ? `Sorted ${p.sort.sortDesc ? "descending" : "ascending"}. Activate to reverse order.`
          : "Activate to sort by this column.";
        return (
          <div key={id} className="list-header__slot">
            <button
              type="button"
              className={`list-header__cell list-header__cell--${id}${current ? " list-header__cell--sorted" : ""}`}
              role="columnheader"
              aria-sort={current ? (p.sort.sortDesc ? "descending" : "ascending") : undefined}
              aria-description={key ? desc : undefined}
              data-testid={`header-${id}`}
              draggable={optional}
              title={optional ? "Drag to reorder · Alt+Shift+Arrow to move" : undefined}
              onClick={() => key && p.onSort(key)}
              onDragStart={(e) => {
                if (!optional) return;
                e.dataTransfer.setData(COLUMN_DRAG_TYPE, id);
                e.dataTransfer.effectAllowed = "move";
              }}
              onDragOver={(e) => {
                if (optional && e.dataTransfer.types.includes(COLUMN_DRAG_TYPE)) e.preventDefault();
              }}
              onDrop={(e) => {
                const dragged = e.dataTransfer.getData(COLUMN_DRAG_TYPE) as ColumnId;
                if (optional && dragged) {
                  e.preventDefault();
                  p.onColumns(reorderColumn(p.order, dragged, id));
                }
              }}
              onKeyDown={(e) => {
                if (optional && e.altKey && e.shiftKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
                  e.preventDefault();
                  p.onColumns(moveColumn(p.order, id, e.key === "ArrowLeft" ? -1 : 1));
                }
              }}
            >
              <span className="truncate">{COLUMN_HEADERS[id]}</span>
              {current && (p.sort.sortDesc ? <IconArrowDown size={12} /> : <IconArrowUp size={12} />)}
            </button>
            <div
              className="list-header__resize"
              role="separator"
              aria-orientation="vertical"
              aria-label={`Resize ${COLUMN_HEADERS[id]} column`}
              aria-controls={p.listId}
              aria-valuemin={COLUMN_MIN[id]}
              aria-valuemax={COLUMN_MAX}
              aria-valuenow={width}
              title="Drag to resize · Double-click or Enter to fit · Home to reset"
              tabIndex={0}
              onKeyDown={resizeKeys(id, width)}
              onPointerDown={startResize(id, width)}
              onPointerMove={moveResize}
              onPointerUp={endResize}
              onPointerCancel={cancelResize}
              onDoubleClick={() => p.onWidth(id, fitWidth(id, p.entries, p.unit, fontFamily()))}
            />
          </div>
        );
      })}
    </div>
  );
}
