// The search view of a tab: the search field, the bar (target, scope, filters, status, stop or search
// again, saved searches), and the results list with its three layouts and empty states. The session
// itself lives in SearchSessions (sessions.ts); this draws it and turns the user's changes into starts.
import { ActionIcon, Button, Loader, Progress, Switch, TextInput } from "@mantine/core";
import { IconFile, IconFolder, IconSearch, IconX } from "@tabler/icons-react";
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import { formatSize } from "../format/format";
import { targetOf } from "../servers/targets";
import type { FileMeta, TabState } from "../state/types";
import {
  arrange,
  collapseKey,
  collapsibleKeys,
  groupKeys,
  highlightPattern,
  isLocal,
  sortByScore,
  splitMatches,
  summary,
  type Hit,
  type Layout,
  type Row,
  type Session,
} from "./index";
import "./search.css";

export interface SearchViewProps {
  tab: TabState;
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
}

const ROW_HEIGHT: Record<Layout, Record<string, number>> = {
  flat: { hit: 56, line: 22, more: 22, folder: 32, dir: 30 },
  grouped: { hit: 34, file: 44, line: 22, more: 22, folder: 32, dir: 30 },
  tree: { hit: 30, line: 22, more: 22, folder: 32, dir: 30 },
};

function rowHeight(row: Row, layout: Layout, contents: boolean): number {
  if (row.kind === "hit" && layout === "grouped" && contents) return ROW_HEIGHT.grouped.file;
  return ROW_HEIGHT[layout][row.kind];
}

function words(n: number, word: string): string {
  return `${n.toLocaleString()} ${word}${n === 1 ? "" : "s"}`;
}

function statusLine(s: Session, local: boolean, shown: number, onServer: boolean): { text: string; cls?: string } {
  if (local) return { text: `${shown.toLocaleString()} ${shown === 1 ? "match" : "matches"}` };
  const st = s.status;
  let text = "";
  let cls: string | undefined;
  if (s.busy) {
    if (st && st.to_search > 0)
      text = st.walk_done
        ? `Searching inside ${st.searched.toLocaleString()} of ${st.to_search.toLocaleString()} files`
        : `Listing · ${st.scanned.toLocaleString()} scanned · ${st.searched.toLocaleString()} of ${st.to_search.toLocaleString()} files searched so far`;
    else text = st ? `Searching… ${st.scanned.toLocaleString()} scanned` : "Searching…";
  } else if (st?.status === "cancelled") text = "Stopped";
  else if (st?.status === "scan_limit") {
    text = "Scan limit reached — partial results";
    cls = "warning";
  } else if (st?.status === "error") {
    // Below a server the failure bar explains it.
    text = "Search failed" + (!onServer && st.warnings[0] ? ": " + st.warnings[0] : "");
    cls = "error";
  }
  if (st && st.content_skipped > 0) text += ` · ${st.content_skipped.toLocaleString()} not searched inside`;
  return { text, cls };
}

function Marked({ text, re }: { text: string; re: RegExp | null }) {
  return (
    <>{splitMatches(text, re).map((seg, i) => (seg.match ? <mark key={i}>{seg.text}</mark> : <span key={i}>{seg.text}</span>))}</>
  );
}

function SavedMenu(p: Pick<SearchViewProps, "loadLibrary" | "runSaved" | "saveSearch">) {
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<Record<string, Session["options"]> | null | "error">(null);
  const toggle = () => {
    if (open) return setOpen(false);
    setOpen(true);
    setItems(null);
    p.loadLibrary().then(setItems, () => setItems("error"));
  };
  return (
    <div className="search-saved">
      <Button size="xs" variant="subtle" onClick={toggle} data-testid="saved-searches" aria-expanded={open}>
        Saved searches
      </Button>
      {open && (
        <div className="search-saved__menu" role="menu" style={{ width: 240 }}>
          <button role="menuitem" data-testid="save-search" onClick={() => (setOpen(false), p.saveSearch())}>
            Save this search…
          </button>
          <hr />
          <div className="search-saved__label">Saved searches</div>
          {items === null && <button disabled>Loading searches…</button>}
          {items === "error" && <button disabled>Could not load saved searches</button>}
          {items && items !== "error" && Object.keys(items).length === 0 && <button disabled>None yet</button>}
          {items &&
            items !== "error" &&
            Object.entries(items).map(([name, q]) => (
              <button key={name} role="menuitem" data-testid="saved-search" onClick={() => (setOpen(false), p.runSaved(name, q))}>
                {q.content ? "⌕ " : ""}
                {name}
              </button>
            ))}
        </div>
      )}
    </div>
  );
}

