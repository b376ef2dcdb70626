// One row of the Folders tree and the handlers rows act through.
import { IconChevronRight } from "@tabler/icons-react";
import { memo } from "react";

import { KindIcon } from "./icons";
import { TREE_INDENT } from "./tree";

export const TREE_ROW_HEIGHT = 30;

export interface RowHandlers {
  click(index: number, e: React.MouseEvent): void;
  open(path: string): void;
  menu(index: number, e: React.MouseEvent): void;
  toggle(path: string): void;
}

interface TreeItemProps {
  path: string;
  name: string;
  kind: string;
  level: number;
  index: number;
  expanded: boolean;
  hasToggle: boolean;
  current: boolean;
  // Its children are shown: the row sticks to the top while they scroll.
  sticky: boolean;
  focusable: boolean;
  lost: boolean;
  title: string;
  label: string;
  // A server's colours on the top row.
  fill: string | undefined;
  ink: string | undefined;
  on: RowHandlers;
}

// One row of the tree, drawn again only when what it shows changed: a move to another folder draws the
// rows whose mark or expansion changed, not every row.
export const TreeItem = memo(function TreeItem(p: TreeItemProps) {
  return (
    <div
      role="treeitem"
      aria-level={p.level + 1}
      aria-expanded={p.hasToggle ? p.expanded : undefined}
      aria-current={p.current ? "page" : undefined}
      aria-label={p.label}
      title={p.title}
      tabIndex={p.focusable ? 0 : -1}
      className={`tree-row${p.current ? " tree-row--current" : ""}${p.sticky ? " tree-row--sticky" : ""}${p.lost ? " tree-row--lost" : ""}`}
      style={{
        paddingLeft: TREE_INDENT(p.level),
        height: TREE_ROW_HEIGHT,
        ...(p.sticky ? { top: p.level * TREE_ROW_HEIGHT, zIndex: 20 - p.level } : null),
        ...(p.fill !== undefined ? { background: p.fill, color: p.ink } : null),
      }}
      data-testid="tree-node"
      data-path={p.path}
      data-expanded={p.expanded ? "true" : "false"}
      data-index={p.index}
      data-drop-path={p.path}
      onMouseDown={(e) => {
        if (e.button === 0) {
          e.preventDefault();
          e.currentTarget.focus({ preventScroll: true });
        }
      }}
      onClick={(e) => p.on.click(p.index, e)}
      onAuxClick={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          p.on.open(p.path);
        }
      }}
      onContextMenu={(e) => p.on.menu(p.index, e)}
    >
      {p.hasToggle ? (
        <span
          className={`tree-toggle${p.expanded ? " tree-toggle--open" : ""}`}
          data-testid="tree-toggle"
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            p.on.toggle(p.path);
          }}
        >
          <IconChevronRight size={13} aria-hidden />
        </span>
      ) : (
        <span className="tree-toggle tree-toggle--none" />
      )}
      <KindIcon kind={p.kind} size={15} />
      <span className="truncate">{p.name}</span>
    </div>
  );
});
