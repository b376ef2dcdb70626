// The popup menu widget: every menu of the window (context menus, the main menu, command-bar menus and
// their submenus) is drawn by it. Keys are handled by the focused menu only; submenus open beside
// their rows and flip to the left when they do not fit.
import type { ReactNode } from "react";

import type { MenuItems, MenuSubmenu } from "./model";
import { MenuRow } from "./MenuRow";
import { useMenuList } from "./useMenuList";
import "./menus.css";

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

export function MenuList(props: MenuListProps) {
  const { onCloseAll } = props;
  const depth = props.depth ?? 0;
  const m = useMenuList(props);
  const { entries, listRef, pos, active, sub, closeSubmenu, onKeyDown } = m;
  const activeId = active >= 0 ? `${m.idBase}-${active}` : undefined;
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
          return <MenuRow key={index} m={m} entry={entry} index={index} depth={depth} onCloseAll={onCloseAll} />;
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
