// The search view of a tab: the search field, the bar (SearchBar.tsx: target, scope, filters, status,
// stop or search again, saved searches), and the results list with its three layouts and empty states
// (the rows in resultRows.ts and ResultRow.tsx, the selection in hitSelection.ts). The session itself
// lives in SearchSessions (sessions.ts); this draws it and turns the user's changes into starts.
import { ActionIcon, Button, Loader, Progress, TextInput } from "@mantine/core";
import { IconSearch, IconX } from "@tabler/icons-react";
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

import { displayPath } from "../ipc/location";
import { usePrefs } from "../prefs";
import { longLocationLabel, readServersPreference, targetOf } from "../servers/targets";
import type { FileMeta, TabState } from "../state/types";
import type * as sel from "../state/selection";
import {
  endNotice,
  filterChips,
  hiddenLeftOut,
  nextBaseline,
  showHiddenFooter,
  statusFacts,
  timeLeft,
  type Baseline,
  type ChosenDate,
  collapsibleKeys,
  groupKeys,
  highlightPattern,
  isLocal,
  sortByScore,
  type Hit,
  type Layout,
  type Session,
} from "./index";
import { EmptyResults } from "./EmptyResults";
import { Chips, FiltersPanel } from "./FiltersPanel";
import { useHitSelection } from "./hitSelection";
import { useResultRows } from "./resultRows";
import { resultRow, type RowContext } from "./ResultRow";
import { ResultsHeader } from "./ResultsHeader";
import { SearchBar } from "./SearchBar";
import { mixedSources } from "./rowText";
import { statusLine } from "./statusLine";
import "./search.css";

export interface SearchViewProps {
  tab: TabState;
  // The tab's title as the window shows it ("Home" for the home folder).
  title: string;
  session: Session;
  layout: Layout;
  showHidden: boolean;
  // The hits of a search in this folder alone (the tab's listing, filtered).
  localHits: Hit[];
  setText(text: string | null): void;
  setOptions(change: Partial<Session["options"]>, target?: Session["target"]): void;
  setLayout(layout: Layout): void;
  searchAgain(): void;
  stop(): void;
  hold(): void;
  rank(): void;
  open(hit: Hit): void;
  buildIndex(): void;
  saveSearch(): void;
  loadLibrary(): Promise<Record<string, Session["options"]>>;
  runSaved(name: string, q: Session["options"]): void;
  manageSaved(): void;
  // The tab's selection of hits (by reference) and the cursor hit.
  selected: readonly string[];
  cursor: string | null;
  onSelect(selection: sel.Selection): void;
  // The window's action bound to a key press, if any.
  actionOf(e: KeyboardEvent): string | null;
  // The location menu of a folder of the results.
  folderMenu?(location: string, e: React.MouseEvent<HTMLElement>): void;
  // Tells the window how to focus the search field while it shows; returns the end of that.
  showField?(focus: () => void): () => void;
  // For a search in this folder alone: the pane's own view of the tab's listing, which the search
  // filters, drawn below the bar in place of the results list.
  listing?: ReactNode;
}

