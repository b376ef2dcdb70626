// What one level of a menu keeps: its entries as they arrive, where it is placed, the active entry,
// the submenu open beside it and the type-ahead; and what keys, hovers and clicks do to them.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

import { isEnabled, shownEntries, type ItemsState, type MenuItems } from "./model";
import { firstEnabled, initialActive, menuKey, NO_TYPE_AHEAD, placeMenu, submenuOrigin, type TypeAhead } from "./navigation";
import type { MenuListProps } from "./PopupMenu";

interface OpenSub {
  index: number;
  focus: boolean;
  x: number;
  y: number;
  flipX: number;
}

// Follows a list or a promise of a list; a superseded promise is ignored.
function useItems(items: MenuItems): ItemsState {
  const [state, setState] = useState<ItemsState>(() =>
    Array.isArray(items) ? { state: "ready", entries: items } : { state: "loading" },
  );
  useEffect(() => {
    if (Array.isArray(items)) {
      setState({ state: "ready", entries: items });
      return;
    }
    let live = true;
    setState({ state: "loading" });
    items.then(
      (entries) => live && setState({ state: "ready", entries }),
      () => live && setState({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [items]);
  return state;
}

export function useMenuList(props: MenuListProps) {
  const { onCloseAll, onCloseSelf, onSibling, autofocus } = props;
  const depth = props.depth ?? 0;
  const itemsState = useItems(props.items);
  const entries = shownEntries(itemsState, props.emptyLabel);
  const listRef = useRef<HTMLDivElement>(null);
  const rowRefs = useRef<(HTMLDivElement | null)[]>([]);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [active, setActive] = useState(-1);
  const [sub, setSub] = useState<OpenSub | null>(null);
  const typed = useRef<TypeAhead>(NO_TYPE_AHEAD);
  const focusedOnce = useRef(false);
  const idBase = useRef(`menu-${Math.random().toString(36).slice(2)}`);

  // Lay out hidden, measure, then place; again whenever the entries change size.
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    setPos(
      placeMenu({
        x: props.x,
        y: props.y,
        width: el.offsetWidth,
        height: el.offsetHeight,
        viewportWidth: window.innerWidth,
        viewportHeight: window.innerHeight,
        alignEnd: props.alignEnd,
        above: props.above,
        flipX: props.flipX,
      }),
    );
  }, [props.x, props.y, props.alignEnd, props.above, props.flipX, itemsState]);

  // With autofocus the menu takes the focus once placed; the active entry follows the entries as they
  // arrive.
  useEffect(() => {
    if (!pos) return;
    if (autofocus && !focusedOnce.current) {
      focusedOnce.current = true;
      listRef.current?.focus({ preventScroll: true });
    }
  }, [pos, autofocus]);
  useEffect(() => {
    setActive(initialActive(entries, autofocus));
    // The entries are derived from itemsState.
  }, [itemsState, autofocus]);

  // Keep the active entry in view; the first enabled entry scrolls the list to its top.
  useEffect(() => {
    if (active < 0) return;
    if (active === firstEnabled(entries)) {
      if (listRef.current) listRef.current.scrollTop = 0;
    } else {
      rowRefs.current[active]?.scrollIntoView?.({ block: "nearest" });
    }
  }, [active]);

  const openSubmenu = (index: number, focus: boolean) => {
    const row = rowRefs.current[index];
    if (!row) return;
    if (sub && sub.index === index && sub.focus === focus) return;
    const box = row.getBoundingClientRect();
    setSub({ index, focus, ...submenuOrigin(box) });
  };

  const closeSubmenu = () => {
    setSub(null);
    listRef.current?.focus({ preventScroll: true });
  };

  const activate = (index: number, newTab: boolean) => {
    const entry = entries[index];
    if (!entry || !isEnabled(entry)) return;
    if (entry.type === "submenu") {
      setActive(index);
      openSubmenu(index, true);
      return;
    }
    if (entry.type === "separator" || entry.type === "label") return;
    onCloseAll();
    entry.onClick?.({ newTab });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Keys of an open submenu's own list never reach here (it is a sibling, not a child).
    const result = menuKey(event, {
      entries,
      active,
      typeAhead: typed.current,
      now: performance.now(),
      isSubmenu: depth > 0,
    });
    if (!result.handled) return;
    event.preventDefault();
    event.stopPropagation();
    typed.current = result.typeAhead;
    const action = result.action;
    switch (action.type) {
      case "move":
        setActive(action.index);
        if (sub && sub.index !== action.index) setSub(null);
        break;
      case "activate":
        activate(action.index, action.newTab);
        break;
      case "openSubmenu":
        openSubmenu(action.index, true);
        break;
      case "closeSubmenu":
        onCloseSelf?.();
        break;
      case "close":
        onCloseAll();
        break;
      case "sibling":
        onSibling?.(action.direction);
        break;
      case "none":
        break;
    }
  };

  const hover = (index: number) => {
    setActive(index);
    const entry = entries[index];
    if (entry.type === "submenu" && isEnabled(entry)) openSubmenu(index, false);
    else if (sub) setSub(null);
  };

  const click = (index: number, event: MouseEvent) => {
    event.stopPropagation();
    activate(index, event.ctrlKey || event.metaKey);
  };

  const auxClick = (index: number, event: MouseEvent) => {
    if (event.button !== 1) return;
    event.preventDefault();
    event.stopPropagation();
    activate(index, true);
  };

  return {
    entries,
    listRef,
    rowRefs,
    pos,
    active,
    sub,
    idBase: idBase.current,
    closeSubmenu,
    onKeyDown,
    hover,
    click,
    auxClick,
  };
}

export type MenuListState = ReturnType<typeof useMenuList>;
