// The Folders tree's view: what is in sight of its scroller (only the rows near it are drawn when a
// folder shows very many), the row that holds the focus, and the current folder's row centred when it
// first shows after a change of path.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { keptRows, windowRange, type TreeRows } from "./tree";
import { TREE_ROW_HEIGHT } from "./TreeItem";

export function useTreeView(rows: TreeRows | null, activePath: string) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 400 });
  const frame = useRef<number | null>(null);
  const measure = useCallback(() => {
    frame.current = null;
    const el = scroller.current;
    if (el)
      setView((v) =>
        v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight },
      );
  }, []);
  const onScroll = useCallback(() => {
    if (frame.current === null) frame.current = requestAnimationFrame(measure);
  }, [measure]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    measure();
    const observer = new ResizeObserver(() => measure());
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure, rows !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const [focused, setFocused] = useState<number | null>(null);
  const focusedPath = useRef<string | null>(null);
  const flat = rows?.flat ?? [];
  // The focused row follows its path when rows come and go.
  const focusIndex = useMemo(() => {
    const byPath = focusedPath.current === null ? -1 : flat.findIndex((r) => r.node.path === focusedPath.current);
    if (byPath >= 0) return byPath;
    const active = flat.findIndex((r) => r.node.path === activePath);
    return active >= 0 ? active : 0;
  }, [flat, focused, activePath]); // eslint-disable-line react-hooks/exhaustive-deps

  const range = rows?.large ? windowRange(view.top, view.height, TREE_ROW_HEIGHT, flat.length) : null;
  const kept = useMemo(() => keptRows(flat, focusIndex), [flat, focusIndex]);

  const focusRow = useCallback(
    (index: number) => {
      const row = flat[index];
      if (!row) return;
      focusedPath.current = row.node.path;
      setFocused(index);
      requestAnimationFrame(() => {
        const el = scroller.current?.querySelector<HTMLElement>(`[data-index="${index}"]`);
        el?.focus({ preventScroll: true });
        el?.scrollIntoView({ block: "nearest" });
      });
    },
    [flat],
  );

  // The current folder's row scrolls into view, centred, when first shown after a change of path.
  const centred = useRef<string | null>(null);
  useEffect(() => {
    if (centred.current === activePath) return;
    const el = scroller.current?.querySelector<HTMLElement>(`[data-testid="tree-node"][data-path="${CSS.escape(activePath)}"]`);
    if (!el) return;
    centred.current = activePath;
    el.scrollIntoView({ block: "center" });
  });

  return { scroller, onScroll, flat, focusIndex, focusedPath, setFocused, focusRow, range, kept };
}

export type TreeView = ReturnType<typeof useTreeView>;