function SearchViewImpl(p: SearchViewProps) {
  const { session: s, tab, layout } = p;
  const q = s.options;
  const contents = s.target === "contents";
  const local = isLocal(s.target, q);
  const root = q.root ?? tab.current_path;
  // Folders are shown to the user as the window shows them elsewhere ("This computer › /home/u").
  const { prefs } = usePrefs();
  const saved = useMemo(() => readServersPreference(prefs.servers).saved, [prefs.servers]);
  const shown = (location: string) => longLocationLabel(location, saved);
  const hits = useMemo(() => (local ? p.localHits : (s.hits ?? [])), [local, p.localHits, s.hits]);
  const [filters, setFilters] = useState(false);
  const [chosenDate, setChosenDate] = useState<ChosenDate | null>(null);
  const baseline = useRef<Baseline | null>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const list = useResultRows(hits, layout, s.target, root);
  const { rows, offsets, first, last, listRef } = list;
  useEffect(() => {
    fieldRef.current?.focus();
  }, []);
  const showField = p.showField;
  useEffect(() => showField?.(() => fieldRef.current?.focus()), [showField]);
  const selected = useMemo(() => new Set(p.selected), [p.selected]);
  const nameRe = useMemo(() => highlightPattern(q, q.text), [q]);
  const lineRe = useMemo(
    () => (q.content ? highlightPattern({ mode: "contains", case_sensitive: q.case_sensitive }, q.content, true) : null),
    [q],
  );
  const { cursorAt, onListKey, hitEvents } = useHitSelection(p, list);
  const mixed = useMemo(() => mixedSources(hits, saved), [hits, saved]);

  baseline.current = local || !s.busy ? null : nextBaseline(baseline.current, s.status, Date.now());
  const estimate = local ? null : timeLeft(s.status, s.busy, baseline.current, Date.now());
  const status = statusLine(s, local, hits.length, estimate, targetOf(s.options.root ?? tab.current_path) !== null);
  const chips = filterChips(q, s.target, !local, chosenDate);
  const leftOut = hiddenLeftOut(q, s.collection, local, p.showHidden);
  const notice = endNotice(s.status, hits.length);
  const keys = layout === "tree" ? collapsibleKeys(hits, root, s.target) : layout === "grouped" ? groupKeys(hits, s.target) : [];
  const fraction = estimate ? estimate.fraction : null;
  const rowContext: RowContext = {
    offsets,
    layout,
    target: s.target,
    nameRe,
    lineRe,
    selected,
    cursorRow: list.hitRows[cursorAt],
    root,
    saved,
    mixed,
    toggle: list.toggle,
    hitEvents,
    folderMenu: p.folderMenu,
  };

  const listingRef = useRef<HTMLDivElement>(null);
  const inListing = local && p.listing !== undefined;
  const fieldKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") p.setText(null);
    else if (e.key === "ArrowDown" || e.key === "Enter")
      (inListing ? listingRef.current?.querySelector<HTMLElement>('[role="listbox"]') : listRef.current)?.focus();
    else return;
    e.preventDefault();
  };
  const where = searchWhere(s, tab.current_path, p.title, saved);

  return (
    <div className="search-view" data-testid="search-view">
      <SearchField fieldRef={fieldRef} where={where} contents={contents} session={s} setText={p.setText} onKeyDown={fieldKey} />
      <SearchBar
        {...p}
        local={local}
        rootLabel={shown(root)}
        status={status}
        facts={statusFacts(s.status, s.busy, q, local)}
        filterCount={chips.length}
        filtersOpen={filters}
        toggleFilters={() => setFilters(!filters)}
      />
      <Chips chips={chips} remove={(change) => p.setOptions(change)} />
      {filters && (
        <FiltersPanel
          q={q}
          contents={contents}
          local={local}
          chips={chips}
          chosen={chosenDate}
          setChosen={setChosenDate}
          setOptions={(change) => p.setOptions(change)}
          buildIndex={p.buildIndex}
          onClose={() => setFilters(false)}
        />
      )}
      {s.busy &&
        (fraction === null ? (
          <Progress value={100} animated aria-label="Searching" size="xs" />
        ) : (
          <Progress value={fraction * 100} aria-label="Searching inside files" size="xs" />
        ))}
      {inListing ? (
        <div ref={listingRef} className="search-view__listing">
          {p.listing}
        </div>
      ) : (
        <>
          {hits.length > 0 && (
            <ResultsHeader {...p} hits={hits} keys={keys} collapsed={list.collapsed} setCollapsed={list.setCollapsed} />
          )}
          <div
            ref={listRef}
            className="search-results"
            role="listbox"
            aria-label="Search results"
            aria-description={`Results from ${where}`}
            aria-multiselectable
            aria-busy={s.busy}
            tabIndex={0}
            onKeyDown={onListKey}
            onWheel={() => s.busy && p.hold()}
            onMouseDown={() => s.busy && p.hold()}
            onScroll={(e) => list.setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
            data-testid="search-results"
          >
            {hits.length === 0 ? (
              <EmptyResults session={s} where={where} leftOut={leftOut} chips={chips} setOptions={p.setOptions} />
            ) : (
              <div style={{ position: "relative", height: offsets[rows.length] + 64 }}>
                {rows.slice(first, last).map((r, k) => resultRow(r, first + k, rowContext))}
                {notice && (
                  <div className="search-notice" style={{ top: offsets[rows.length], height: 64 }} data-testid="search-notice">
                    {notice}
                  </div>
                )}
              </div>
            )}
          </div>
          {showHiddenFooter(leftOut, hits.length, s.busy, s.status) && (
            <div className="search-footer" data-testid="search-hidden-footer">
              <span>Hidden files and folders were not searched.</span>
              <Button size="compact-xs" variant="light" onClick={() => p.setOptions({ hidden: true })}>
                Also search hidden files and folders
              </Button>
            </div>
          )}
        </>
      )}
    </div>
  );
}

// The search field is 34 pixels high.
const FIELD_HEIGHT = { "--input-height": "34px", height: 34, minHeight: 34 } as React.CSSProperties;

// The search field: typing sets the query; its button closes the search.
function SearchField(p: {
  fieldRef: React.RefObject<HTMLInputElement>;
  where: string;
  contents: boolean;
  session: Session;
  setText(text: string | null): void;
  onKeyDown(e: KeyboardEvent): void;
}) {
  return (
    <div className="search-field">
      <TextInput
        ref={p.fieldRef}
        className="pane-search"
        aria-label="Search"
        aria-description={`Search in ${p.where}`}
        placeholder={p.contents ? `Find text inside files in ${p.where}…` : `Search names in ${p.where}…`}
        value={p.session.query}
        onChange={(e) => p.setText(e.currentTarget.value)}
        onKeyDown={p.onKeyDown}
        leftSection={p.session.busy ? <Loader size={14} /> : <IconSearch size={16} />}
        rightSection={
          <ActionIcon variant="subtle" aria-label="Close search" onClick={() => p.setText(null)} data-testid="close-search">
            <IconX size={14} />
          </ActionIcon>
        }
        style={{ maxWidth: 920 }}
        styles={{ input: FIELD_HEIGHT, section: FIELD_HEIGHT }}
        data-testid="search-field"
      />
    </div>
  );
}

export const SearchView = memo(SearchViewImpl);

// The searched place as the search's texts name it: a saved collection by its name; else its root (the
// folder to start from, else the tab's folder): on a server by the long form of its location's label,
// the tab's own folder by the tab's title, any other folder by its path.
export function searchWhere(
  s: Pick<Session, "collection" | "query" | "options">,
  folder: string,
  title: string,
  saved: Parameters<typeof longLocationLabel>[1] = [],
): string {
  if (s.collection) return `collection “${s.query}”`;
  const root = s.options.root ?? folder;
  if (targetOf(root) !== null) return longLocationLabel(root, saved);
  return root === folder ? title : displayPath(root);
}

// The hits of a search in this folder alone: the tab's entries that pass the filter, in listing order,
// each under its own name (a name of the listing works with every file command).
export function localHits(tab: TabState, pass: (e: FileMeta) => boolean): Hit[] {
  return tab.files
    .filter(pass)
    .map((file) => ({ file, parent: tab.current_path, reference: file.name, lines: [], more: 0, score: 0 }));
}

export { sortByScore };
