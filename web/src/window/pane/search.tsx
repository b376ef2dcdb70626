// The search's results list in place of the pane's view, wired to the window's searches.
import { desktopHost } from "../../desktop";
import type { ShownEntry } from "../../files/visible";
import type { Layout } from "../../search";
import { isLocal, type Hit, type Session } from "../../search";
import { localHits, SearchView } from "../../search/SearchView";
import type { Selection } from "../../state/selection";
import type { ViewState } from "../../state/tabState";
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
) {
  const { side, tab, prefs } = p;
  return (
    <SearchView
      tab={tab}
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
        if (hit.file.is_dir) {
          p.search.sessions.close(tab.id);
          void p.nav.navigate(side, tab.id, hit.file.path);
        } else {
          void desktopHost
            .openItems({ paneId: side, tabId: tab.id, fileNames: [hit.reference] })
            .catch((e: unknown) => desktopHost.reportError(e));
        }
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
    />
  );
}
