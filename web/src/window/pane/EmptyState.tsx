// The view's empty state: a filter that matches nothing, a folder being opened or not loaded, a search
// of the listing or quick filters that match nothing, hidden files, an empty trash or an empty folder.
import { Button, Loader } from "@mantine/core";
import { IconEyeOff, IconFilter, IconFolderOpen, IconServer, IconTrash } from "@tabler/icons-react";
import { useMemo } from "react";

import { BUSY_BAR_DELAY_MS, useHeldFor } from "../../failures";
import { trashName, type TrashPlace } from "../../fileops/labels";
import type { VisibleEntries } from "../../files/visible";
import type { Retry } from "../../servers/connections";
import { shortcutLabel, type Bindings, type PrefsUpdate } from "../../prefs";
import type { ServerEntry } from "../../servers/connections";
import { targetOf } from "../../servers/targets";
import type { TabState } from "../../state/types";

interface EmptyInput {
  tab: TabState;
  servers: readonly ServerEntry[];
  retries: ReadonlyMap<string, Retry>;
  loading: boolean;
  filter: string;
  unfiltered: number;
  quickSet: boolean;
  showsTrash: boolean;
  hiddenOnly: boolean;
  trash: TrashPlace | null;
  bindings: Bindings;
  setPrefs(update: PrefsUpdate): void;
  visible: VisibleEntries;
  // A search of the listing that matches nothing: the search's own words for it.
  searchNone: React.ReactNode;
}

export function usePaneEmpty(input: EmptyInput): React.ReactElement {
  const { tab, loading, filter, unfiltered, quickSet, showsTrash, hiddenOnly, trash, bindings, setPrefs, visible, searchNone } =
    input;
  const tabId = tab.id;
  // A server folder being opened shows nothing until its busy bar would show; one whose server is not
  // connected, or an unavailable folder, says its files were not loaded.
  const tabTarget = targetOf(tab.current_path);
  const tabRetry = input.retries.get(tab.id);
  const connectingNow = !!tabRetry && tabRetry.error === null && !tabRetry.cancelled;
  const openingHeld = useHeldFor(tabTarget !== null && (connectingNow || loading), BUSY_BAR_DELAY_MS);
  const opening = tabTarget !== null && (connectingNow || loading) && !openingHeld;
  const notLoaded =
    (tabTarget !== null && !input.servers.some((s) => s.target === tabTarget && s.status === "connected")) ||
    !!tab.unavailable ||
    connectingNow;

  // Kept while what it shows stays, like the view's other properties.
  return useMemo(
    () => (
      <div className="view__empty center-stack" data-testid="empty-state">
        {filter && unfiltered > 0 ? (
          <>
            <div>No names match “{filter.trim()}”</div>
            <div className="view__empty-hint">Backspace to edit · Esc to clear</div>
            <Button size="xs" variant="light" onClick={() => visible.clearFilter(tabId)}>
              Clear filter
            </Button>
          </>
        ) : opening ? null : loading || (notLoaded && connectingNow) ? (
          <>
            <Loader size="sm" />
            <div>Loading files…</div>
          </>
        ) : notLoaded ? (
          <>
            <IconServer size={48} />
            <div>Files haven’t been loaded for this folder.</div>
          </>
        ) : searchNone ? (
          searchNone
        ) : quickSet ? (
          <>
            <IconFilter size={48} />
            <div>No items match these filters</div>
            <Button size="xs" variant="light" onClick={() => visible.clearQuickFilters(tabId)}>
              Clear quick filters
            </Button>
          </>
        ) : hiddenOnly ? (
          <>
            <IconEyeOff size={48} />
            <div>Only hidden files here</div>
            <Button
              size="xs"
              variant="light"
              title={shortcutLabel(bindings, "showHidden")}
              onClick={() => setPrefs({ showHidden: true })}
            >
              Show Hidden Files
            </Button>
          </>
        ) : showsTrash ? (
          <>
            <IconTrash size={48} />
            <div>{trashName(trash)} is empty</div>
          </>
        ) : (
          <>
            <IconFolderOpen size={48} />
            <div>This folder is empty</div>
          </>
        )}
      </div>
    ),
    [
      filter,
      unfiltered,
      opening,
      loading,
      notLoaded,
      connectingNow,
      quickSet,
      hiddenOnly,
      showsTrash,
      trash,
      bindings,
      setPrefs,
      visible,
      tabId,
      searchNone,
    ],
  );
}
