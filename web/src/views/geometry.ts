// Where every entry of a file view sits, how far the movement keys step, which entries are in sight,
// and the column layout of the list mode. Pure functions of the view's size, mode, zoom and count.
import { itemSize, type ViewMode } from "../prefs/defaults";

const PADDING = 8;
const HEADER_HEIGHT = 31;
// Rows (or, in compact mode, columns) drawn beyond the ones in sight.
const MARGIN_ROWS = 4;
// Grid rows are tall and full of cells: one row beyond sight covers a scroll step that the page has
// not drawn yet, and every further row would cost each frame a row of cells that nobody sees.
const GRID_MARGIN_ROWS = 1;
// Compact columns are wide (a column beyond sight on either side was a third more entries than those
// in sight): a column is drawn once it comes this near to sight, about a grid row's height.
export const COMPACT_MARGIN = 120;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface ViewInput {
  mode: ViewMode;
  zoom: number;
  // The view's client size.
  width: number;
  height: number;
  count: number;
  // The drives overview ("computer:///"): bigger cells.
  volumes?: boolean;
  // List mode: the width of the column layout (defaults to the client width).
  layoutWidth?: number;
}

interface Geometry {
  mode: ViewMode;
  count: number;
  // The icon size of the mode and zoom (the row height in list, compact and columns modes).
  unit: number;
  contentWidth: number;
  contentHeight: number;
  rect(index: number): Rect;
  // Index steps of the movement actions; 0 means the action does nothing in this mode.
  steps: { up: number; down: number; left: number; right: number; page: number };
  // The first and last index (inclusive) to draw for a scroll position, with margins; null when empty.
  range(scrollLeft: number, scrollTop: number): [number, number] | null;
  // Entries per row (grid) or per column (compact), 1 otherwise.
  perLine: number;
  // The box of line `line` (entries line * perLine onwards): a grid row across the view, a compact
  // column down it; elsewhere the entry's own box. Every entry of the line lies within it.
  lineRect(line: number): Rect;
}

// The indices (first, last inclusive) whose rectangles may meet a rectangle of the content: a superset
// that keeps the rubber band's test to the rows or columns it crosses.
export function span(g: Geometry, r: Rect): [number, number] | null {
  if (g.count === 0) return null;
  const probe = g.range(r.x, r.y);
  const end = g.range(r.x + r.width, r.y + r.height);
  if (!probe || !end) return null;
  return [Math.min(probe[0], end[0]), Math.max(probe[1], end[1])];
}

const clampIndex = (i: number, n: number) => Math.max(0, Math.min(n - 1, i));

