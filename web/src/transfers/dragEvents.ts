// The page's side of dragging entries: the data a drag of a file view carries, and the window-wide
// handling of drags over and drops onto drop targets (any element with `data-drop-path`), with the
// drop preview beside the pointer. Files of other applications arrive as the shell's "drag-drop".
import { createContext } from "react";

import { dragEffect, dropPoint } from "../format/format";
import type { PaneId } from "../ipc/commands.gen";
import { dragUris, displayPath } from "../ipc/paths";
import { longLocationLabel } from "../servers/targets";
import { dragLabel, droppable, FILES_DRAG_TYPE, previewText, type Effect } from "./dnd";
import type { WindowTransfers } from "./window";

// What a file view asks when one of its entries starts to be dragged: false refuses the drag.
export interface EntryDrags {
  start(keys: readonly string[], e: DragEvent): boolean;
  end(): void;
}

export const EntryDragContext = createContext<EntryDrags | null>(null);

export interface DropPreview {
  x: number;
  y: number;
  effect: Effect;
  text: string;
  location: string;
}

const SCROLL_HOLD_MS = 1000;
const PREVIEW_DX = 18;
const PREVIEW_DY = 20;

// The preview's place: right of and below the pointer, kept inside the window.
export function previewPlace(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(12, Math.min(x + PREVIEW_DX, width - 332)),
    top: Math.max(12, Math.min(y + PREVIEW_DY, height - 92)),
  };
}

export function entryDragsFor(side: PaneId, transfers: WindowTransfers): EntryDrags {
  return {
    start(keys, e) {
      const drag = transfers.startDrag(side, keys);
      if (!drag || !e.dataTransfer) return false;
      const dt = e.dataTransfer;
      dt.setData(
        FILES_DRAG_TYPE,
        JSON.stringify({ paneId: drag.paneId, tabId: drag.tabId, names: drag.entries.map((d) => d.key) }),
      );
      const uris = dragUris(drag.entries);
      if (uris) dt.setData("text/uri-list", uris);
      else dt.setData("text/plain", drag.entries.map((d) => displayPath(d.path)).join("\n"));
      dt.effectAllowed = drag.canMove ? "copyMove" : "copy";
      const image = document.createElement("div");
      image.className = "drag-image";
      image.textContent = dragLabel(drag.entries);
      document.body.appendChild(image);
      dt.setDragImage(image, 12, 12);
      setTimeout(() => image.remove(), 0);
      return true;
    },
    end: () => transfers.endDrag(),
  };
}

const targetOf = (t: EventTarget | null): HTMLElement | null =>
  t instanceof Element ? (t.closest("[data-drop-path]") as HTMLElement | null) : null;

