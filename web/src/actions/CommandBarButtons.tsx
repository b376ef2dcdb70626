// The buttons of a pane's command bar, with a divider between neighbouring groups. A narrow pane hides
// the buttons of lower priority (and then the dividers); a disabled button stays focusable and does
// nothing; pressing a button does not take the focus from the file view.
import { Tooltip } from "@mantine/core";
import { Fragment, createElement, memo, useCallback, useRef } from "react";

import { shownPriority, type CommandBarItem } from "./commandBar";
import "./actions.css";

interface CommandBarButtonsProps {
  items: readonly CommandBarItem[];
  // The width of the pane that holds the bar (null while unknown: everything shows).
  width: number | null;
  onRun(item: CommandBarItem, anchor: DOMRect): void;
}

export function CommandBarButtons({ items, width, onRun }: CommandBarButtonsProps) {
  const limit = width === null ? 3 : shownPriority(width);
  const shown = items.filter((i) => i.priority <= limit);
  // Buttons run the handler of the latest drawing, so that one whose looks stay is not drawn again.
  const latest = useRef(onRun);
  latest.current = onRun;
  const run = useCallback((item: CommandBarItem, anchor: DOMRect) => latest.current(item, anchor), []);
  return (
    <>
      {shown.map((item, i) => {
        const before = shown[i - 1];
        return (
          <Fragment key={item.id}>
            {before && before.group !== item.group && limit > 1 && (
              <span className="command-bar__divider" role="separator" aria-orientation="vertical" />
            )}
            <BarItem item={item} onRun={run} />
          </Fragment>
        );
      })}
    </>
  );
}

const FIELDS: readonly (keyof CommandBarItem)[] = [
  "id",
  "label",
  "icon",
  "disabled",
  "danger",
  "group",
  "priority",
  "tooltip",
  "menuOwner",
  "action",
];

// One button, drawn again only when what it shows or does changed (a bar made anew for another folder
// or selection mostly holds the same buttons).
const BarItem = memo(
  function BarItem({ item, onRun }: { item: CommandBarItem; onRun: CommandBarButtonsProps["onRun"] }) {
    return (
      <Tooltip label={item.tooltip} multiline maw={320} openDelay={400}>
        <button
          type="button"
          className={`command-bar__button${item.danger ? " command-bar__button--danger" : ""}`}
          aria-disabled={item.disabled || undefined}
          aria-haspopup={item.menuOwner ? "menu" : undefined}
          aria-label={item.label}
          data-group={item.group}
          data-priority={item.priority}
          data-testid={`bar-${item.id}`}
          data-menu-anchor={item.menuOwner ?? undefined}
          onMouseDown={(e) => e.preventDefault()}
          onClick={(e) => {
            if (!item.disabled) onRun(item, e.currentTarget.getBoundingClientRect());
          }}
        >
          {item.icon && createElement(item.icon, { size: 16, stroke: 1.75, "aria-hidden": true })}
          <span className="command-bar__label">{item.label}</span>
        </button>
      </Tooltip>
    );
  },
  (a, b) => a.onRun === b.onRun && FIELDS.every((k) => a.item[k] === b.item[k]),
);
