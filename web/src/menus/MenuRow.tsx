// One row of a menu that can be chosen: an item (with its check, shortcut and the button at its end)
// or a submenu (with its hint and chevron).
import { Tooltip } from "@mantine/core";
import { IconCheck, IconChevronRight } from "@tabler/icons-react";

import { isEnabled, shortcutText, type MenuEntry, type MenuItem, type MenuSubmenu } from "./model";
import type { MenuListState } from "./useMenuList";

const ASIDE_TOOLTIP_DELAY_MS = 300;

function rowRole(entry: MenuEntry): string | undefined {
  if (entry.type === "separator") return "separator";
  if (entry.type === "label") return "presentation";
  if (entry.type === "submenu") return "menuitem";
  if (entry.radio) return "menuitemradio";
  if (entry.checked !== undefined) return "menuitemcheckbox";
  return "menuitem";
}

export function MenuRow({
  m,
  entry,
  index,
  depth,
  onCloseAll,
}: {
  m: MenuListState;
  entry: MenuItem | MenuSubmenu;
  index: number;
  depth: number;
  onCloseAll: () => void;
}) {
  const { active, sub, rowRefs, hover, click, auxClick } = m;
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
      id={`${m.idBase}-${index}`}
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
        <Tooltip label={item.aside.label} openDelay={ASIDE_TOOLTIP_DELAY_MS} position="top" withinPortal zIndex={1100 + depth}>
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
}