export function geometry(input: ViewInput): Geometry {
  const { mode, zoom, count: n } = input;
  const W = Math.max(0, input.width);
  const H = Math.max(0, input.height);
  const u = itemSize(mode, zoom);
  const volumes = input.volumes === true;
  const z = Math.min(5, Math.max(0, Math.round(Number.isFinite(zoom) ? zoom : 0)));

  if (mode === "grid") {
    const cell = Math.max(volumes ? 180 : 92, Math.round(u * 1.35 + 24));
    const r = Math.max(1, Math.floor((W - 16) / cell));
    const w = Math.max(1, Math.floor((W - 16) / r));
    const h = u + (volumes ? 82 : 58);
    const rows = Math.ceil(n / r);
    return {
      mode,
      count: n,
      unit: u,
      perLine: r,
      contentWidth: W,
      contentHeight: rows * h + 16,
      rect: (i) => ({ x: PADDING + (i % r) * w, y: PADDING + Math.floor(i / r) * h, width: w - 6, height: h - 6 }),
      lineRect: (line) => ({ x: 0, y: PADDING + line * h, width: W, height: h }),
      steps: { up: -r, down: r, left: -1, right: 1, page: Math.max(1, Math.floor(H / h)) * r },
      range: (_left, top) => {
        if (n === 0) return null;
        const first = Math.max(0, Math.floor((top - PADDING) / h) - GRID_MARGIN_ROWS);
        const last = Math.min(rows - 1, Math.floor((top + H - PADDING) / h) + GRID_MARGIN_ROWS);
        return [clampIndex(first * r, n), clampIndex((last + 1) * r - 1, n)];
      },
    };
  }

  if (mode === "list") {
    const L = Math.max(W, input.layoutWidth ?? W);
    const top0 = HEADER_HEIGHT + PADDING;
    return {
      mode,
      count: n,
      unit: u,
      perLine: 1,
      contentWidth: L,
      // The header's space comes on top of the rows.
      contentHeight: HEADER_HEIGHT + n * u + 16,
      rect: (i) => ({ x: PADDING, y: top0 + i * u, width: L - 16, height: u - 1 }),
      lineRect: (line) => ({ x: PADDING, y: top0 + line * u, width: L - 16, height: u - 1 }),
      steps: { up: -1, down: 1, left: 0, right: 0, page: Math.max(1, Math.floor((H - HEADER_HEIGHT) / u)) },
      range: (_left, top) => {
        if (n === 0) return null;
        const first = Math.floor((top - top0) / u) - MARGIN_ROWS;
        const last = Math.floor((top + H - top0) / u) + MARGIN_ROWS;
        return [clampIndex(first, n), clampIndex(last, n)];
      },
    };
  }

  if (mode === "compact") {
    const d = volumes ? Math.max(44, u) : u;
    const k = (volumes ? 270 : 230) + z * 26;
    const q = Math.max(1, Math.floor((H - 16 - 12) / d));
    const columns = Math.ceil(n / q);
    return {
      mode,
      count: n,
      unit: u,
      perLine: q,
      contentWidth: columns * k + 16,
      contentHeight: Math.max(0, H - 12),
      rect: (i) => ({ x: PADDING + Math.floor(i / q) * k, y: PADDING + (i % q) * d, width: k - 6, height: d - 2 }),
      lineRect: (line) => ({ x: PADDING + line * k, y: 0, width: k, height: Math.max(0, H - 12) }),
      steps: { up: -1, down: 1, left: -q, right: q, page: q },
      range: (left) => {
        if (n === 0) return null;
        const first = Math.max(0, Math.floor((left - PADDING - COMPACT_MARGIN) / k));
        const last = Math.min(columns - 1, Math.floor((left + W - PADDING + COMPACT_MARGIN) / k));
        return [clampIndex(first * q, n), clampIndex((last + 1) * q - 1, n)];
      },
    };
  }

  // columns: the current column of the column view.
  const d = volumes ? Math.max(44, u) : u;
  return {
    mode,
    count: n,
    unit: u,
    perLine: 1,
    contentWidth: W,
    contentHeight: n * d + 8,
    rect: (i) => ({ x: 5, y: 4 + i * d, width: W - 10, height: d - 1 }),
    lineRect: (line) => ({ x: 5, y: 4 + line * d, width: W - 10, height: d - 1 }),
    steps: { up: -1, down: 1, left: 0, right: 0, page: Math.max(1, Math.floor(H / d)) },
    range: (_left, top) => {
      if (n === 0) return null;
      const first = Math.floor((top - 4) / d) - MARGIN_ROWS;
      const last = Math.floor((top + H - 4) / d) + MARGIN_ROWS;
      return [clampIndex(first, n), clampIndex(last, n)];
    },
  };
}

// The icon drawn inside a row: a share of the row height (the grid draws the full size).
export function rowIcon(mode: ViewMode, unit: number): number {
  if (mode === "grid") return unit;
  return Math.round(unit * (mode === "columns" ? 0.72 : 0.62));
}

type Movement = "moveDown" | "moveUp" | "moveLeft" | "moveRight" | "pageDown" | "pageUp" | "firstItem" | "lastItem";

export const MOVEMENTS: readonly Movement[] = [
  "moveDown",
  "moveUp",
  "moveLeft",
  "moveRight",
  "pageDown",
  "pageUp",
  "firstItem",
  "lastItem",
];

export function isMovement(action: string): action is Movement {
  return (MOVEMENTS as readonly string[]).includes(action);
}

// The index a movement action goes to, or null when nothing moves (an empty list, or a step of 0).
export function moveTarget(g: Pick<Geometry, "steps" | "count">, cursor: number | null, action: Movement): number | null {
  const n = g.count;
  if (n === 0) return null;
  const step: Record<Movement, number | "first" | "last"> = {
    moveDown: g.steps.down,
    moveUp: g.steps.up,
    moveLeft: g.steps.left,
    moveRight: g.steps.right,
    pageDown: g.steps.page,
    pageUp: -g.steps.page,
    firstItem: "first",
    lastItem: "last",
  };
  const s = step[action];
  if (s === 0) return null;
  if (cursor === null || cursor < 0) return 0;
  if (s === "first") return 0;
  if (s === "last") return n - 1;
  return clampIndex(cursor + s, n);
}

// The scroll position that shows a rectangle: vertically with 4 pixels to spare, and sideways with 8
// when the view scrolls sideways (compact mode).
export function reveal(
  rect: Rect,
  view: { scrollLeft: number; scrollTop: number; width: number; height: number },
  sideways: boolean,
  topInset = 0,
): { scrollLeft: number; scrollTop: number } {
  let { scrollLeft, scrollTop } = view;
  const spare = PADDING / 2;
  if (rect.y - spare < scrollTop + topInset) scrollTop = Math.max(0, rect.y - spare - topInset);
  else if (rect.y + rect.height + spare > scrollTop + view.height) scrollTop = rect.y + rect.height + spare - view.height;
  if (sideways) {
    if (rect.x - PADDING < scrollLeft) scrollLeft = Math.max(0, rect.x - PADDING);
    else if (rect.x + rect.width + PADDING > scrollLeft + view.width) scrollLeft = rect.x + rect.width + PADDING - view.width;
  }
  return { scrollLeft, scrollTop };
}

