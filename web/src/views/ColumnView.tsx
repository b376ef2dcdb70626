// The column view: the folders on the way to the current one as columns, the current folder's file
// view, and a next column that shows what the cursor is on.
import { IconChevronRight } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";

import { EntryIcon } from "../files/icons";
import { typeLabel } from "../files/kinds";
import { sortListing } from "../files/sort";
import { displayName, formatCount, formatFullDate, formatSize } from "../format/format";
import * as core from "../ipc/commands.gen";
import { onFsChanged } from "../ipc/commands.gen";
import { unlisten } from "../ipc/invoke";
import type { NavigationController } from "../navigation/controller";
import type { PaneSort, Prefs } from "../prefs/defaults";
import type { FileMeta, PaneId, TabState } from "../state/types";
import {
  chain,
  ListingCache,
  MILLER_DEFAULT,
  MILLER_MAX,
  MILLER_MIN,
  millerKey,
  millerWidth,
  samePath,
  SETTLE_MS,
  SIDE_MARGIN_ROWS,
  sidewaysScroll,
  type Listed,
} from "./columns";
import { itemSize } from "../prefs/defaults";

// One cache for the whole page.
const columnListings = new ListingCache((path) => core.listEntries({ path }));

interface ColumnViewProps {
  side: PaneId;
  tab: TabState;
  root: string | null;
  prefs: Prefs;
  sort: PaneSort;
  zoom: number;
  focused: FileMeta | null;
  selectedCount: number;
  nav: NavigationController;
  setWidth(width: number): void;
  children: ReactNode;
}

function Resizer(p: { width: number; tabbable: boolean; setWidth(w: number): void }) {
  const drag = useRef<{ x: number; w: number } | null>(null);
  return (
    <div
      className="miller__resize"
      role="separator"
      aria-orientation="vertical"
      aria-label="Column width"
      aria-valuemin={MILLER_MIN}
      aria-valuemax={MILLER_MAX}
      aria-valuenow={p.width}
      title="Drag to resize columns · Double-click to reset"
      tabIndex={p.tabbable ? 0 : -1}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, w: p.width };
      }}
      onPointerMove={(e) => drag.current && p.setWidth(millerWidth(drag.current.w + e.clientX - drag.current.x))}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDoubleClick={() => p.setWidth(MILLER_DEFAULT)}
      onKeyDown={(e) => {
        if (e.ctrlKey || e.metaKey || e.altKey) return;
        const next = millerKey(p.width, e.key, e.shiftKey);
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        p.setWidth(next);
      }}
    />
  );
}

interface SideProps {
  path: string;
  name: string;
  trail: string | null;
  listed: Listed | undefined;
  prefs: Prefs;
  sort: PaneSort;
  row: number;
  onFolder(entry: FileMeta, newTab: boolean): void;
  onFile(entry: FileMeta): void;
  testId: string;
}

