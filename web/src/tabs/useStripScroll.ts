// The tab strip's scrolling and the widening of a cut tab title: whether the tabs overflow the strip
// (and it is scrolled to either end), the active tab kept in sight, and the tab widened over its
// neighbours while the pointer rests on it or the keyboard is on it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { currentTabDrag } from "./drag";
import { atEnd, atStart, overflows, scrollStep, scrollToShow, widening, type Widening } from "./strip";

export function useStripScroll(activeId: string | undefined, tabKey: string, scrollable: boolean, nameLabel: boolean) {
  const listRef = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLDivElement>());
  const [scroll, setScroll] = useState({ over: false, start: true, end: true });
  const [expanded, setExpanded] = useState<({ id: string; width: number } & Widening) | null>(null);
  const widenTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const over = scrollable && overflows(list.scrollWidth, list.clientWidth);
    const next = { over, start: atStart(list.scrollLeft), end: atEnd(list.scrollLeft, list.scrollWidth, list.clientWidth) };
    setScroll((s) => (s.over === next.over && s.start === next.start && s.end === next.end ? s : next));
  }, [scrollable]);

  const showActive = useCallback(() => {
    const list = listRef.current;
    const el = activeId ? tabRefs.current.get(activeId) : undefined;
    if (!list || !el) return;
    const lr = list.getBoundingClientRect();
    const tr = el.getBoundingClientRect();
    const left = tr.left - lr.left + list.scrollLeft;
    const to = scrollToShow(list.scrollLeft, list.clientWidth, left, tr.width);
    if (to !== list.scrollLeft) list.scrollLeft = to;
  }, [activeId]);

  const endWidening = useCallback(() => {
    if (widenTimer.current) clearTimeout(widenTimer.current);
    widenTimer.current = null;
    setExpanded(null);
  }, []);

  useLayoutEffect(() => {
    showActive();
    measure();
  }, [activeId, tabKey, scrollable, showActive, measure]);

  useEffect(() => endWidening(), [scrollable, nameLabel, endWidening]);

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      endWidening();
      showActive();
      measure();
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [showActive, measure, endWidening]);

  useEffect(
    () => () => {
      if (widenTimer.current) clearTimeout(widenTimer.current);
    },
    [],
  );

  const scrollBy = (direction: 1 | -1) => {
    const list = listRef.current;
    if (list) list.scrollBy({ left: direction * scrollStep(list.clientWidth), behavior: "smooth" });
  };

  // ---- widening ----------------------------------------------------------------------------------
  const widen = useCallback((id: string) => {
    const el = tabRefs.current.get(id);
    const list = listRef.current;
    const title = el?.querySelector<HTMLElement>(".tab__title");
    if (!el || !list || !title || currentTabDrag() || el.classList.contains("tab--expanded")) return;
    const tr = el.getBoundingClientRect();
    const lr = list.getBoundingClientRect();
    const w = widening(
      title.scrollWidth,
      title.clientWidth,
      { left: tr.left, width: tr.width },
      { left: lr.left, width: list.clientWidth },
    );
    setExpanded(w ? { id, width: tr.width, ...w } : null);
  }, []);

  return { listRef, tabRefs, scroll, measure, scrollBy, expanded, setExpanded, widen, widenTimer, endWidening };
}
