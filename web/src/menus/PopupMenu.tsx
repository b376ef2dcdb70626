// The popup menu widget: every menu of the window (context menus, the main menu, command-bar menus and
// their submenus) is drawn by it. Keys are handled by the focused menu only; submenus open beside
// their rows and flip to the left when they do not fit.
import { Tooltip } from "@mantine/core";
import { IconCheck, IconChevronRight } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";

import {
  isEnabled,
  shortcutText,
  shownEntries,
  type ItemsState,
  type MenuEntry,
  type MenuItems,
  type MenuSubmenu,
} from "./model";
import { firstEnabled, initialActive, menuKey, NO_TYPE_AHEAD, placeMenu, submenuOrigin, type TypeAhead } from "./navigation";
import "./menus.css";

const ASIDE_TOOLTIP_DELAY_MS = 300;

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

export interface MenuListProps {
  items: MenuItems;
  x: number;
  y: number;
  emptyLabel?: string;
  header?: ReactNode;
  alignEnd?: boolean;
  above?: boolean;
  flipX?: number;
  autofocus: boolean;
  // Closes the whole menu (every level).
  onCloseAll: () => void;
  // Submenus only: closes this submenu and gives the focus back to its parent.
  onCloseSelf?: () => void;
  onSibling?: (direction: -1 | 1) => void;
  depth?: number;
}

interface OpenSub {
  index: number;
  focus: boolean;
  x: number;
  y: number;
  flipX: number;
}

function rowRole(entry: MenuEntry): string | undefined {
  if (entry.type === "separator") return "separator";
  if (entry.type === "label") return "presentation";
  if (entry.type === "submenu") return "menuitem";
  if (entry.radio) return "menuitemradio";
  if (entry.checked !== undefined) return "menuitemcheckbox";
  return "menuitem";
}

export function MenuList(props: MenuListProps) {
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

  const activeId = active >= 0 ? `${idBase.current}-${active}` : undefined;
  const subEntry = sub ? (entries[sub.index] as MenuSubmenu | undefined) : undefined;

  return (
    <>
      <div
        ref={listRef}
        role="menu"
        tabIndex={-1}
        className="tovrel-menu"
        data-popup-menu=""
        data-testid={depth === 0 ? "popup-menu" : "popup-submenu"}
        data-depth={depth}
        aria-activedescendant={activeId}
        style={{
          left: pos?.left ?? 0,
          top: pos?.top ?? 0,
          visibility: pos ? "visible" : "hidden",
          zIndex: 1000 + depth,
        }}
        onKeyDown={onKeyDown}
        onContextMenu={(e) => e.preventDefault()}
        onMouseDown={(e) => {
          // Keep the focus in the menu; a middle press must not start autoscroll.
          if (e.target !== listRef.current || e.button === 1) e.preventDefault();
        }}
      >
        {props.header && <div className="tovrel-menu__header">{props.header}</div>}
        {entries.map((entry, index) => {
          if (entry.type === "separator") {
            return <div key={index} role="separator" className="tovrel-menu__separator" />;
          }
          if (entry.type === "label") {
            return (
              <div key={index} role="presentation" className="tovrel-menu__label" data-testid="menu-label">
                {entry.label}
              </div>
            );
          }
          const enabled = isEnabled(entry);
          const item = entry.type === "submenu" ? null : entry;
          const checkable = item !== null && (item.checked !== undefined || item.radio === true);
          const classes = ["tovrel-menu__row"];
          if (index === active) classes.push("is-active");
          if (!enabled) classes.push("is-disabled");
          if (item?.danger) classes.push("is-danger");
          if (item?.current) classes.push("is-current");
          return (
            <div
              key={index}
              id={`${idBase.current}-${index}`}
              ref={(el) => {
                rowRefs.current[index] = el;
              }}
              role={rowRole(entry)}
              aria-disabled={!enabled || undefined}
              aria-checked={checkable ? Boolean(item?.checked) : undefined}
              aria-haspopup={entry.type === "submenu" ? "menu" : undefined}
              aria-expanded={entry.type === "submenu" ? sub?.index === index : undefined}
              aria-current={item?.current ? "true" : undefined}
              className={classes.join(" ")}
              data-testid={entry.type === "submenu" ? "menu-submenu" : "menu-item"}
              data-label={entry.label}
              data-active={index === active || undefined}
              onMouseEnter={() => hover(index)}
              onMouseMove={() => index !== active && hover(index)}
              onClick={(e) => click(index, e)}
              onAuxClick={(e) => auxClick(index, e)}
            >
              <span className="tovrel-menu__icon">{item?.checked ? <IconCheck size={16} /> : entry.icon}</span>
              <span className="tovrel-menu__text">{entry.label}</span>
              {item?.shortcut && <span className="tovrel-menu__shortcut">{shortcutText(item.shortcut)}</span>}
              {entry.type === "submenu" && (
                <>
                  {entry.hint && <span className="tovrel-menu__hint">{entry.hint}</span>}
                  <IconChevronRight size={14} className="tovrel-menu__chevron" />
                </>
              )}
              {item?.aside && (
                <Tooltip
                  label={item.aside.label}
                  openDelay={ASIDE_TOOLTIP_DELAY_MS}
                  position="top"
                  withinPortal
                  zIndex={1100 + depth}
                >
                  <button
                    type="button"
                    tabIndex={-1}
                    className="tovrel-menu__aside"
                    data-testid="menu-aside"
                    aria-label={item.aside.label}
                    disabled={item.aside.disabled}
                    onMouseEnter={() => hover(index)}
                    onClick={(e) => {
                      e.stopPropagation();
                      const aside = item.aside;
                      if (!aside || aside.disabled) return;
                      onCloseAll();
                      aside.onClick();
                    }}
                  >
                    {item.aside.icon ?? item.aside.label}
                  </button>
                </Tooltip>
              )}
            </div>
          );
        })}
      </div>
      {sub && subEntry && subEntry.type === "submenu" && (
        <MenuList
          key={sub.index}
          items={subEntry.items}
          x={sub.x}
          y={sub.y}
          flipX={sub.flipX}
          emptyLabel={props.emptyLabel}
          autofocus={sub.focus}
          onCloseAll={onCloseAll}
          onCloseSelf={closeSubmenu}
          depth={depth + 1}
        />
      )}
    </>
  );
}