function SearchViewImpl(p: SearchViewProps) {
  const { session: s, tab, layout } = p;
  const q = s.options;
  const contents = s.target === "contents";
  const local = isLocal(s.target, q);
  const root = q.root ?? tab.current_path;
  const hits = useMemo(() => (local ? p.localHits : (s.hits ?? [])), [local, p.localHits, s.hits]);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [cursor, setCursor] = useState(0);
  const [filters, setFilters] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  useEffect(() => {
    if (hits.length === 0) setCollapsed(new Set());
  }, [hits.length]);
  useEffect(() => {
    fieldRef.current?.focus();
  }, []);

  const rows = useMemo(() => arrange(hits, layout, s.target, root, collapsed), [hits, layout, s.target, root, collapsed]);
  const offsets = useMemo(() => {
    const out = [0];
    for (const r of rows) out.push(out[out.length - 1] + rowHeight(r, layout, contents));
    return out;
  }, [rows, layout, contents]);
  const hitRows = useMemo(() => rows.flatMap((r, i) => (r.kind === "hit" ? [i] : [])), [rows]);
  const nameRe = useMemo(() => highlightPattern(q, q.text), [q]);
  const lineRe = useMemo(
    () => (q.content ? highlightPattern({ mode: "contains", case_sensitive: q.case_sensitive }, q.content, true) : null),
    [q],
  );

  // The rows in sight, 5 before and 6 after.
  let first = 0;
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= scroll.top) lo = mid + 1;
    else hi = mid;
  }
  first = Math.max(0, lo - 5);
  let last = lo;
  while (last < rows.length && offsets[last] < scroll.top + scroll.height) last++;
  last = Math.min(rows.length, last + 6);

  const sum = summary(hits);
  const status = statusLine(s, local, hits.length, targetOf(s.options.root ?? tab.current_path) !== null);
  const keys = layout === "tree" ? collapsibleKeys(hits, root, s.target) : layout === "grouped" ? groupKeys(hits, s.target) : [];
  const anyOpen = keys.some((k) => !collapsed.has(k));
  const fraction = s.status && s.status.to_search > 0 ? Math.min(1, s.status.searched / s.status.to_search) : null;

  const toggle = (key: string | null) => {
    if (!key) return;
    const next = new Set(collapsed);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setCollapsed(next);
  };
  const onListKey = (e: KeyboardEvent) => {
    if (s.busy) p.hold();
    const at = hitRows.indexOf(hitRows[cursor] ?? -1);
    if (e.key === "ArrowDown") setCursor(Math.min(hitRows.length - 1, at + 1));
    else if (e.key === "ArrowUp") setCursor(Math.max(0, at - 1));
    else if (e.key === "Enter") {
      const row = rows[hitRows[cursor]];
      if (row?.kind === "hit") p.open(row.hit);
    } else return;
    e.preventDefault();
  };
  const fieldKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") p.setText(null);
    else if (e.key === "ArrowDown" || e.key === "Enter") listRef.current?.focus();
    else return;
    e.preventDefault();
  };
  const where = s.collection ? `collection “${s.query}”` : tab.title;

  const renderRow = (row: Row, i: number) => {
    const style = { top: offsets[i], height: offsets[i + 1] - offsets[i] };
    if (row.kind === "folder" || row.kind === "dir") {
      const label = row.kind === "dir" ? row.label.join(" / ") : row.path;
      return (
        <div
          key={row.key}
          className="search-row search-row--folder"
          style={{ ...style, paddingLeft: row.kind === "dir" ? 12 + 18 * row.depth : 12 }}
          onClick={() => toggle(row.key)}
          data-testid="search-folder-row"
        >
          <span className="search-row__twisty">{row.collapsed ? "▸" : "▾"}</span>
          <IconFolder size={18} aria-hidden />
          <span className="truncate">{label}</span>
          <span className="search-row__badge">{row.count}</span>
        </div>
      );
    }
    if (row.kind === "line" || row.kind === "more")
      return (
        <div
          key={`${row.hit.reference}:${row.kind === "line" ? row.line.line : "more"}`}
          className="search-row search-row--line"
          style={{ ...style, paddingLeft: 30 + 18 * row.depth }}
        >
          {row.kind === "line" ? (
            <>
              <span className="search-row__lineno">{row.line.line}</span>
              <span className="truncate">
                <Marked text={row.line.text} re={lineRe} />
              </span>
            </>
          ) : (
            <span>+{row.more} more matching lines</span>
          )}
        </div>
      );
    const h = row.hit;
    const selected = hitRows[cursor] === i;
    const firstLine = h.lines[0];
    return (
      <div
        key={h.reference}
        role="option"
        aria-selected={selected}
        aria-label={`${h.file.name}, ${h.parent}`}
        className={`search-row search-row--hit${selected ? " search-row--cursor" : ""}`}
        style={{ ...style, paddingLeft: 12 + 18 * row.depth }}
        data-testid="search-hit"
        data-path={h.file.path}
        onClick={() => setCursor(hitRows.indexOf(i))}
        onDoubleClick={() => p.open(h)}
      >
        {(row.key || (contents && h.lines.length > 0 && layout !== "flat")) && (
          <span className="search-row__twisty" onClick={() => toggle(collapseKey(row, s.target))}>
            {row.collapsed ? "▸" : "▾"}
          </span>
        )}
        {h.file.is_dir ? (
          <IconFolder size={layout === "tree" ? 18 : 20} aria-hidden />
        ) : (
          <IconFile size={layout === "tree" ? 18 : 20} aria-hidden />
        )}
        <span className="search-row__name truncate">
          <Marked text={h.file.name} re={nameRe} />
          {(layout === "flat" || (layout === "grouped" && contents)) && (
            <span className="search-row__second truncate">
              {firstLine ? (
                <>
                  {firstLine.line}: <Marked text={firstLine.text.trim()} re={lineRe} />
                  {h.more + h.lines.length > 1 ? ` +${h.more + h.lines.length - 1}` : ""}
                </>
              ) : (
                h.parent
              )}
            </span>
          )}
        </span>
        <span className="search-row__meta">{h.file.is_dir ? "Folder" : formatSize(h.file.size)}</span>
      </div>
    );
  };

  return (
    <div className="search-view" data-testid="search-view">
      <div className="search-field">
        <TextInput
          ref={fieldRef}
          className="pane-search"
          aria-label="Search"
          aria-description={`Search in ${where}`}
          placeholder={contents ? `Find text inside files in ${where}…` : `Search names in ${where}…`}
          value={s.query}
          onChange={(e) => p.setText(e.currentTarget.value)}
          onKeyDown={fieldKey}
          leftSection={s.busy ? <Loader size={14} /> : <IconSearch size={16} />}
          rightSection={
            <ActionIcon variant="subtle" aria-label="Close search" onClick={() => p.setText(null)} data-testid="close-search">
              <IconX size={14} />
            </ActionIcon>
          }
          style={{ maxWidth: 920 }}
          data-testid="search-field"
        />
      </div>
      <div className="search-bar" role="toolbar" aria-label="Search options">
        <span className="search-bar__scope truncate" title={root}>
          {s.collection ? (
            <>
              Saved collection <b>{s.query}</b>
            </>
          ) : (
            <>
              Search in <b>{root}</b>
            </>
          )}
        </span>
        <div role="radiogroup" aria-label="Search for" className="search-seg">
          {(["names", "contents"] as const).map((t) => (
            <button
              key={t}
              role="radio"
              aria-checked={s.target === t}
              onClick={() => p.setOptions({}, t)}
              data-testid={`search-target-${t}`}
            >
              {t === "names" ? "Names" : "Contents"}
            </button>
          ))}
        </div>
        <div role="radiogroup" aria-label="Search scope" className="search-seg">
          {[false, true].map((r) => (
            <button key={String(r)} role="radio" aria-checked={q.recursive === r} onClick={() => p.setOptions({ recursive: r })}>
              {r ? "Subfolders" : "This folder"}
            </button>
          ))}
        </div>
        <Button
          size="xs"
          variant={filters ? "light" : "subtle"}
          onClick={() => setFilters(!filters)}
          data-testid="search-filters"
        >
          Filters
        </Button>
        <span className={`search-bar__status ${status.cls ?? ""}`} role="status" data-testid="search-status">
          {status.text}
        </span>
        {s.busy ? (
          <Button size="xs" variant="subtle" onClick={p.stop} data-testid="search-stop">
            Stop
          </Button>
        ) : (
          !local && (
            <Button size="xs" variant="subtle" onClick={p.searchAgain} data-testid="search-again">
              Search again
            </Button>
          )
        )}
        <SavedMenu loadLibrary={p.loadLibrary} runSaved={p.runSaved} saveSearch={p.saveSearch} />
      </div>
      {filters && (
        <div className="search-filters" role="dialog" aria-label="Filters" style={{ width: 340 }}>
          {contents && (
            <TextInput
              size="xs"
              label="File name"
              placeholder="Any file — e.g. *.md with Wildcards"
              value={q.text}
              onChange={(e) => p.setOptions({ text: e.currentTarget.value })}
            />
          )}
          <label>
            Kind{" "}
            <select value={q.kind} onChange={(e) => p.setOptions({ kind: e.currentTarget.value })} data-testid="filter-kind">
              <option value="all">Anything</option>
              <option value="files">Files</option>
              <option value="folders">Folders</option>
            </select>
          </label>
          <label>
            Name matching{" "}
            <select value={q.mode} onChange={(e) => p.setOptions({ mode: e.currentTarget.value })}>
              <option value="contains">Contains</option>
              <option value="glob">Wildcards</option>
              <option value="regex">Regex</option>
            </select>
          </label>
          <Switch
            size="xs"
            label="Match case and accents"
            checked={q.case_sensitive}
            onChange={(e) => p.setOptions({ case_sensitive: e.currentTarget.checked })}
          />
          <Switch
            size="xs"
            label="Include hidden files"
            checked={q.hidden}
            onChange={(e) => p.setOptions({ hidden: e.currentTarget.checked })}
          />
          {!local && (
            <label>
              Engine{" "}
              <select value={q.engine} onChange={(e) => p.setOptions({ engine: e.currentTarget.value })}>
                <option value="scan">Live scan</option>
                <option value="index">Snapshot index</option>
              </select>{" "}
              <Button size="xs" variant="subtle" onClick={p.buildIndex} data-testid="build-index">
                Build index
              </Button>
            </label>
          )}
          <Button size="xs" onClick={() => setFilters(false)}>
            Done
          </Button>
        </div>
      )}
      {s.busy &&
        (fraction === null ? (
          <Progress value={100} animated aria-label="Searching" size="xs" />
        ) : (
          <Progress value={fraction * 100} aria-label="Searching inside files" size="xs" />
        ))}
      {hits.length > 0 && (
        <div className="search-results__header">
          <span aria-live="polite" data-testid="search-summary">
            {contents
              ? `${words(sum.results, "file")} · ${words(sum.lines, "matching line")}`
              : `${words(sum.results, "result")} in ${words(sum.folders, "folder")}`}
            {s.busy ? " so far" : s.status?.status === "result_limit" ? " · first results only" : ""}
          </span>
          {!s.busy && !s.ranked && layout !== "tree" && hits.length > 1 && (
            <Button size="xs" variant="subtle" onClick={p.rank} data-testid="best-first">
              Best matches first
            </Button>
          )}
          {keys.length > (layout === "grouped" ? 1 : 0) && (
            <Button
              size="xs"
              variant="subtle"
              onClick={() => setCollapsed(anyOpen ? new Set(keys) : new Set())}
              data-testid="collapse-all"
            >
              {anyOpen ? "Collapse all" : "Expand all"}
            </Button>
          )}
          <div role="radiogroup" aria-label="Result layout" className="search-seg">
            {(
              [
                ["tree", "Tree", "Folders nested as on disk"],
                [
                  "grouped",
                  contents ? "By file" : "By folder",
                  contents ? "Matching lines under each file" : "Grouped by folder",
                ],
                ["flat", "Flat", "One row per result"],
              ] as const
            ).map(([l, label, hint]) => (
              <button
                key={l}
                role="radio"
                aria-checked={layout === l}
                title={hint}
                onClick={() => p.setLayout(l)}
                data-testid={`layout-${l}`}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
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
        onScroll={(e) => setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
        data-testid="search-results"
      >
        {hits.length === 0 ? (
          <div className="search-empty" data-testid="search-empty">
            {s.busy ? (
              <>
                <Loader size="sm" /> Searching {where}…
              </>
            ) : s.status?.status === "error" ? (
              <>
                <b>Search could not finish</b>
                <div>Resolve the problem above, then search again.</div>
              </>
            ) : s.status?.status === "cancelled" ? (
              <>
                <b>Search stopped</b>
                <div>Search again to look through the remaining files.</div>
              </>
            ) : s.query !== "" || s.hits !== null ? (
              <>
                <b>{s.query ? `No results for “${s.query}”` : "No matches"}</b>
                <div>
                  {contents ? "No files contain this text" : "No names match"} in {where}
                  {q.recursive ? " or its subfolders" : ""}.
                </div>
                {!q.recursive && (
                  <Button size="xs" variant="light" onClick={() => p.setOptions({ recursive: true })}>
                    Include subfolders
                  </Button>
                )}
                {!q.hidden && !s.collection && !(local && p.showHidden) && (
                  <Button size="xs" variant="light" onClick={() => p.setOptions({ hidden: true })}>
                    Also search hidden files and folders
                  </Button>
                )}
                <Button size="xs" variant="light" onClick={() => p.setOptions({}, contents ? "names" : "contents")}>
                  {contents ? "Search names instead" : "Search inside files"}
                </Button>
              </>
            ) : contents ? (
              <>
                <b>Find text inside files in {where}</b>
                <div>Searches UTF-8 and BOM-marked UTF-16 text files</div>
                <div>PDFs, Office documents and binary files are skipped</div>
                <div>Narrow by file name or extension in Filters</div>
              </>
            ) : (
              <>
                <b>Search names in {where}</b>
                <div>
                  Words match in any order, accents optional — <kbd>resume q3</kbd> finds <em>Q3-Résumé.pdf</em>
                </div>
                <div>
                  Use Filters for kind, size and date, or Wildcards like <kbd>*.jpg</kbd>
                </div>
              </>
            )}
          </div>
        ) : (
          <div style={{ position: "relative", height: offsets[rows.length] + 64 }}>
            {rows.slice(first, last).map((r, k) => renderRow(r, first + k))}
          </div>
        )}
      </div>
    </div>
  );
}

export const SearchView = memo(SearchViewImpl);

// The hits of a search in this folder alone: the tab's entries that pass the filter, in listing order,
// each under its own name (a name of the listing works with every file command).
export function localHits(tab: TabState, pass: (e: FileMeta) => boolean): Hit[] {
  return tab.files
    .filter(pass)
    .map((file) => ({ file, parent: tab.current_path, reference: file.name, lines: [], more: 0, score: 0 }));
}

export { sortByScore };
