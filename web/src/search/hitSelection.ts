// The tab's selection of hits as the results list changes it: the keys of the list (the cursor, pages,
// folding in the tree and by-file layouts, opening), and the presses, drags and menus on a hit row or
// on one of its line rows, which act on the hit.
import { useContext, useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";

import { ViewMenusContext } from "../contextmenu/window";
import * as sel from "../state/selection";
import { EntryDragContext } from "../transfers/dragEvents";
import { treeMove, type Hit } from "./index";
import type { ResultRows } from "./resultRows";
import type { SearchViewProps } from "./SearchView";
import { ROW_HEIGHT } from "./statusLine";

const plain = (e: KeyboardEvent) => !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey;

export function useHitSelection(p: SearchViewProps, list: ResultRows) {
  const { session: s, layout } = p;
  const { rows, hitRows, hitKeys, listRef } = list;
  const contents = s.target === "contents";
  const anchor = useRef<string | null>(null);
  const revealCursor = useRef(false);
  const menus = useContext(ViewMenusContext);
  const drags = useContext(EntryDragContext);
  const cursorAt = p.cursor === null ? -1 : hitKeys.indexOf(p.cursor);

  // A keyboard move reveals the new cursor hit once the rows it changed are drawn.
  useEffect(() => {
    if (!revealCursor.current) return;
    revealCursor.current = false;
    list.reveal(hitRows[cursorAt]);
  });
  const model = () => sel.model({ selected: p.selected, cursor: p.cursor }, anchor.current);
  const commit = (m: sel.Model) => {
    anchor.current = m.anchor;
    p.onSelect({ selected: m.selected, cursor: m.cursor });
  };
  const moveCursor = (to: number, e: KeyboardEvent) => {
    if (hitKeys.length === 0) return;
    const i = Math.max(0, Math.min(hitKeys.length - 1, to));
    revealCursor.current = true;
    commit(sel.moveTo(model(), hitKeys, hitKeys[i], { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };
  const page = () => Math.max(1, Math.floor((listRef.current?.clientHeight ?? 600) / ROW_HEIGHT[layout].hit));
  const onListKey = (e: KeyboardEvent) => {
    if (s.busy) p.hold();
    const action = p.actionOf(e);
    const treeKeys = layout === "tree" || (layout === "grouped" && contents);
    const right = action === "moveRight" || (plain(e) && e.key === "ArrowRight" && (action === null || action === "openCursor"));
    const left = action === "moveLeft" || (plain(e) && e.key === "ArrowLeft" && (action === null || action === "parent"));
    if (e.key === "ArrowDown" || action === "moveDown") moveCursor(cursorAt + 1, e);
    else if (e.key === "ArrowUp" || action === "moveUp") moveCursor(cursorAt < 0 ? 0 : cursorAt - 1, e);
    else if (e.key === "PageDown") moveCursor(cursorAt + page(), e);
    else if (e.key === "PageUp") moveCursor(cursorAt - page(), e);
    else if (treeKeys && (right || left)) {
      if (cursorAt < 0) return;
      const move = treeMove(rows, hitRows[cursorAt], right, layout as "tree" | "grouped", s.target);
      if (move.open || move.close) {
        const next = new Set(list.collapsed);
        if (move.open) next.delete(move.open);
        if (move.close) next.add(move.close);
        list.setCollapsed(next);
      }
      if (move.cursor) {
        revealCursor.current = true;
        commit(sel.moveTo(model(), hitKeys, move.cursor, { shift: false, ctrl: false }));
      }
    } else if (action === "open" || action === "openInTab" || e.key === "Enter") {
      const row = rows[hitRows[cursorAt]];
      if (row?.kind === "hit") p.open(row.hit);
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const pressHit = (hit: Hit, e: MouseEvent) => {
    if (e.button !== 0) return;
    commit(sel.press(model(), hitKeys, hit.reference, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };
  const releaseHit = (hit: Hit, e: MouseEvent) => {
    if (e.button !== 0) return;
    const m = sel.release(model(), hit.reference, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
    if (m.selected !== p.selected) commit(m);
  };
  const dragHit = (hit: Hit, e: React.DragEvent) => {
    if (!drags) return e.preventDefault();
    const m = sel.dragStart(model(), hit.reference);
    commit(m);
    if (!drags.start(m.selected, e.nativeEvent)) e.preventDefault();
  };
  const menuHit = (hit: Hit, e: MouseEvent) => {
    if (!menus) return;
    e.preventDefault();
    commit(sel.contextMenu(model(), hit.reference));
    menus.open(hit.reference, e.clientX, e.clientY);
  };
  const hitEvents = (hit: Hit) => ({
    draggable: true,
    onMouseDown: (e: MouseEvent) => pressHit(hit, e),
    onMouseUp: (e: MouseEvent) => releaseHit(hit, e),
    onDragStart: (e: React.DragEvent) => dragHit(hit, e),
    onDragEnd: () => drags?.end(),
    onContextMenu: (e: MouseEvent) => menuHit(hit, e),
    onDoubleClick: () => p.open(hit),
  });
  return { cursorAt, onListKey, hitEvents };
}

export type HitEvents = ReturnType<typeof useHitSelection>["hitEvents"];
