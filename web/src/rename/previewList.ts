// The batch rename preview's list: the rows in sight as it scrolls and is resized, the active row,
// and its keys (up, down, pages, Home and End move the active row; Enter or F2 edit its new name).
import { useEffect, useRef, useState } from "react";

import type { Row } from "./batch";
import type { Item } from "./cells";

export const ROW = 34;
export const HEADER = 30;
const OVERSCAN = 6;

export function usePreviewList(shown: readonly Row<Item>[], editing: string | null, edit: (key: string) => void) {
  const [active, setActive] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const at = Math.min(active, Math.max(0, shown.length - 1));
  const activeRow: Row<Item> | undefined = shown[at];
  const first = Math.max(0, Math.floor(scrollTop / ROW) - OVERSCAN);
  const last = Math.min(shown.length, Math.ceil((scrollTop + height) / ROW) + OVERSCAN);

  const onListKey = (e: React.KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || editing) return;
    const page = Math.max(1, Math.floor(height / ROW) - 1);
    const next =
      e.key === "ArrowDown"
        ? at + 1
        : e.key === "ArrowUp"
          ? at - 1
          : e.key === "PageDown"
            ? at + page
            : e.key === "PageUp"
              ? at - page
              : e.key === "Home"
                ? 0
                : e.key === "End"
                  ? shown.length - 1
                  : null;
    if (next !== null) {
      e.preventDefault();
      const n = Math.max(0, Math.min(shown.length - 1, next));
      setActive(n);
      const el = list.current;
      if (el) {
        const top = n * ROW;
        if (top < el.scrollTop) el.scrollTop = top;
        else if (top + ROW > el.scrollTop + el.clientHeight - HEADER) el.scrollTop = top + ROW - el.clientHeight + HEADER;
      }
    } else if ((e.key === "Enter" || e.key === "F2") && activeRow && !activeRow.skipped) {
      e.preventDefault();
      edit(activeRow.key);
    }
  };
  return {
    list,
    at,
    activeRow,
    first,
    last,
    setActive,
    onListKey,
    onScroll: (e: React.UIEvent<HTMLElement>) => setScrollTop(e.currentTarget.scrollTop),
  };
}
