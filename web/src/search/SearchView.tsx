// The search view of a tab: the search field, the bar (target, scope, filters, status, stop or search
// again, saved searches), and the results list with its three layouts and empty states. The session
// itself lives in SearchSessions (sessions.ts); this draws it and turns the user's changes into starts.
import { ActionIcon, Button, FocusTrap, Loader, Progress, Switch, TagsInput, TextInput, Tooltip } from "@mantine/core";
import { IconFolder, IconInfoCircle, IconSearch, IconX } from "@tabler/icons-react";
import { memo, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

import { ViewMenusContext } from "../contextmenu/window";
import { formatSize } from "../format/format";
import { EntryIcon } from "../files/icons";
import { displayPath } from "../ipc/paths";
import { usePrefs } from "../prefs";
import { longLocationLabel, readServersPreference, targetOf } from "../servers/targets";
import type { FileMeta, TabState } from "../state/types";
import { EntryDragContext } from "../transfers/dragEvents";
import * as sel from "../state/selection";
import {
  clearChips,
  DATE_CLASSES,
  dateClassStart,
  dayEnd,
  dayOf,
  dayStart,
  endNotice,
  filterChips,
  hiddenLeftOut,
  nextBaseline,
  parseExtensions,
  parseNames,
  showHiddenFooter,
  SIZE_CLASSES,
  sizeClassOf,
  statusFacts,
  timeLeft,
  treeMove,
  type Baseline,
  type Chip,
  type ChosenDate,
  type Estimate,
  type Query,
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
import { localLocation } from "../ipc/location";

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

function statusLine(
  s: Session,
  local: boolean,
  shown: number,
  estimate: Estimate | null,
  onServer: boolean,
): { text: string; cls?: string; skipped: number } {
  if (local) return { text: `${shown.toLocaleString()} ${shown === 1 ? "match" : "matches"}`, skipped: 0 };
  const st = s.status;
  let text = "";
  let cls: string | undefined;
  if (s.busy) {
    if (st && st.to_search > 0)
      text = st.walk_done
        ? `Searching inside ${st.searched.toLocaleString()} of ${st.to_search.toLocaleString()} files` +
          (estimate ? ` · ${estimate.text}` : "")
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
  return { text, cls, skipped: st?.content_skipped ?? 0 };
}

const SKIPPED_TIP =
  "Text files are searched inside. PDFs, images, Office documents and other binary files are skipped, as are " +
  "unreadable files and files over 256 MB (16 MB on a remote host, where one search downloads at most 256 MB).";

function Marked({ text, re }: { text: string; re: RegExp | null }) {
  return (
    <>{splitMatches(text, re).map((seg, i) => (seg.match ? <mark key={i}>{seg.text}</mark> : <span key={i}>{seg.text}</span>))}</>
  );
}

function SavedMenu(p: Pick<SearchViewProps, "loadLibrary" | "runSaved" | "saveSearch" | "manageSaved">) {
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
          <hr />
          <button role="menuitem" data-testid="manage-saved" onClick={() => (setOpen(false), p.manageSaved())}>
            Manage Saved Searches…
          </button>
        </div>
      )}
    </div>
  );
}

// The tag fields of the filters: values are committed as typed pieces are split off.
function TagField(p: {
  label: string;
  placeholder?: string;
  value: readonly string[];
  split: string[];
  parse(values: readonly string[]): string[];
  onChange(values: string[]): void;
  testid: string;
}) {
  return (
    <TagsInput
      size="xs"
      label={p.label}
      placeholder={p.value.length === 0 ? p.placeholder : undefined}
      value={[...p.value]}
      splitChars={p.split}
      acceptValueOnBlur
      onChange={(values) => p.onChange(p.parse(values))}
      data-testid={p.testid}
    />
  );
}

const KINDS: [string, string][] = [
  ["all", "Anything"],
  ["files", "Files"],
  ["folders", "Folders"],
];
const MODES: [string, string][] = [
  ["contains", "Contains"],
  ["glob", "Wildcards"],
  ["regex", "Regex"],
];

