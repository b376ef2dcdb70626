// The file view's keys: the context menu key, editing and clearing the typed filter, typing into it,
// opening, moving the cursor and the selection commands.
import type { KeyboardEvent as ReactKeyboardEvent } from "react";

import { isMovement, moveTarget } from "./geometry";
import { editFilter, typedCharacter } from "./filter";
import * as sel from "../state/selection";
import type { FileViewProps, OpenHow } from "./FileView";
import type { ViewFrame } from "./useViewFrame";
import type { ViewPointer } from "./useViewPointer";
import { keyOf } from "./ViewItem";

export function viewKeyDown(props: FileViewProps, f: ViewFrame, s: ViewPointer, e: ReactKeyboardEvent) {
  const { entries, mode } = props;
  const { scroller, menus, allKeys, g, cursorIndex } = f;
  const { current, commit, mods, openMenuFromKeyboard } = s;
  if (e.target !== scroller.current) return;
  if (menus && (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey))) {
    e.preventDefault();
    e.stopPropagation();
    openMenuFromKeyboard();
    return;
  }
  const edited = editFilter(props.filter, e);
  if (edited !== null) {
    props.onFilter(edited);
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  const action = props.actionOf(e);
  if (action === "dismiss" && props.filter) {
    props.onFilter("");
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  if (!action) {
    const typed = typedCharacter({ ...e, altGraph: e.getModifierState("AltGraph") }, false, props.keyMode);
    if (typed !== null) {
      props.onFilter(props.filter + typed);
      e.preventDefault();
      e.stopPropagation();
    }
    return;
  }
  let handled = true;
  const cur = current();
  if (mode === "columns" && action === "moveLeft" && !e.shiftKey && props.onParent) {
    props.onParent();
  } else if (mode === "columns" && action === "moveRight" && !e.shiftKey) {
    const i = cursorIndex;
    if (i >= 0 && entries[i].is_dir) props.onOpen(entries[i], "default");
  } else if (action === "open" || action === "openInTab") {
    const how: OpenHow = action === "open" ? "default" : "tab";
    if (props.selected.length > 0) props.onOpenSelection(how);
    else if (cursorIndex >= 0) props.onOpen(entries[cursorIndex], how);
  } else if (isMovement(action)) {
    const target = moveTarget(g, cursorIndex >= 0 ? cursorIndex : null, action);
    if (target !== null) commit(sel.moveTo(cur, allKeys(), keyOf(entries[target]), mods(e)));
  } else if (action === "toggleItem") {
    commit(sel.toggleCursor(cur));
  } else if (action === "selectAll" || action === "invertSelection") {
    commit({ ...cur, ...(action === "selectAll" ? sel.selectAll : sel.invert)(cur, allKeys()), narrow: null });
  } else {
    handled = false;
  }
  if (handled) {
    e.preventDefault();
    e.stopPropagation();
  }
}
