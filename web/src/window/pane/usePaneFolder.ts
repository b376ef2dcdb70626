// What the pane's folder shows as far as the user can tell: whether it is still loading, the typed
// filter and the count before it, whether it is the trash, and the view's empty state.
import { usePaneEmpty } from "./EmptyState";
import type { PaneProps } from "./props";

// `searchNone` is what the view shows for a search in this folder alone that matches nothing.
export function usePaneFolder(p: PaneProps, searchNone: React.ReactNode = null) {
  const { tab, prefs } = p;
  // Until the view's order has taken in the whole listing, the folder is still loading as far as the
  // user can tell: the count of the status bar is not yet the folder's.
  const loading = tab.loading || tab.needs_listing || p.visible.catchingUp(tab);
  const unfiltered = p.visible.unfilteredCount(tab);
  const filter = p.visible.filterOf(tab);
  const quick = p.visible.quickFilterOf(tab);
  const quickSet = !p.session && (quick.kind !== "all" || quick.modified !== "all");
  const showsTrash = p.trash !== null && tab.current_path === p.trash.path;
  const hiddenOnly = tab.files.length > 0 && tab.files.every((f) => f.hidden) && !prefs.showHidden;
  const empty = usePaneEmpty({
    tab,
    servers: p.servers,
    retries: p.retries,
    loading,
    filter,
    unfiltered,
    quickSet,
    showsTrash,
    hiddenOnly,
    trash: p.trash,
    bindings: p.bindings,
    setPrefs: p.setPrefs,
    visible: p.visible,
    searchNone,
  });

  return { loading, unfiltered, filter, showsTrash, empty };
}
