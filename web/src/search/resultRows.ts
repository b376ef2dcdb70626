// The rows of the results list as drawn: the hits arranged by the layout with their collapsed folders,
// the offset of each row, the rows in sight (5 before and 6 after) as the list scrolls and is resized,
// and scrolling a row into sight.
import { useEffect, useMemo, useRef, useState } from "react";

import { arrange, type Hit, type Layout, type Target } from "./index";
import { rowHeight } from "./statusLine";

// The first and the end row to draw for a scroll position.
function inSight(offsets: readonly number[], count: number, scroll: { top: number; height: number }) {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= scroll.top) lo = mid + 1;
    else hi = mid;
  }
  const first = Math.max(0, lo - 5);
  let last = lo;
  while (last < count && offsets[last] < scroll.top + scroll.height) last++;
  return { first, last: Math.min(count, last + 6) };
}

export function useResultRows(hits: Hit[], layout: Layout, target: Target, root: string) {
  const contents = target === "contents";
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const listRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  useEffect(() => {
    if (hits.length === 0) setCollapsed(new Set());
  }, [hits.length]);
  // The rows in sight follow the list's height.
  useEffect(() => {
    const el = listRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(() => setScroll({ top: el.scrollTop, height: el.clientHeight }));
    seen.observe(el);
    return () => seen.disconnect();
  }, []);

  const rows = useMemo(() => arrange(hits, layout, target, root, collapsed), [hits, layout, target, root, collapsed]);
  const offsets = useMemo(() => {
    const out = [0];
    for (const r of rows) out.push(out[out.length - 1] + rowHeight(r, layout, contents));
    return out;
  }, [rows, layout, contents]);
  const hitRows = useMemo(() => rows.flatMap((r, i) => (r.kind === "hit" ? [i] : [])), [rows]);
  const hitKeys = useMemo(() => hitRows.map((i) => (rows[i] as { hit: Hit }).hit.reference), [rows, hitRows]);

  const toggle = (key: string | null) => {
    if (!key) return;
    const next = new Set(collapsed);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setCollapsed(next);
  };
  // Scrolls so that a row, and the group row just above it, are in sight.
  const reveal = (rowIndex: number | undefined) => {
    const el = listRef.current;
    if (!el || rowIndex === undefined || rowIndex < 0) return;
    const above = rowIndex > 0 && rows[rowIndex - 1].kind === "folder" ? rowIndex - 1 : rowIndex;
    const top = offsets[above];
    const bottom = offsets[rowIndex + 1];
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  };
  return {
    rows,
    offsets,
    hitRows,
    hitKeys,
    ...inSight(offsets, rows.length, scroll),
    collapsed,
    setCollapsed,
    toggle,
    listRef,
    setScroll,
    reveal,
  };
}

export type ResultRows = ReturnType<typeof useResultRows>;