// ---- the list mode's columns ------------------------------------------------------------------------

export type ColumnId = "name" | "size" | "type" | "modified" | "permissions";

export const COLUMN_HEADERS: Record<ColumnId, string> = {
  name: "Name",
  size: "Size",
  type: "Type",
  modified: "Modified",
  permissions: "Permissions",
};

const COLUMN_DEFAULT: Record<ColumnId, number> = { name: 280, size: 92, type: 140, modified: 160, permissions: 104 };
export const COLUMN_MIN: Record<ColumnId, number> = { name: 150, size: 80, type: 80, modified: 110, permissions: 90 };
export const COLUMN_MAX = 1600;

export function clampColumn(id: ColumnId, width: number): number {
  return Math.round(Math.min(COLUMN_MAX, Math.max(COLUMN_MIN[id], width)));
}

// A stored width that is not a finite number counts as absent.
function storedWidth(widths: Record<string, unknown> | undefined, id: ColumnId): number | null {
  const w = widths?.[id];
  return typeof w === "number" && Number.isFinite(w) ? w : null;
}

export interface ColumnLayout {
  columns: { id: ColumnId; width: number }[];
  // The width of the header and of every row's grid.
  width: number;
  template: string;
}

export function columnLayout(
  optional: readonly ColumnId[],
  widths: Record<string, unknown> | undefined,
  viewWidth: number,
): ColumnLayout {
  const ids = optional.filter((id) => id !== "name");
  const opt = ids.map((id) => ({ id, width: clampColumn(id, storedWidth(widths, id) ?? COLUMN_DEFAULT[id]) }));
  const optionalSum = opt.reduce((s, c) => s + c.width, 0);
  const storedName = storedWidth(widths, "name");
  const spare = viewWidth - 36 - optionalSum;
  let name = clampColumn("name", storedName ?? Math.max(COLUMN_DEFAULT.name, spare));
  // A view narrower than the columns at their default widths (a pane of a split window) does not
  // scroll sideways while the columns the user did not size can give way: the name column first, down
  // to its minimum, then the others towards theirs, each by its share of what they can give.
  let over = 36 + name + optionalSum - viewWidth;
  if (over > 0 && storedName === null && viewWidth > 0) {
    const give = Math.min(over, name - COLUMN_MIN.name);
    name -= give;
    over -= give;
  }
  const free = opt.filter((c) => storedWidth(widths, c.id) === null);
  const slack = free.reduce((s, c) => s + c.width - COLUMN_MIN[c.id], 0);
  if (over > 0 && slack > 0 && viewWidth > 0) {
    const share = Math.min(1, over / slack);
    for (const c of free) c.width = Math.round(c.width - (c.width - COLUMN_MIN[c.id]) * share);
  }
  const columns = [{ id: "name" as ColumnId, width: name }, ...opt];
  const width = Math.max(viewWidth, 36 + columns.reduce((s, c) => s + c.width, 0));
  return { columns, width, template: columns.map((c) => `${c.width}px`).join(" ") };
}

// Moves column `id` one place left (-1) or right (+1) among the optional columns; name never moves.
export function moveColumn(order: readonly ColumnId[], id: ColumnId, delta: -1 | 1): ColumnId[] {
  const list: ColumnId[] = order.filter((c) => c !== "name");
  const at = list.indexOf(id);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= list.length) return list;
  [list[at], list[to]] = [list[to], list[at]];
  return list;
}

// Moves the dragged column to the position of the target column.
export function reorderColumn(order: readonly ColumnId[], dragged: ColumnId, target: ColumnId): ColumnId[] {
  const list: ColumnId[] = order.filter((c) => c !== "name");
  const from = list.indexOf(dragged);
  const to = list.indexOf(target);
  if (from < 0 || to < 0 || from === to) return list;
  list.splice(from, 1);
  list.splice(to, 0, dragged);
  return list;
}

// A column width changed by the keyboard: ArrowLeft/ArrowRight by 10 (40 with Shift), held to range.
export function nudgeColumn(id: ColumnId, width: number, key: string, shift: boolean): number | null {
  const step = shift ? 40 : 10;
  if (key === "ArrowLeft") return clampColumn(id, width - step);
  if (key === "ArrowRight") return clampColumn(id, width + step);
  return null;
}
