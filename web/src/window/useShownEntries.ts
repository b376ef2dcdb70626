// What the window keeps per tab beside the core's state: the tags of the shown folders, the tabs'
// searches, the entries each tab shows through its filters, and the top bars held between drawings.
// All of it follows the live tabs.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";

import { VisibleEntries, type TabSearch } from "../files/visible";
import * as core from "../ipc/commands.gen";
import { paneSort, type Prefs, type PrefsContextValue, type Side } from "../prefs";
import { isLocal, listingFilter, WindowSearch, type Hit, type SearchedTab, type Session } from "../search";
import { allTabs, shownTab } from "../state/merge";
import type { TabStateStore } from "../state/tabState";
import type { AppState } from "../state/types";
import { TagMirror } from "../tags";
import { HeldElements } from "./held";
import type { Live } from "./live";
import { forgetClosedTabs } from "./tabHolders";
import { isLocal as isLocalLocation } from "../ipc/location";

const NO_SEARCH = (): TabSearch | null => null;
const NO_HITS: Hit[] = [];

interface ShownEntriesInput {
  app: AppState;
  tabs: TabStateStore;
  prefsRef: Live<Prefs>;
  appRef: Live<AppState>;
  setPrefs: PrefsContextValue["setPrefs"];
}

export function useShownEntries({ app, tabs, prefsRef, appRef, setPrefs }: ShownEntriesInput) {
  // ---- tags of the shown folders -----------------------------------------------------------------
  const [tagMirror] = useState(() => new TagMirror());
  const tagMap = useSyncExternalStore(tagMirror.subscribe, tagMirror.getSnapshot);
  const shownFolders = [shownTab(app.left_pane)?.current_path, shownTab(app.right_pane)?.current_path].filter(
    (p): p is string => !!p && isLocalLocation(p),
  );
  const shownKey = [...new Set(shownFolders)].join("\n");
  useEffect(() => {
    for (const folder of shownKey.split("\n").filter(Boolean))
      core.loadTags({ path: folder }).then(
        (answer) => tagMirror.setFolder(folder, answer),
        () => undefined,
      );
  }, [shownKey, tagMirror]);

  // ---- per-tab state follows the live tabs -----------------------------------------------------
  const liveKey = liveKeyOf(app);
  // The top bars and the tab records they were drawn with (held.ts).
  const [held] = useState(() => new HeldElements());
  // The tabs' searches. A name search in this folder alone filters the tab's listing (its filter keeps
  // its identity for as long as the session does); every other search shows the search view.
  const [search] = useState(
    () =>
      new WindowSearch(
        () => prefsRef.current,
        (on: boolean) => setPrefs({ searchSubfolders: on }),
      ),
  );
  const searchVersion = useSyncExternalStore(search.sessions.subscribe, search.sessions.getVersion);
  const [visible] = useState(
    () =>
      new VisibleEntries({
        showHidden: () => prefsRef.current.showHidden,
        sortOf: (tabId) => {
          const side: Side = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
          return paneSort(prefsRef.current, side);
        },
        tags: () => tagMirror.getSnapshot(),
        search: searchOfTabs(search, (tabId) => allTabs(appRef.current).find((t) => t.id === tabId)),
        clearSelection: (tabId) => tabs.update((s) => ({ ...s, views: new Map([...s.views].filter(([k]) => k !== tabId)) })),
      }),
  );
  const filtersVersion = useSyncExternalStore(
    useCallback((fn: () => void) => visible.subscribe(fn), [visible]),
    () => visibleCounter(visible),
  );
  // The entries shown change with the filters and with the tags (both counters only go up).
  const visibleVersion = filtersVersion + (tagMap === tagMirror.getSnapshot() ? tagMirror.version : 0);
  useEffect(() => {
    forgetClosedTabs([tabs, visible, held, search.sessions], new Set(liveKey.split("\n")));
  }, [liveKey, tabs, visible, search, held]);
  // A search ends when its tab is closed or shows another folder.
  const placesKey = allTabs(app)
    .map((t) => `${t.id}\u0000${t.current_path}`)
    .join("\n");
  useEffect(() => search.sessions.keepOnly(allTabs(appRef.current)), [placesKey, search, appRef]);

  return { tagMirror, held, search, searchVersion, visible, visibleVersion };
}

export type ShownEntries = ReturnType<typeof useShownEntries>;

// The ids of the live tabs, one a line.
export function liveKeyOf(app: AppState): string {
  return allTabs(app)
    .map((t) => t.id)
    .join("\n");
}

// What a tab's search makes of its entries, for the visible entries. The hits of a search the core runs
// stand for the listing, so file commands act on them; a name search in this folder alone filters the
// listing (its filter keeps its identity for as long as the session does).
export function searchOfTabs(search: WindowSearch, tabOf: (tabId: string) => SearchedTab | undefined) {
  const localFilters = new WeakMap<Session, TabSearch>();
  return (tabId: string): TabSearch | null => {
    const tab = tabOf(tabId);
    const session = tab && search.sessions.of(tab);
    if (!session) return NO_SEARCH();
    if (!isLocal(session.target, session.options)) return { core: true, hits: session.hits ?? NO_HITS, filter: null };
    let shown = localFilters.get(session);
    if (!shown) {
      const pass = listingFilter(session.options, false);
      shown = {
        core: false,
        hits: [],
        filter: (e, _tags, showHidden) => (showHidden || !e.hidden || session.options.hidden) && pass({ ...e, hidden: false }),
      };
      localFilters.set(session, shown);
    }
    return shown;
  };
}

// A number that changes whenever the visible entries' filters change (their listeners fire).
const counters = new WeakMap<VisibleEntries, { n: number }>();
function visibleCounter(v: VisibleEntries): number {
  let c = counters.get(v);
  if (!c) {
    c = { n: 0 };
    counters.set(v, c);
    const box = c;
    v.subscribe(() => {
      box.n += 1;
    });
  }
  return c.n;
}