function SideColumn(p: SideProps) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const rows = useMemo(() => {
    if (!Array.isArray(p.listed)) return [];
    const shown = p.listed.filter((e) => p.prefs.showHidden || !e.hidden || (p.trail !== null && e.path === p.trail));
    return sortListing(shown, p.sort);
  }, [p.listed, p.prefs.showHidden, p.trail, p.sort]);
  const trailIndex = p.trail === null ? -1 : rows.findIndex((e) => e.path === p.trail);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The trail row is put in sight, a third of the column's height from the top.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || trailIndex < 0) return;
    const top = 2 + trailIndex * p.row;
    if (top < el.scrollTop || top + p.row > el.scrollTop + el.clientHeight) {
      el.scrollTop = Math.max(0, top - el.clientHeight / 3);
    }
  }, [trailIndex, p.row]);

  const first = Math.max(0, Math.floor((view.top - 2) / p.row) - SIDE_MARGIN_ROWS);
  const last = Math.min(rows.length - 1, Math.floor((view.top + view.height - 2) / p.row) + SIDE_MARGIN_ROWS);
  const icon = Math.round(p.row * 0.72);

  return (
    <div
      ref={box}
      className="miller__column"
      role="group"
      aria-label={`Folder ${p.name}`}
      data-testid={p.testId}
      data-path={p.path}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
    >
      {p.listed === undefined ? (
        <div className="miller__note">Loading…</div>
      ) : !Array.isArray(p.listed) ? (
        <div className="miller__note">Could not list this folder</div>
      ) : (
        <div className="miller__rows" style={{ height: rows.length * p.row + 4 }}>
          {rows.slice(first, last + 1).map((e, k) => {
            const i = first + k;
            const trail = i === trailIndex;
            return (
              <button
                key={e.path}
                type="button"
                tabIndex={-1}
                className={`miller__row${trail ? " miller__row--trail" : ""}${e.hidden ? " miller__row--hidden" : ""}`}
                style={{ top: 2 + i * p.row, height: p.row }}
                aria-current={trail ? "location" : undefined}
                title={e.name}
                data-name={e.name}
                data-drop-path={e.is_dir ? e.path : undefined}
                onMouseDown={(ev) => ev.preventDefault()}
                onClick={() => (e.is_dir ? p.onFolder(e, false) : p.onFile(e))}
                onAuxClick={(ev) => ev.button === 1 && e.is_dir && p.onFolder(e, true)}
              >
                <EntryIcon entry={e} size={icon} />
                <span className="truncate">{displayName(e.name)}</span>
                {e.is_dir && <IconChevronRight size={14} className="miller__chevron" />}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

function Detail({ entry }: { entry: FileMeta }) {
  const facts: [string, string][] = [
    ["Kind", typeLabel(entry)],
    ["Size", formatSize(entry.size)],
    ["Modified", formatFullDate(entry.modified)],
  ];
  return (
    <aside className="miller__column miller__detail" aria-label={`Preview of ${entry.name}`} data-testid="miller-detail">
      <div className="miller__detail-icon">
        <EntryIcon entry={entry} size={96} />
      </div>
      <div className="miller__detail-title">{displayName(entry.name)}</div>
      <div className="miller__detail-sub">
        {typeLabel(entry)} · {formatSize(entry.size)}
      </div>
      <div className="section-label">Information</div>
      <dl className="miller__facts">
        {facts.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </aside>
  );
}

export function ColumnView(p: ColumnViewProps) {
  useSyncExternalStore(columnListings.subscribe, columnListings.getVersion);
  const width = millerWidth(p.prefs.millerWidth);
  const row = itemSize("columns", p.zoom);
  const sides = useMemo(() => chain(p.tab.crumbs, p.root), [p.tab.crumbs, p.root]);

  // The focused entry settles after 140 ms unchanged.
  const focusKey = p.focused ? p.focused.path : null;
  const [settled, setSettled] = useState<string | null>(null);
  useEffect(() => {
    if (focusKey === null) {
      setSettled(null);
      return;
    }
    const t = setTimeout(() => setSettled(focusKey), SETTLE_MS);
    return () => clearTimeout(t);
  }, [focusKey]);
  const isSettled = focusKey !== null && settled === focusKey;
  const focusedFolder = p.focused?.is_dir ? p.focused.path : null;

  // Side columns and the settled focused folder are listed when the chain or the folder changes; their
  // listings are kept while they are shown (the cache lets the others go).
  const sideKey = sides.map((s) => s.path).join("\n");
  useEffect(
    () => columnListings.hold([...sides.map((s) => s.path), ...(focusedFolder ? [focusedFolder] : [])]),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sideKey, focusedFolder],
  );
  useEffect(() => {
    for (const s of sides) void columnListings.load(s.path);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sideKey]);
  useEffect(() => {
    if (focusedFolder && isSettled) void columnListings.load(focusedFolder);
  }, [focusedFolder, isSettled]);

  // ... and again when a change event names them, and when the window gains focus.
  const watched = useRef<string[]>([]);
  watched.current = [...sides.map((s) => s.path), ...(focusedFolder ? [focusedFolder] : [])];
  useEffect(() => {
    const sub = onFsChanged((dirs) => {
      for (const w of watched.current) if (dirs.some((d) => samePath(d, w))) void columnListings.load(w);
    });
    const onFocus = () => watched.current.forEach((w) => void columnListings.load(w));
    window.addEventListener("focus", onFocus);
    return () => {
      void unlisten(sub);
      window.removeEventListener("focus", onFocus);
    };
  }, []);

  const navigate = (path: string, select?: string) => void p.nav.navigate(p.side, p.tab.id, path, select);
  const onFolder = (e: FileMeta, newTab: boolean) => (newTab ? void p.nav.openNewTab(p.side, e.path, false) : navigate(e.path));

  let next: ReactNode = null;
  if (p.selectedCount > 1) {
    next = (
      <div className="miller__column miller__note" data-testid="miller-note">
        {formatCount(p.selectedCount, "item")} selected
      </div>
    );
  } else if (p.focused?.is_dir && (isSettled || columnListings.has(p.focused.path))) {
    next = (
      <SideColumn
        path={p.focused.path}
        name={p.focused.name}
        trail={null}
        listed={columnListings.get(p.focused.path)}
        prefs={p.prefs}
        sort={p.sort}
        row={row}
        onFolder={onFolder}
        onFile={(e) => navigate(p.focused!.path, e.name)}
        testId="miller-next"
      />
    );
  } else if (p.focused && !p.focused.is_dir && isSettled) {
    next = <Detail entry={p.focused} />;
  }

  // The next column comes into view without pushing the current one out at the left.
  const strip = useRef<HTMLDivElement>(null);
  const nextKey = next === null ? "" : `${p.selectedCount}\u0000${focusKey}\u0000${isSettled}`;
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const current = el.querySelector(".miller__current");
    const columns = el.querySelectorAll(".miller__cell");
    const lastCol = columns[columns.length - 1];
    if (!current || !lastCol) return;
    const box = el.getBoundingClientRect();
    const by = sidewaysScroll(box, current.getBoundingClientRect(), lastCol.getBoundingClientRect());
    if (by > 0) el.scrollLeft += by;
  }, [sideKey, nextKey]);

  return (
    <div ref={strip} className="miller" style={{ ["--miller-width" as string]: `${width}px` }} data-testid="column-view">
      {sides.map((s) => (
        <div key={s.path} className="miller__cell">
          <SideColumn
            path={s.path}
            name={s.name}
            trail={s.trail}
            listed={columnListings.get(s.path)}
            prefs={p.prefs}
            sort={p.sort}
            row={row}
            onFolder={onFolder}
            onFile={(e) => navigate(s.path, e.name)}
            testId="miller-side"
          />
          <Resizer width={width} tabbable={false} setWidth={p.setWidth} />
        </div>
      ))}
      <div className="miller__cell miller__current">
        <div className="miller__column miller__column--current">{p.children}</div>
        <Resizer width={width} tabbable setWidth={p.setWidth} />
      </div>
      {next && <div className="miller__cell">{next}</div>}
    </div>
  );
}
