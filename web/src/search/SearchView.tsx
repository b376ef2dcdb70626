// The search view of a tab: the search field, the bar (target, scope, filters, status, stop or search
// again, saved searches), and the results list with its three layouts and empty states. The session
// itself lives in SearchSessions (sessions.ts); this draws it and turns the user's changes into starts.
import { ActionIcon, Button, Loader, Progress, TextInput, Tooltip } from "@mantine/core";
import { IconFolder, IconInfoCircle, IconSearch, IconX } from "@tabler/icons-react";
import { memo, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

import { ViewMenusContext } from "../contextmenu/window";
import { formatSize } from "../format/format";
import { EntryIcon } from "../files/icons";
import { usePrefs } from "../prefs";
import { longLocationLabel, readServersPreference, targetOf } from "../servers/targets";
import type { FileMeta, TabState } from "../state/types";
import { EntryDragContext } from "../transfers/dragEvents";
import * as sel from "../state/selection";
import {
  endNotice,
  filterChips,
  hiddenLeftOut,
  nextBaseline,
  showHiddenFooter,
  statusFacts,
  timeLeft,
  treeMove,
  type Baseline,
  type ChosenDate,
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
import { EmptyResults } from "./EmptyResults";
import { Chips, FiltersPanel } from "./FiltersPanel";
import { SavedMenu } from "./SavedMenu";
import { ROW_HEIGHT, rowHeight, SKIPPED_TIP, statusLine, words } from "./statusLine";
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
  manageSaved(): void;
  // The tab's selection of hits (by reference) and the cursor hit.
  selected: readonly string[];
  cursor: string | null;
  onSelect(selection: sel.Selection): void;
  // The window's action bound to a key press, if any.
  actionOf(e: KeyboardEvent): string | null;
}

function Marked({ text, re }: { text: string; re: RegExp | null }) {
  return (
    <>{splitMatches(text, re).map((seg, i) => (seg.match ? <mark key={i}>{seg.text}</mark> : <span key={i}>{seg.text}</span>))}</>
  );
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
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [filters, setFilters] = useState(false);
  const [chosenDate, setChosenDate] = useState<ChosenDate | null>(null);
  const anchor = useRef<string | null>(null);
  const baseline = useRef<Baseline | null>(null);
  const revealCursor = useRef(false);
  const menus = useContext(ViewMenusContext);
  const drags = useContext(EntryDragContext);
  const listRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  useEffect(() => {
    if (hits.length === 0) setCollapsed(new Set());
  }, [hits.length]);
  useEffect(() => {
    fieldRef.current?.focus();
  }, []);
  // The rows in sight follow the list's height.
  useEffect(() => {
    const el = listRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(() => setScroll({ top: el.scrollTop, height: el.clientHeight }));
    seen.observe(el);
    return () => seen.disconnect();
  }, []);

  const rows = useMemo(() => arrange(hits, layout, s.target, root, collapsed), [hits, layout, s.target, root, collapsed]);
  const offsets = useMemo(() => {
    const out = [0];
    for (const r of rows) out.push(out[out.length - 1] + rowHeight(r, layout, contents));
    return out;
  }, [rows, layout, contents]);
  const hitRows = useMemo(() => rows.flatMap((r, i) => (r.kind === "hit" ? [i] : [])), [rows]);
  const hitKeys = useMemo(() => hitRows.map((i) => (rows[i] as { hit: Hit }).hit.reference), [rows, hitRows]);
  const selected = useMemo(() => new Set(p.selected), [p.selected]);
  const cursorAt = p.cursor === null ? -1 : hitKeys.indexOf(p.cursor);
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
  baseline.current = local || !s.busy ? null : nextBaseline(baseline.current, s.status, Date.now());
  const estimate = local ? null : timeLeft(s.status, s.busy, baseline.current, Date.now());
  const status = statusLine(s, local, hits.length, estimate, targetOf(s.options.root ?? tab.current_path) !== null);
  const chips = filterChips(q, s.target, !local, chosenDate);
  const facts = statusFacts(s.status, s.busy, q, local);
  const leftOut = hiddenLeftOut(q, s.collection, local, p.showHidden);
  const notice = endNotice(s.status, hits.length);
  const keys = layout === "tree" ? collapsibleKeys(hits, root, s.target) : layout === "grouped" ? groupKeys(hits, s.target) : [];
  const anyOpen = keys.some((k) => !collapsed.has(k));
  const fraction = estimate ? estimate.fraction : null;

  const toggle = (key: string | null) => {
    if (!key) return;
    const next = new Set(collapsed);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setCollapsed(next);
  };
  // A keyboard move reveals the new cursor hit once the rows it changed are drawn.
  useEffect(() => {
    if (!revealCursor.current) return;
    revealCursor.current = false;
    reveal(hitRows[cursorAt]);
  });
  const model = () => sel.model({ selected: p.selected, cursor: p.cursor }, anchor.current);
  const commit = (m: sel.Model) => {
    anchor.current = m.anchor;
    p.onSelect({ selected: m.selected, cursor: m.cursor });
  };
  // Scrolls so that a row, and the group row just above it, are in sight.
  const reveal = (rowIndex: number | undefined) => {
    const el = listRef.current;
    if (!el || rowIndex === undefined || rowIndex < 0) return;
    const above = rowIndex > 0 && rows[rowIndex - 1].kind === "folder" ? rowIndex - 1 : rowIndex;
    const top = offsets[above];
    const bottom = offsets[rowIndex + 1];
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  };
  const moveCursor = (to: number, e: KeyboardEvent) => {
    if (hitKeys.length === 0) return;
    const i = Math.max(0, Math.min(hitKeys.length - 1, to));
    revealCursor.current = true;
    commit(sel.moveTo(model(), hitKeys, hitKeys[i], { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };
  const page = () => Math.max(1, Math.floor((listRef.current?.clientHeight ?? 600) / ROW_HEIGHT[layout].hit));
  const plain = (e: KeyboardEvent) => !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey;
  const onListKey = (e: KeyboardEvent) => {
    if (s.busy) p.hold();
    const action = p.actionOf(e);
    const treeKeys = layout === "tree" || (layout === "grouped" && contents);
    const right = action === "moveRight" || (plain(e) && e.key === "ArrowRight" && (action === null || action === "openCursor"));
    const left = action === "moveLeft" || (plain(e) && e.key === "ArrowLeft" && (action === null || action === "parent"));
    if (e.key === "ArrowDown" || action === "moveDown") moveCursor(cursorAt + 1, e);
    else if (e.key === "ArrowUp" || action === "moveUp") moveCursor(cursorAt < 0 ? 0 : cursorAt - 1, e);
    else if (e.key === "PageDown") moveCursor(cursorAt + page(), e);
    else if (e.key === "PageUp") moveCursor(cursorAt - page(), e);
    else if (treeKeys && (right || left)) {
      if (cursorAt < 0) return;
      const move = treeMove(rows, hitRows[cursorAt], right, layout as "tree" | "grouped", s.target);
      if (move.open || move.close) {
        const next = new Set(collapsed);
        if (move.open) next.delete(move.open);
        if (move.close) next.add(move.close);
        setCollapsed(next);
      }
      if (move.cursor) {
        revealCursor.current = true;
        commit(sel.moveTo(model(), hitKeys, move.cursor, { shift: false, ctrl: false }));
      }
    } else if (action === "open" || action === "openInTab" || e.key === "Enter") {
      const row = rows[hitRows[cursorAt]];
      if (row?.kind === "hit") p.open(row.hit);
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };
  // Presses, drags and menus on a hit row or on one of its line rows act on the hit.
  const pressHit = (hit: Hit, e: MouseEvent) => {
    if (e.button !== 0) return;
    commit(sel.press(model(), hitKeys, hit.reference, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
  };
  const releaseHit = (hit: Hit, e: MouseEvent) => {
    if (e.button !== 0) return;
    const m = sel.release(model(), hit.reference, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
    if (m.selected !== p.selected) commit(m);
  };
  const dragHit = (hit: Hit, e: React.DragEvent) => {
    if (!drags) return e.preventDefault();
    const m = sel.dragStart(model(), hit.reference);
    commit(m);
    if (!drags.start(m.selected, e.nativeEvent)) e.preventDefault();
  };
  const menuHit = (hit: Hit, e: MouseEvent) => {
    if (!menus) return;
    e.preventDefault();
    commit(sel.contextMenu(model(), hit.reference));
    menus.open(hit.reference, e.clientX, e.clientY);
  };
  const hitEvents = (hit: Hit) => ({
    draggable: true,
    onMouseDown: (e: MouseEvent) => pressHit(hit, e),
    onMouseUp: (e: MouseEvent) => releaseHit(hit, e),
    onDragStart: (e: React.DragEvent) => dragHit(hit, e),
    onDragEnd: () => drags?.end(),
    onContextMenu: (e: MouseEvent) => menuHit(hit, e),
    onDoubleClick: () => p.open(hit),
  });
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
      const label = row.kind === "dir" ? row.label.join(" / ") : shown(row.path);
      return (
        <div
          key={row.key}
          className="search-row search-row--folder"
          style={{ ...style, paddingLeft: row.kind === "dir" ? 12 + 18 * row.depth : 12 }}
          onClick={() => toggle(row.key)}
          data-testid="search-folder-row"
          data-drop-path={row.path}
          aria-expanded={!row.collapsed}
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
          className={`search-row search-row--line search-line${row.kind === "more" ? " search-line--more" : ""}`}
          style={{ ...style, paddingLeft: 30 + 18 * row.depth }}
          {...hitEvents(row.hit)}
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
    const isCursor = hitRows[cursorAt] === i;
    const firstLine = h.lines[0];
    return (
      <div
        key={h.reference}
        role="option"
        aria-selected={selected.has(h.reference)}
        aria-label={`${h.file.name}, ${shown(h.parent)}`}
        className={`search-row search-row--hit${selected.has(h.reference) ? " search-row--selected" : ""}${isCursor ? " search-row--cursor" : ""}`}
        style={{ ...style, paddingLeft: 12 + 18 * row.depth }}
        data-testid="search-hit"
        data-path={h.file.path}
        data-drop-path={h.file.is_dir ? h.file.path : undefined}
        {...hitEvents(h)}
      >
        {(row.key || (contents && h.lines.length > 0 && layout !== "flat")) && (
          <span
            className="search-row__twisty"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => toggle(collapseKey(row, s.target))}
          >
            {row.collapsed ? "▸" : "▾"}
          </span>
        )}
        <EntryIcon entry={h.file} size={layout === "tree" ? 18 : 20} />
        <span className="search-row__name truncate">
          <span className="search-row__title truncate">
            <Marked text={h.file.name} re={nameRe} />
          </span>
          {(layout === "flat" || (layout === "grouped" && contents)) && (
            <span className="search-row__second truncate">
              {firstLine ? (
                <>
                  {firstLine.line}: <Marked text={firstLine.text.trim()} re={lineRe} />
                  {h.more + h.lines.length > 1 ? ` +${h.more + h.lines.length - 1}` : ""}
                </>
              ) : (
                shown(h.parent)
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
        <span className="search-bar__scope truncate" title={shown(root)}>
          {s.collection ? (
            <>
              Saved collection <b>{s.query}</b>
            </>
          ) : (
            <>
              Search in <b>{shown(root)}</b>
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
          variant={chips.length > 0 ? "light" : "subtle"}
          onClick={() => setFilters(!filters)}
          aria-expanded={filters}
          data-testid="search-filters"
          rightSection={
            chips.length > 0 ? (
              <span className="search-bar__badge" data-testid="filters-count">
                {chips.length}
              </span>
            ) : undefined
          }
        >
          Filters
        </Button>
        <span className={`search-bar__status ${status.cls ?? ""}`} role="status" data-testid="search-status">
          {status.text}
          {status.skipped > 0 && (
            <span title={SKIPPED_TIP} data-testid="search-skipped">
              {` · ${status.skipped.toLocaleString()} not searched inside`}
            </span>
          )}
        </span>
        {facts.length > 0 && (
          <Tooltip label={facts.join("\n")} multiline maw={320} style={{ whiteSpace: "pre-line" }} withinPortal>
            <span
              className="search-bar__info"
              role="img"
              tabIndex={0}
              aria-label={facts.join(" ")}
              data-testid="search-info"
              data-facts={facts.join("\n")}
            >
              <IconInfoCircle size={16} aria-hidden />
            </span>
          </Tooltip>
        )}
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
        <SavedMenu loadLibrary={p.loadLibrary} runSaved={p.runSaved} saveSearch={p.saveSearch} manageSaved={p.manageSaved} />
      </div>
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
          <EmptyResults session={s} where={where} leftOut={leftOut} chips={chips} setOptions={p.setOptions} />
        ) : (
          <div style={{ position: "relative", height: offsets[rows.length] + 64 }}>
            {rows.slice(first, last).map((r, k) => renderRow(r, first + k))}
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
