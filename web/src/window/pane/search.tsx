// The search view of a pane, wired to the window's searches: the results list in place of the pane's
// view for a search the core runs; above the pane's own view, which the search filters, for a search by
// name in this folder alone.
import type { ReactNode } from "react";

import { desktopHost, openEntry } from "../../desktop";
import type { ShownEntry } from "../../files/visible";
import type { Layout } from "../../search";
import { filterChips, hiddenLeftOut, isLocal, type Hit, type Session } from "../../search";
import { EmptyResults } from "../../search/EmptyResults";
import { localHits, SearchView, searchWhere } from "../../search/SearchView";
import { nameAndParent, readServersPreference } from "../../servers/targets";
import type { Selection } from "../../state/selection";
import type { ViewState } from "../../state/tabState";
import { tabTitle } from "../../tabs";
import type { PaneProps } from "./props";

const NO_HITS: Hit[] = [];
const NO_SELECTION: Selection = { selected: [], cursor: null };
const sortHits = (hits: Hit[] | null) => [...(hits ?? [])].sort((a, b) => b.score - a.score);

export function paneSearchView(
  p: PaneProps,
  session: Session,
  entries: ShownEntry[],
  view: ViewState,
  onSelect: (s: Selection) => void,
  listing?: ReactNode,
) {
  const { side, tab, prefs } = p;
  return (
    <SearchView
      listing={listing}
      tab={tab}
      title={tabTitle(tab, p.homePath, p.trash)}
      session={session}
      layout={prefs.searchLayout as Layout}
      showHidden={prefs.showHidden}
      localHits={isLocal(session.target, session.options) ? localHits({ ...tab, files: entries }, () => true) : NO_HITS}
      setText={(text) => (onSelect(NO_SELECTION), p.search.setQuery(side, tab, text))}
      setOptions={(change, target) => (onSelect(NO_SELECTION), p.search.setQuery(side, tab, session.query, change, target))}
      setLayout={(l) => p.setPrefs({ searchLayout: l })}
      searchAgain={() => p.search.again(side, tab)}
      stop={() => p.search.sessions.cancel(tab.id)}
      hold={() => p.search.sessions.update(tab.id, { held: true })}
      rank={() => p.search.sessions.update(tab.id, { hits: sortHits(session.hits), ranked: true })}
      open={(hit: Hit) => {
        // As from the folder: a folder, or an archive the window can list, is browsed in the tab (which
        // leaves the search); any other file opens in its application.
        const browse = p.browse(side, tab.id);
        const leave = (location: string) => {
          p.search.sessions.close(tab.id);
          browse.navigate(location);
        };
        void openEntry(
          desktopHost,
          { ...browse, navigate: leave },
          side,
          tab,
          { ...hit.file, reference: hit.reference },
          "default",
        );
      }}
      buildIndex={() => void p.search.buildIndex(side, tab)}
      saveSearch={() => void p.search.save(side, tab)}
      loadLibrary={() => p.search.loadLibrary()}
      runSaved={(_name, q) => p.search.runSaved(side, tab, q)}
      manageSaved={() => p.run("library", side)}
      selected={view.selected}
      cursor={view.cursor}
      onSelect={onSelect}
      actionOf={p.actionOf}
      showField={(focus) => p.search.showField(tab.id, focus)}
      folderMenu={(location, e) => p.onLocationMenu?.(side, tab, e, { path: location, name: nameAndParent(location).name })}
    />
  );
}

// Whether the core runs the tab's search, whose results then stand in for the pane's view.
export function coreSearch(session: Session | undefined): boolean {
  return session !== undefined && !isLocal(session.target, session.options);
}

// What the pane's view shows when a search in this folder alone matches nothing: the results list's
// words for that, with its ways to widen the search.
export function localSearchNone(p: PaneProps, session: Session, onSelect: (s: Selection) => void): ReactNode {
  const { side, tab } = p;
  const q = session.options;
  return (
    <EmptyResults
      session={{ ...session, hits: [] }}
      where={searchWhere(
        session,
        tab.current_path,
        tabTitle(tab, p.homePath, p.trash),
        readServersPreference(p.prefs.servers).saved,
      )}
      leftOut={hiddenLeftOut(q, session.collection, true, p.prefs.showHidden)}
      chips={filterChips(q, session.target, false)}
      setOptions={(change, target) => (onSelect(NO_SELECTION), p.search.setQuery(side, tab, session.query, change, target))}
    />
  );
}
