// The Folders tree of the active tab's location: lazy children by `list_dirs` (the active folder's are the
// tab's own listing), sticky rows for shown children, and only the rows near the view drawn when a
// folder shows very many children.
import { IconChevronRight } from "@tabler/icons-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";

import { onFsChanged, unlisten } from "../ipc/invoke";
import { STATUS_LABELS, type ServerEntry } from "../servers/connections";
import { targetDescription, targetOf } from "../servers/targets";
import type { TabState } from "../state/types";
import type { DirCache } from "./dirCache";
import { KindIcon } from "./icons";
import { serverColours } from "./sections";
import {
  drawnSiblings,
  isTypeAheadKey,
  keptRows,
  nodeOf,
  TREE_INDENT,
  treeKey,
  treeRows,
  treeTop,
  TypeAhead,
  typeAheadFind,
  windowRange,
  type TreeExpansion,
  type TreeNode,
  type TreeRow,
} from "./tree";

export const TREE_ROW_HEIGHT = 30;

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
  const { tab, expansion, cache } = props;
  const activePath = tab.current_path;
  const expandedVersion = useSyncExternalStore(expansion.subscribe, expansion.getVersion, expansion.getVersion);
  const cacheVersion = useSyncExternalStore(cache.subscribe, cache.getVersion, cache.getVersion);
  const top = useMemo(() => treeTop(tab.crumbs, props.roots), [tab.crumbs, props.roots]);

  // Every crumb of a new active path expands.
  const crumbKey = tab.crumbs.map((c) => c.path).join("\n");
  useLayoutEffect(() => {
    expansion.follow(activePath, crumbKey === "" ? [] : crumbKey.split("\n"));
  }, [expansion, activePath, crumbKey]);

  const activeChildren = useMemo(() => tab.files.filter((f) => f.is_dir).map(nodeOf), [tab.files]);
  const rows = useMemo(
    () =>
      top
        ? treeRows({
            top,
            activePath,
            expanded: expansion.paths,
            childrenOf: (p) => (p === activePath ? activeChildren : cache.children(p)),
            showHidden: props.showHidden,
          })
        : null,
    // The expansion and the cache change in place; their versions stand for them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [top, activePath, activeChildren, props.showHidden, expandedVersion, cacheVersion],
  );

  useEffect(() => {
    for (const p of rows?.missing ?? []) if (p !== activePath) cache.ensure(p);
  }, [rows, cache, activePath]);

  // Changed folders that are cached, and all expanded ones when the window regains focus, load again.
  useEffect(() => {
    const sub = onFsChanged((dirs) => cache.reloadCached(dirs));
    const onFocus = () => cache.reloadCached(expansion.paths);
    window.addEventListener("focus", onFocus);
    return () => {
      void unlisten(sub);
      window.removeEventListener("focus", onFocus);
    };
  }, [cache, expansion]);

  // ---- the view ----------------------------------------------------------------------------------
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 400 });
  const frame = useRef<number | null>(null);
  const measure = useCallback(() => {
    frame.current = null;
    const el = scroller.current;
    if (el)
      setView((v) =>
        v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight },
      );
  }, []);
  const onScroll = useCallback(() => {
    if (frame.current === null) frame.current = requestAnimationFrame(measure);
  }, [measure]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    measure();
    const observer = new ResizeObserver(() => measure());
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure, rows !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const [focused, setFocused] = useState<number | null>(null);
  const focusedPath = useRef<string | null>(null);
  const flat = rows?.flat ?? [];
  // The focused row follows its path when rows come and go.
  const focusIndex = useMemo(() => {
    const byPath = focusedPath.current === null ? -1 : flat.findIndex((r) => r.node.path === focusedPath.current);
    if (byPath >= 0) return byPath;
    const active = flat.findIndex((r) => r.node.path === activePath);
    return active >= 0 ? active : 0;
  }, [flat, focused, activePath]); // eslint-disable-line react-hooks/exhaustive-deps

  const range = rows?.large ? windowRange(view.top, view.height, TREE_ROW_HEIGHT, flat.length) : null;
  const kept = useMemo(() => keptRows(flat, focusIndex), [flat, focusIndex]);

  const focusRow = useCallback(
    (index: number) => {
      const row = flat[index];
      if (!row) return;
      focusedPath.current = row.node.path;
      setFocused(index);
      requestAnimationFrame(() => {
        const el = scroller.current?.querySelector<HTMLElement>(`[data-index="${index}"]`);
        el?.focus({ preventScroll: true });
        el?.scrollIntoView({ block: "nearest" });
      });
    },
    [flat],
  );

  // The current folder's row scrolls into view, centred, when first shown after a change of path.
  const centred = useRef<string | null>(null);
  useEffect(() => {
    if (centred.current === activePath) return;
    const el = scroller.current?.querySelector<HTMLElement>(`[data-testid="tree-node"][data-path="${CSS.escape(activePath)}"]`);
    if (!el) return;
    centred.current = activePath;
    el.scrollIntoView({ block: "center" });
  });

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
    [expansion],
  );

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
          kind={node.kind}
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

interface RowHandlers {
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
const TreeItem = memo(function TreeItem(p: TreeItemProps) {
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
