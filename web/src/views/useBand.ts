// The rubber band drawn from a press on the view's empty space: it selects the entries it touches,
// scrolls the view when held near an edge, and ends on release, on a move without the button, when the
// window loses the focus or when the view goes away.
import { useEffect, useRef } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";

import { span } from "./geometry";
import * as sel from "../state/selection";
import type { FileViewProps } from "./FileView";
import type { ViewFrame } from "./useViewFrame";

const EMPTY_KEYS: readonly string[] = [];

export function useBand(props: FileViewProps, f: ViewFrame) {
  const { g, allKeys, setBand } = f;
  // Ends the rubber band being drawn.
  const bandEnd = useRef<(() => void) | null>(null);
  useEffect(() => () => bandEnd.current?.(), []);

  // Starts a band from a left press at a place with no entry.
  return (el: HTMLDivElement, e: ReactMouseEvent) => {
    // Not on the scroll bars.
    const box = el.getBoundingClientRect();
    if (e.clientX - box.left >= el.clientWidth || e.clientY - box.top >= el.clientHeight) return;
    e.preventDefault();
    const x = e.clientX - box.left + el.scrollLeft;
    const y = e.clientY - box.top + el.scrollTop;
    const additive = e.shiftKey || e.ctrlKey || e.metaKey;
    // Without a modifier the press on empty space clears the selection at once (the cursor stays).
    const start = { selected: additive ? props.selected : EMPTY_KEYS, cursor: props.cursor };
    if (!additive && props.selected.length > 0) props.onSelect(start);
    let b: sel.Band = { x0: x, y0: y, x1: x, y1: y };
    let lastX = e.clientX;
    let lastY = e.clientY;
    let frame = 0;
    const apply = () => {
      const r = sel.bandRect(b);
      const s = span(g, r);
      const candidates = s ? Array.from({ length: s[1] - s[0] + 1 }, (_, k) => s[0] + k) : [];
      const next = sel.bandSelect(start, additive, b, allKeys(), g.rect, candidates);
      if (next !== start) props.onSelect(next);
      setBand(sel.bandActive(b) ? b : null);
    };
    const follow = () => {
      const box2 = el.getBoundingClientRect();
      b = { ...b, x1: lastX - box2.left + el.scrollLeft, y1: lastY - box2.top + el.scrollTop };
      apply();
    };
    const edgeScroll = () => {
      const box2 = el.getBoundingClientRect();
      let dy = 0;
      let dx = 0;
      if (lastY < box2.top + 24) dy = -18;
      else if (lastY > box2.bottom - 24) dy = 18;
      if (lastX < box2.left + 24) dx = -18;
      else if (lastX > box2.right - 24) dx = 18;
      if (dx || dy) {
        el.scrollTop += dy;
        el.scrollLeft += dx;
        follow();
      }
      frame = requestAnimationFrame(edgeScroll);
    };
    // A move without the left button ends a band whose release never arrived, before it selects
    // anything: left running, the band would put its selection back at every move.
    const move = (ev: MouseEvent) => {
      if ((ev.buttons & 1) === 0) return end();
      lastX = ev.clientX;
      lastY = ev.clientY;
      follow();
    };
    const end = () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("mousemove", move, true);
      window.removeEventListener("mouseup", end, true);
      window.removeEventListener("blur", end);
      if (bandEnd.current === end) bandEnd.current = null;
      setBand(null);
    };
    // Heard before any element can stop them; a view that goes away ends its band.
    bandEnd.current?.();
    bandEnd.current = end;
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", end, true);
    window.addEventListener("blur", end);
    frame = requestAnimationFrame(edgeScroll);
  };
}
