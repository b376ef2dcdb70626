// The Folders tree of the active tab's location: lazy children by `list_dirs` (the active folder's are the
// tab's own listing), sticky rows for shown children, and only the rows near the view drawn when a
// folder shows very many children.
import type { ReactNode } from "react";

import { STATUS_LABELS, type ServerEntry } from "../servers/connections";
import { targetDescription, targetOf } from "../servers/targets";
import type { TabState } from "../state/types";
import type { DirCache } from "./dirCache";
import { serverColours } from "./sections";
import { drawnSiblings, type TreeExpansion, type TreeNode, type TreeRow } from "./tree";
import { TREE_ROW_HEIGHT, TreeItem } from "./TreeItem";
import { useTreeInput } from "./useTreeInput";
import { useTreeRows } from "./useTreeRows";
import { useTreeView } from "./useTreeView";

export interface FolderTreeProps {
  // The folder shown: its folders are the tree's rows under it (its files are not read).
  tab: Pick<TabState, "current_path" | "crumbs" | "files">;
  roots: readonly { path: string; name: string; kind: string }[];
  servers: readonly ServerEntry[];
  showHidden: boolean;
  expansion: TreeExpansion;
  cache: DirCache;
  onOpen(path: string, newTab: boolean): void;
  onContextMenu?(event: { clientX: number; clientY: number; preventDefault(): void }, node: TreeNode): void;
}

export function FolderTree(props: FolderTreeProps) {
  const { top, rows, activePath } = useTreeRows(props);
  const view = useTreeView(rows, activePath);
  const { scroller, onScroll, focusIndex, range, kept } = view;
  const { onKeyDown, rowHandlers } = useTreeInput(props, view, activePath);

  if (!top || !rows) return null;

  const serverTarget = targetOf(top.node.path);
  const server = serverTarget === null ? undefined : props.servers.find((s) => s.target === serverTarget);
  const lost = !!server && server.status !== "connected" && server.status !== "connecting";

  const renderRow = (row: TreeRow): ReactNode => {
    const node = row.node;
    const isTop = row.level === 0;
    const showsChildren = row.expanded && !!row.children && row.children.length > 0;
    const colours = isTop && server ? serverColours(server.color) : null;
    return (
      <div key={node.path} role="none" className="tree-group">
        <TreeItem
          path={node.path}
          name={node.name}
          kind={isTop && server ? server.kind : node.kind}
          level={row.level}
          index={row.index}
          expanded={row.expanded}
          hasToggle={row.hasToggle}
          current={node.path === activePath}
          sticky={showsChildren}
          focusable={row.index === focusIndex}
          lost={lost}
          title={
            isTop && server
              ? `${node.name} on ${server.name}\n${node.path}\n${targetDescription(server.target, server.name)} · ${STATUS_LABELS[server.status]}`
              : node.path
          }
          label={
            isTop && server
              ? `${node.name}, on ${server.name}${server.status !== "connected" ? `, ${STATUS_LABELS[server.status]}` : ""}`
              : node.name
          }
          fill={colours?.fill}
          ink={colours?.ink}
          on={rowHandlers}
        />
        {showsChildren && (
          <div role="group">
            {drawnSiblings(row.children!, range, kept).map((d) =>
              d.type === "row" ? (
                renderRow(d.row)
              ) : (
                <div key={`gap-${d.key}`} className="tree-gap" aria-hidden style={{ height: d.rows * TREE_ROW_HEIGHT }} />
              ),
            )}
          </div>
        )}
      </div>
    );
  };

  return (
    <div
      ref={scroller}
      className="tree-scroll"
      role="tree"
      aria-label={server ? `Folders on ${server.name}` : "Folders"}
      data-testid="folder-tree"
      onScroll={onScroll}
      onKeyDown={onKeyDown}
    >
      {renderRow(rows.root)}
    </div>
  );
}
