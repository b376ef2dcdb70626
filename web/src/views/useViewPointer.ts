// The file view's selection by the mouse: presses, releases, double clicks, the context menu (also from
// the keyboard) and the start of a drag of entries; with the selection model the keys act on too.
import { useRef } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";

import { keyboardMenuPoint } from "../contextmenu/entries";
import * as sel from "../state/selection";
import type { FileViewProps } from "./FileView";
import { useBand } from "./useBand";
import type { ViewFrame } from "./useViewFrame";
import { keyOf } from "./ViewItem";

export type ViewPointer = ReturnType<typeof useViewPointer>;

export function useViewPointer(props: FileViewProps, f: ViewFrame) {
  const { entries, mode } = props;
  const { scroller, anchor, narrow, renamingKey, menus, drags, allKeys, cursorIndex } = f;
  const current = (): sel.Model => ({
    selected: props.selected,
    cursor: props.cursor,
    anchor: anchor.current,
    narrow: narrow.current,
  });
  const commit = (m: sel.Model) => {
    anchor.current = m.anchor;
    narrow.current = m.narrow;
    props.onSelect({ selected: m.selected, cursor: m.cursor });
  };
  const mods = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => ({
    shift: e.shiftKey,
    ctrl: e.ctrlKey || e.metaKey,
  });

  const entryAt = (target: EventTarget | null): number | null => {
    const el = (target as HTMLElement | null)?.closest?.("[data-index]") as HTMLElement | null;
    if (!el || !scroller.current?.contains(el)) return null;
    return Number(el.dataset.index);
  };

  const openedByClick = useRef<string | null>(null);
  const startBand = useBand(props, f);

  const onMouseDown = (e: ReactMouseEvent) => {
    const el = scroller.current;
    if (!el) return;
    const i = entryAt(e.target);
    if (e.button === 1 && i !== null) {
      e.preventDefault();
      if (entries[i].is_dir) props.onOpen(entries[i], "tab");
      return;
    }
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest(".list-header")) return;
    if (i !== null && keyOf(entries[i]) === renamingKey) {
      // The name editor keeps the focus.
      e.preventDefault();
      return;
    }
    el.focus({ preventScroll: true });
    if (i !== null) {
      commit(sel.press(current(), allKeys(), keyOf(entries[i]), mods(e)));
      return;
    }
    startBand(el, e);
  };

  const onMouseUp = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const i = entryAt(e.target);
    if (i === null || keyOf(entries[i]) === renamingKey) return;
    const key = keyOf(entries[i]);
    const m = current();
    const clicked = !(e.shiftKey || e.ctrlKey || e.metaKey);
    if (m.narrow !== null || !clicked) commit(sel.release(m, key, mods(e)));
    openedByClick.current = null;
    if (!clicked) return;
    if (mode === "columns" && entries[i].is_dir) {
      openedByClick.current = key;
      props.onOpen(entries[i], "default");
    } else if (props.singleClick) {
      props.onOpen(entries[i], "default");
    }
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    const i = entryAt(e.target);
    if (i === null || props.singleClick || keyOf(entries[i]) === renamingKey) return;
    if (openedByClick.current === keyOf(entries[i])) return;
    props.onOpen(entries[i], e.ctrlKey || e.metaKey || e.shiftKey ? "tab" : "default");
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    const i = entryAt(e.target);
    commit(sel.contextMenu(current(), i === null ? null : keyOf(entries[i])));
    if (!menus || (e.target as HTMLElement).closest(".list-header")) return;
    e.preventDefault();
    menus.open(i === null ? null : keyOf(entries[i]), e.clientX, e.clientY);
  };

  // Dragging entries: the selection, or the entry alone when it is not selected.
  const onDragStart = (e: React.DragEvent) => {
    const i = entryAt(e.target);
    if (i === null || !drags || keyOf(entries[i]) === renamingKey) {
      e.preventDefault();
      return;
    }
    const m = sel.dragStart(current(), keyOf(entries[i]));
    commit(m);
    if (!drags.start(m.selected, e.nativeEvent)) e.preventDefault();
  };

  // The context menu key or Shift+F10: the menu of the cursor entry (or of the view when there is
  // none), as if right-clicked a little inside it.
  const openMenuFromKeyboard = () => {
    const el = scroller.current;
    if (!el || !menus) return;
    const row = cursorIndex >= 0 ? (el.querySelector(`[data-index="${cursorIndex}"]`) as HTMLElement | null) : null;
    const key = row ? keyOf(entries[cursorIndex]) : null;
    commit(sel.contextMenu(current(), key));
    const at = keyboardMenuPoint((row ?? el).getBoundingClientRect());
    menus.open(key, at.x, at.y);
  };

  return { current, commit, mods, onMouseDown, onMouseUp, onDoubleClick, onContextMenu, onDragStart, openMenuFromKeyboard };
}
