// The rows of the Folders tree: the top of the tree for the tab's location, the crumbs of a new path
// expanded, the children of each expanded folder (the active folder's from the tab's listing, the others
// read and kept by the cache), and the cached folders read again when they change.
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";

import { onFsChanged } from "../ipc/commands.gen";
import { unlisten } from "../ipc/invoke";
import type { FolderTreeProps } from "./FolderTree";
import { nodeOf, treeRows, treeTop } from "./tree";

export function useTreeRows(props: FolderTreeProps) {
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

  return { top, rows, activePath };
}
