// What the file view draws in a frame: the entries in sight (and the cursor's), their element ids, the
// lines that hold them in the grid and compact modes, the order of their slots, and the marks of the
// selection, the clipboard and the typed filter.
import { useMemo } from "react";

import { highlighter } from "../files/match";
import * as sel from "../state/selection";
import type { ColumnId } from "./geometry";
import type { FileViewProps } from "./FileView";
import type { ViewFrame } from "./useViewFrame";
import { itemId, keyOf } from "./ViewItem";

const NO_COLUMNS: ColumnId[] = [];

export function useDrawnItems(props: FileViewProps, f: ViewFrame) {
  const { entries, mode } = props;
  const { slots, scroll, band, renamingKey, layout, g, cursorIndex } = f;
  const chosen = useMemo(() => new Set(props.selected), [props.selected]);
  const marks = useMemo(() => {
    const m = new Map<string, "cut" | "copy">();
    if (props.clipboard) for (const p of props.clipboard.paths) m.set(p, props.clipboard.operation);
    return m;
  }, [props.clipboard]);
  const r = g.range(scroll.left, scroll.top);
  const drawn: number[] = [];
  if (r) for (let i = r[0]; i <= r[1]; i++) drawn.push(i);
  if (cursorIndex >= 0 && (!r || cursorIndex < r[0] || cursorIndex > r[1])) drawn.push(cursorIndex);
  // Element ids: an entry whose key was drawn already (a second hit of the same name) adds its index.
  const ids = new Map<number, string>();
  const seen = new Set<string>();
  for (const i of drawn) {
    const k = keyOf(entries[i]);
    ids.set(i, itemId(props.id, k, seen.has(k) ? i : null));
    seen.add(k);
  }
  // Grid rows and compact columns are drawn as lines: each line is one element holding its entries, so
  // that a scrolled frame moves a few line layers rather than every entry's own. Elsewhere every entry
  // stands alone. The entry being renamed always stands alone, so that it keeps its element (and its
  // editor) wherever it moves, and its editor lies above every line.
  const grouped = mode === "grid" || mode === "compact";
  const lines = new Map<number, number[]>();
  const loose: number[] = [];
  for (const i of drawn) {
    if (!grouped || keyOf(entries[i]) === renamingKey) {
      loose.push(i);
      continue;
    }
    const line = Math.floor(i / g.perLine);
    const members = lines.get(line);
    if (members) members.push(i);
    else lines.set(line, [i]);
  }
  // The slots hold lines when there are lines, else the entries. Drawn in the order of their slots, so
  // that no element moves among its siblings (a moved element is laid out and styled again as if new);
  // the page's order of entries is their aria-posinset. Within a line an entry keeps its place there.
  const slotOf = slots.current.next(grouped ? [...lines.keys()] : loose);
  const drawnLines = [...lines].sort((a, b) => slotOf(a[0]) - slotOf(b[0]));
  if (!grouped) loose.sort((a, b) => slotOf(a) - slotOf(b));
  // Kept while the layout stays, so that scrolling redraws only the entries coming into sight.
  const optional = useMemo(() => (layout ? (layout.columns.slice(1).map((c) => c.id) as ColumnId[]) : NO_COLUMNS), [layout]);

  const cursorId = cursorIndex >= 0 ? itemId(props.id, keyOf(entries[cursorIndex]), null) : undefined;
  const bandBox = band ? sel.bandRect(band) : null;

  const highlight = useMemo(() => highlighter(props.filter), [props.filter]);

  return { chosen, marks, ids, drawnLines, loose, slotOf, optional, cursorId, bandBox, highlight };
}