// Installs the window-wide handlers; the result removes them. `preview` receives the drop preview
// (null hides it).
export function installDropHandling(transfers: WindowTransfers, preview: (p: DropPreview | null) => void): () => void {
  let marked: HTMLElement | null = null;
  const mark = (el: HTMLElement | null) => {
    if (marked === el) return;
    marked?.classList.remove("item--drop-target");
    marked = el;
    marked?.classList.add("item--drop-target");
  };
  const clear = () => {
    mark(null);
    preview(null);
    stopScrolling();
  };
  let lastOver: DragEvent | null = null;
  // Automatic scrolling while the last drag-over is at most a second old.
  let pointer = { x: 0, y: 0, at: 0 };
  let frame = 0;
  const scrollFrame = () => {
    frame = 0;
    if (Date.now() - pointer.at > SCROLL_HOLD_MS) return;
    scrollTowards(pointer.x, pointer.y);
    frame = requestAnimationFrame(scrollFrame);
  };
  const stopScrolling = () => {
    pointer = { ...pointer, at: 0 };
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  };

  const onOver = (e: DragEvent) => {
    const drag = transfers.currentDrag();
    if (!drag) return;
    lastOver = e;
    pointer = { x: e.clientX, y: e.clientY, at: Date.now() };
    if (!frame) frame = requestAnimationFrame(scrollFrame);
    const el = targetOf(e.target);
    const location = el?.dataset.dropPath;
    if (!el || !location || !transfers.canDrop(location)) {
      if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
      clear();
      return;
    }
    e.preventDefault();
    const effect = transfers.effectOver(location, () => lastOver && onOver(lastOver));
    const allowed = dragEffect(e.dataTransfer?.effectAllowed);
    const shown = allowed ?? effect;
    if (e.dataTransfer) e.dataTransfer.dropEffect = shown;
    mark(el);
    const count = droppable(drag, location).length;
    preview({
      x: e.clientX,
      y: e.clientY,
      effect: shown,
      text: previewText(shown, count),
      location: longLocationLabel(location),
    });
  };

  const onDrop = (e: DragEvent) => {
    const drag = transfers.currentDrag();
    clear();
    if (!drag || e.defaultPrevented) return;
    const location = targetOf(e.target)?.dataset.dropPath;
    if (!location) return;
    e.preventDefault();
    void transfers.dropEntries(location, dragEffect(e.dataTransfer?.effectAllowed));
  };

  const onEnd = () => {
    lastOver = null;
    clear();
  };
  const onLeaveWindow = (e: DragEvent) => {
    if (e.relatedTarget === null && (e.clientX <= 0 || e.clientY <= 0 || e.clientX >= innerWidth || e.clientY >= innerHeight))
      clear();
  };

  document.addEventListener("dragover", onOver);
  document.addEventListener("drop", onDrop);
  document.addEventListener("dragend", onEnd);
  document.addEventListener("dragleave", onLeaveWindow);
  window.addEventListener("blur", clear);
  return () => {
    document.removeEventListener("dragover", onOver);
    document.removeEventListener("drop", onDrop);
    document.removeEventListener("dragend", onEnd);
    document.removeEventListener("dragleave", onLeaveWindow);
    window.removeEventListener("blur", clear);
    clear();
  };
}

// The scroll step of one axis for a pointer at `at` in an element spanning [start, start + size): inside
// an edge zone of min(40 px, a quarter of the size), ceil(22 × (1 − distance from the edge ÷ zone)) px
// towards that edge.
export function edgeStep(at: number, start: number, size: number): number {
  const zone = Math.min(40, size / 4);
  if (zone <= 0) return 0;
  const fromStart = at - start;
  const fromEnd = start + size - at;
  if (fromStart >= 0 && fromStart < zone) return -Math.ceil(22 * (1 - fromStart / zone));
  if (fromEnd >= 0 && fromEnd < zone) return Math.ceil(22 * (1 - fromEnd / zone));
  return 0;
}

// Scrolls, once, the innermost element under the point that can still scroll towards it.
function scrollTowards(x: number, y: number): void {
  for (let el = document.elementFromPoint(x, y) as HTMLElement | null; el; el = el.parentElement) {
    const r = el.getBoundingClientRect();
    const dx = el.scrollWidth > el.clientWidth ? edgeStep(x, r.left, r.width) : 0;
    const dy = el.scrollHeight > el.clientHeight ? edgeStep(y, r.top, r.height) : 0;
    const canX = (dx < 0 && el.scrollLeft > 0) || (dx > 0 && el.scrollLeft + el.clientWidth < el.scrollWidth);
    const canY = (dy < 0 && el.scrollTop > 0) || (dy > 0 && el.scrollTop + el.clientHeight < el.scrollHeight);
    if (canX || canY) {
      if (canX) el.scrollLeft += dx;
      if (canY) el.scrollTop += dy;
      return;
    }
  }
}

// The drop target under a point the shell reports in device pixels.
export function locationAt(position: { x: number; y: number }): string | null {
  const at = dropPoint(position.x, position.y, window.devicePixelRatio);
  const el = document.elementFromPoint(at.x, at.y);
  return targetOf(el)?.dataset.dropPath ?? null;
}
