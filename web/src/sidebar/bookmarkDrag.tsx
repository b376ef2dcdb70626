// Reordering bookmarks with the mouse: a press that moves far enough drags the bookmark, with a ghost
// under the pointer and the slot it would land in marked; Escape cancels.
import { useEffect, useRef, useState } from "react";

import { edgeAt, type Bookmark, type Edge } from "./bookmarks";

const DRAG_START_PX = 6;
const EDGE_SCROLL_PX = 24;
const EDGE_SCROLL_STEP = 12;

export function useBookmarkDrag(
  list: React.RefObject<HTMLDivElement | null>,
  onMove: (path: string, target: { path: string; edge: Edge }) => void,
) {
  const [state, setState] = useState<{
    bookmark: Bookmark;
    x: number;
    y: number;
    target: { path: string; edge: Edge } | null;
  } | null>(null);
  const swallowClick = useRef(false);
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);

  const press = (e: React.PointerEvent, bookmark: Bookmark) => {
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    let target: { path: string; edge: Edge } | null = null;
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", stop);
      document.body.style.removeProperty("cursor");
      document.body.style.removeProperty("user-select");
      cleanup.current = null;
      setState(null);
    };
    const move = (m: PointerEvent) => {
      if (m.buttons === 0) return stop();
      if (!dragging) {
        if (Math.hypot(m.clientX - x0, m.clientY - y0) < DRAG_START_PX) return;
        dragging = true;
        document.body.style.cursor = "grabbing";
        document.body.style.userSelect = "none";
      }
      const box = list.current?.getBoundingClientRect();
      if (box && list.current) {
        if (m.clientY < box.top + EDGE_SCROLL_PX) list.current.scrollTop -= EDGE_SCROLL_STEP;
        else if (m.clientY > box.bottom - EDGE_SCROLL_PX) list.current.scrollTop += EDGE_SCROLL_STEP;
      }
      const under = document.elementFromPoint(m.clientX, m.clientY)?.closest<HTMLElement>('[data-testid="bookmark"]');
      if (under && list.current?.contains(under) && under.dataset.path) {
        const r = under.getBoundingClientRect();
        target = { path: under.dataset.path, edge: edgeAt(m.clientY, r.top, r.height) };
      } else target = null;
      setState({ bookmark, x: m.clientX, y: m.clientY, target });
    };
    const up = () => {
      const moved = dragging;
      const t = target;
      stop();
      if (moved) {
        swallowClick.current = true;
        setTimeout(() => (swallowClick.current = false), 0);
        if (t) onMove(bookmark.path, t);
      }
    };
    const key = (k: KeyboardEvent) => {
      if (k.key === "Escape" && dragging) {
        k.preventDefault();
        k.stopPropagation();
        stop();
      }
    };
    cleanup.current?.();
    cleanup.current = stop;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", stop);
  };

  return {
    press,
    consumeClick: () => {
      const held = swallowClick.current;
      swallowClick.current = false;
      return held;
    },
    markerFor: (path: string) =>
      state?.target?.path === path ? `bookmark-slot bookmark-slot--${state.target.edge}` : "bookmark-slot",
    ghost: state ? (
      <div className="bookmark-ghost" aria-hidden style={{ left: state.x + 12, top: state.y + 12 }}>
        {state.bookmark.name}
      </div>
    ) : null,
  };
}
