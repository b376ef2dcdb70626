// What the Folders tree does with keys (the tree's moves, expanding and folding, opening, the menu, and
// typing a name's first letters) and with presses on its rows.
import { useMemo, useRef } from "react";

import type { FolderTreeProps } from "./FolderTree";
import { isTypeAheadKey, treeKey, TypeAhead, typeAheadFind } from "./tree";
import type { RowHandlers } from "./TreeItem";
import type { TreeView } from "./useTreeView";

export function useTreeInput(props: FolderTreeProps, v: TreeView, activePath: string) {
  const { expansion } = props;
  const { scroller, flat, focusIndex, focusedPath, setFocused, focusRow } = v;
  const typeAhead = useRef(new TypeAhead());
  const onKeyDown = (e: React.KeyboardEvent) => {
    const k = {
      key: e.key,
      shift: e.shiftKey,
      alt: e.altKey,
      ctrl: e.ctrlKey,
      meta: e.metaKey,
      composing: e.nativeEvent.isComposing,
    };
    // The row that holds the focus is the one the key is for.
    const held = Number((e.target as HTMLElement).closest<HTMLElement>('[role="treeitem"]')?.dataset.index);
    const at = Number.isInteger(held) && held >= 0 && held < flat.length ? held : focusIndex;
    const action = treeKey(flat, at, k);
    if (action) {
      e.preventDefault();
      e.stopPropagation();
      if (action.type === "focus") focusRow(action.index);
      else if (action.type === "expand") expansion.setExpanded(action.path, true);
      else if (action.type === "collapse") expansion.setExpanded(action.path, false);
      else if (action.type === "open") props.onOpen(flat[action.index].node.path, false);
      else {
        const el = scroller.current?.querySelector<HTMLElement>(`[data-index="${action.index}"]`);
        const box = el?.getBoundingClientRect();
        const row = flat[action.index];
        if (box && row)
          props.onContextMenu?.({ clientX: box.left + 24, clientY: box.top + 15, preventDefault: () => undefined }, row.node);
      }
      return;
    }
    if (k.alt || k.ctrl || k.meta || k.composing || !isTypeAheadKey(e.key)) return;
    const text = typeAhead.current.feed(e.key, performance.now());
    const hit = typeAheadFind(
      flat.map((r) => r.node.name),
      at,
      text,
    );
    e.preventDefault();
    e.stopPropagation();
    if (hit !== null) focusRow(hit);
  };

  // The rows' handlers, one object for the tree's life: they read the rows and properties of the latest
  // drawing, so that a row whose looks stay is not drawn again.
  const latest = useRef({ flat, activePath, props });
  latest.current = { flat, activePath, props };
  const rowHandlers = useMemo<RowHandlers>(
    () => ({
      click: (index, e) => {
        const { flat: rowsNow, activePath: current, props: now } = latest.current;
        const row = rowsNow[index];
        if (!row) return;
        focusedPath.current = row.node.path;
        setFocused(row.index);
        const newTab = e.ctrlKey || e.metaKey;
        if (!newTab && row.node.path === current && e.detail <= 1) {
          if (row.hasToggle) expansion.toggle(row.node.path);
          return;
        }
        now.onOpen(row.node.path, newTab);
      },
      open: (path) => latest.current.props.onOpen(path, true),
      menu: (index, e) => {
        const row = latest.current.flat[index];
        const menu = latest.current.props.onContextMenu;
        if (!row || !menu) return;
        e.preventDefault();
        menu(e, row.node);
      },
      toggle: (path) => expansion.toggle(path),
    }),
    // The focused path and its setter stay the same for the tree's life.
    [expansion, focusedPath, setFocused],
  );

  return { onKeyDown, rowHandlers };
}