// One choice of the filters, as a labelled list of values and their labels.
function Choice(p: {
  label: string;
  value: string;
  choices: readonly [string, string][];
  onChange(value: string): void;
  testid: string;
}) {
  return (
    <label>
      {p.label}{" "}
      <select value={p.value} onChange={(e) => p.onChange(e.currentTarget.value)} data-testid={p.testid}>
        {p.choices.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

// Where a typed "Start from" folder points: a path of this computer, or a location as it is.
function rootOf(typed: string): string | null {
  const t = typed.trim();
  if (t === "") return null;
  return t.startsWith("/") ? localLocation(t) : t;
}

function FiltersPanel(p: {
  q: Query;
  contents: boolean;
  local: boolean;
  chips: readonly Chip[];
  chosen: ChosenDate | null;
  setChosen(c: ChosenDate | null): void;
  setOptions(change: Partial<Query>): void;
  buildIndex(): void;
  onClose(): void;
}) {
  const { q } = p;
  const size = sizeClassOf(q);
  const dateValue =
    p.chosen && q.before === null && q.after === p.chosen.after
      ? p.chosen.value
      : q.after !== null || q.before !== null
        ? "custom"
        : "any";
  const [custom, setCustom] = useState(dateValue === "custom");
  // A local folder is typed and shown as its path; the location is made from it again.
  const [root, setRoot] = useState(displayPath(q.root ?? ""));
  useEffect(() => setRoot(displayPath(q.root ?? "")), [q.root]);
  const commitRoot = () => {
    const next = rootOf(root);
    if (next !== q.root) p.setOptions({ root: next });
  };
  // A custom range; "from" cannot be after "until".
  const setRange = (after: number | null, before: number | null) => {
    if (after !== null && before !== null && after > before) return;
    p.setChosen(null);
    p.setOptions({ after, before });
  };
  const chooseDate = (value: string) => {
    if (value === "custom") return setCustom(true);
    setCustom(false);
    if (value === "any") {
      p.setChosen(null);
      return p.setOptions({ after: null, before: null });
    }
    const after = dateClassStart(value, new Date());
    p.setChosen({ value, after });
    p.setOptions({ after, before: null });
  };
  return (
    <FocusTrap active>
      <div
        className="search-filters"
        role="dialog"
        aria-label="Filters"
        style={{ width: 340 }}
        data-testid="search-filters-panel"
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.stopPropagation();
          p.onClose();
        }}
      >
        {p.contents && (
          <TextInput
            size="xs"
            label="File name"
            placeholder="Any file — e.g. *.md with Wildcards"
            value={q.text}
            onChange={(e) => p.setOptions({ text: e.currentTarget.value })}
            data-testid="filter-name"
          />
        )}
        <Choice label="Kind" value={q.kind} choices={KINDS} onChange={(kind) => p.setOptions({ kind })} testid="filter-kind" />
        <TagField
          label="Extensions"
          placeholder="pdf, jpg, md…"
          value={q.extensions}
          split={[",", " "]}
          parse={parseExtensions}
          onChange={(extensions) => p.setOptions({ extensions })}
          testid="filter-extensions"
        />
        <div className="search-filters__pair">
          <label>
            Size{" "}
            <select
              value={size}
              onChange={(e) => {
                const c = SIZE_CLASSES.find((k) => k.value === e.currentTarget.value);
                if (c) p.setOptions({ min_size: c.min, max_size: c.max });
              }}
              data-testid="filter-size"
            >
              {SIZE_CLASSES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
              {size === "custom" && <option value="custom">Custom</option>}
            </select>
          </label>
          <label>
            Modified{" "}
            <select
              value={custom ? "custom" : dateValue}
              onChange={(e) => chooseDate(e.currentTarget.value)}
              data-testid="filter-modified"
            >
              <option value="any">Any time</option>
              {DATE_CLASSES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
              <option value="custom">Custom range…</option>
            </select>
          </label>
        </div>
        {(custom || dateValue === "custom") && (
          <div className="search-filters__pair">
            <label>
              Modified from{" "}
              <input
                type="date"
                value={dayOf(q.after)}
                max={q.before !== null ? dayOf(q.before) : undefined}
                onChange={(e) => setRange(dayStart(e.currentTarget.value), q.before)}
                data-testid="filter-from"
              />
            </label>
            <label>
              Modified until{" "}
              <input
                type="date"
                value={dayOf(q.before)}
                min={q.after !== null ? dayOf(q.after) : undefined}
                onChange={(e) => setRange(q.after, dayEnd(e.currentTarget.value))}
                data-testid="filter-until"
              />
            </label>
          </div>
        )}
        <Choice
          label="Name matching"
          value={q.mode}
          choices={MODES}
          onChange={(mode) => p.setOptions({ mode })}
          testid="filter-mode"
        />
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
          data-testid="filter-hidden"
        />
        {!p.local && (
          <details className="search-filters__advanced">
            <summary>Advanced</summary>
            <TagField
              label="Skip folders named"
              value={q.ignore}
              split={[","]}
              parse={parseNames}
              onChange={(ignore) => p.setOptions({ ignore })}
              testid="filter-ignore"
            />
            <TextInput
              size="xs"
              label="Start from"
              placeholder="This folder"
              value={root}
              onChange={(e) => setRoot(e.currentTarget.value)}
              onBlur={commitRoot}
              onKeyDown={(e) => e.key === "Enter" && commitRoot()}
              data-testid="filter-root"
            />
            <label>
              Engine{" "}
              <select
                value={q.engine}
                onChange={(e) => p.setOptions({ engine: e.currentTarget.value })}
                data-testid="filter-engine"
              >
                <option value="scan">Live scan</option>
                <option value="index">Snapshot index</option>
              </select>{" "}
              <Button size="xs" variant="subtle" onClick={p.buildIndex} data-testid="build-index">
                Build index
              </Button>
            </label>
          </details>
        )}
        <div className="search-filters__buttons">
          <Button
            size="xs"
            variant="subtle"
            disabled={p.chips.length === 0}
            onClick={() => (p.setChosen(null), p.setOptions(clearChips(p.chips)))}
            data-testid="filter-reset"
          >
            Reset
          </Button>
          <Button size="xs" onClick={p.onClose} data-testid="filter-done">
            Done
          </Button>
        </div>
      </div>
    </FocusTrap>
  );
}

function Chips(p: { chips: readonly Chip[]; remove(change: Partial<Query>): void }) {
  if (p.chips.length === 0) return null;
  return (
    <div className="search-chips" role="group" aria-label="Active filters" data-testid="search-chips">
      {p.chips.map((c) => (
        <span key={c.label} className="search-chip" data-testid="search-chip">
          {c.label}
          <button aria-label={`Remove filter ${c.label}`} onClick={() => p.remove(c.change)}>
            <IconX size={12} aria-hidden />
          </button>
        </span>
      ))}
      {p.chips.length > 1 && (
        <Button size="compact-xs" variant="subtle" onClick={() => p.remove(clearChips(p.chips))} data-testid="chips-clear">
          Clear all
        </Button>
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
                {leftOut && (
                  <Button size="xs" variant="light" onClick={() => p.setOptions({ hidden: true })}>
                    Also search hidden files and folders
                  </Button>
                )}
                <Button size="xs" variant="light" onClick={() => p.setOptions({}, contents ? "names" : "contents")}>
                  {contents ? "Search names instead" : "Search inside files"}
                </Button>
                {chips.length > 0 && (
                  <Button
                    size="xs"
                    variant="light"
                    onClick={() => p.setOptions(clearChips(chips))}
                    data-testid="empty-clear-filters"
                  >
                    Clear filters
                  </Button>
                )}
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
