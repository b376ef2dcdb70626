// The file view of a tab: the visible entries in one of four modes, drawn only where in sight, with
// selection by mouse and keyboard, opening, the list header and the type-to-filter box.
import {
  memo,
  useCallback,
  useContext,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  forwardRef,
} from "react";
import type { CSSProperties, KeyboardEvent as ReactKeyboardEvent, MouseEvent as ReactMouseEvent } from "react";
import { flushSync } from "react-dom";
import { IconChevronRight, IconFilter, IconX } from "@tabler/icons-react";

import { EntryIcon } from "../files/icons";
import { hasThumbnail, iconLayout, typeLabel } from "../files/kinds";
import { fileUrl } from "../ipc/paths";
import { holdThumbnails, requestThumbnail } from "../listing/thumbnails";
import type { ShownEntry } from "../files/visible";
import { displayName, formatCount, formatModified, formatSize, permissionText } from "../format/format";
import type { DetailColumn, PaneSort, ViewMode } from "../prefs/defaults";
import { columnLayout, geometry, isMovement, moveTarget, reveal, rowIcon, span, type ColumnId } from "./geometry";
import { editFilter, filterPick, typedCharacter } from "./filter";
import { Slots } from "./slots";
import { highlighter, markParts } from "../files/match";
import { ListHeader } from "./ListHeader";
import { RenameEditor, useRenamingKey } from "../rename/RenameEditor";
import { keyboardMenuPoint } from "../contextmenu/entries";
import { ViewMenusContext } from "../contextmenu/window";
import { EntryDragContext } from "../transfers/dragEvents";
import * as sel from "../state/selection";

const EMPTY_KEYS: readonly string[] = [];
const NO_COLUMNS: ColumnId[] = [];
const ORIGIN = { x: 0, y: 0 };

export type OpenHow = "default" | "tab";

export interface FileViewHandle {
  focus(): void;
}

export interface FileViewProps {
  id: string;
  // Changes of this (the tab and its location) reset the anchor and scroll to the top.
  locationKey: string;
  entries: readonly ShownEntry[];
  mode: ViewMode;
  zoom: number;
  selected: readonly string[];
  cursor: string | null;
  singleClick: boolean;
  columns: readonly DetailColumn[];
  columnWidths: Record<string, number> | undefined;
  sort: PaneSort;
  clipboard: { operation: "copy" | "cut"; paths: readonly string[] } | null;
  label: string;
  // Resolves a key press to an action name (the keymaps in force).
  actionOf(e: KeyboardEvent | ReactKeyboardEvent): string | null;
  onSelect(selection: sel.Selection): void;
  onOpen(entry: ShownEntry, how: OpenHow): void;
  onOpenSelection(how: OpenHow): void;
  onParent?(): void;
  onSort(key: PaneSort["sortKey"]): void;
  onColumns(order: ColumnId[]): void;
  onColumnWidth(column: ColumnId, width: number | null): void;
  onFocus?(): void;
  empty?: React.ReactNode;
  // The typed filter, the key mode it types in, and its change.
  filter: string;
  // The number of entries before the typed filter.
  unfiltered?: number;
  keyMode: string;
  onFilter(text: string): void;
  // Pictures, PDF files, books and videos show their thumbnails in grid view.
  thumbnails?: boolean;
}

export const keyOf = (e: ShownEntry): string => e.reference ?? e.name;

function itemId(listId: string, key: string, dup: number | null): string {
  return `${listId}-item-${encodeURIComponent(key)}${dup !== null ? `:${dup}` : ""}`;
}

function description(e: ShownEntry): string {
  const parts = [typeLabel(e)];
  if (e.is_dir) {
    if (e.child_count !== null && e.child_count !== undefined) parts.push(formatCount(e.child_count, "item"));
  } else {
    parts.push(formatSize(e.size));
  }
  if (e.hidden) parts.push("Hidden");
  if (e.tags && e.tags.length > 0) parts.push(`Tags: ${e.tags.join(", ")}`);
  return parts.join(". ");
}

interface ItemProps {
  entry: ShownEntry;
  index: number;
  setSize: number;
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  mode: ViewMode;
  unit: number;
  selected: boolean;
  isCursor: boolean;
  mark: "cut" | "copy" | null;
  template: string | null;
  columns: readonly ColumnId[];
  // The entry shows the name editor instead of its name.
  renaming: boolean;
  // Marks the parts of the name that match the typed filter.
  highlight: RegExp | null;
  thumbnails: boolean;
}

// The entry's thumbnail, asked for while the item is in sight (the view draws only those); its kind icon
// until the picture is there or when it cannot be made.
function GridThumbnail({ entry, size }: { entry: ShownEntry; size: number }) {
  const [src, setSrc] = useState<string | null>(null);
  const version = `${entry.path}\u0000${entry.modified ?? 0}\u0000${entry.size}`;
  useEffect(() => {
    const controller = new AbortController();
    setSrc(null);
    requestThumbnail(entry.path, controller.signal).then(
      (path) => setSrc(fileUrl(path)),
      () => undefined,
    );
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [version]);
  if (!src) return <EntryIcon entry={entry} size={size} />;
  return (
    <img className="item__thumbnail" src={src} alt="" data-testid="entry-thumbnail" style={{ maxWidth: size, maxHeight: size }} />
  );
}

// An entry's icon is drawn from its icon layout alone (kind, size, link emblem), so an element handed
// to another entry with the same layout keeps its icon without drawing it again.
const ItemIcon = memo(
  function ItemIcon(p: { entry: ShownEntry; size: number; look: string }) {
    return <EntryIcon entry={p.entry} size={p.size} />;
  },
  (a, b) => a.look === b.look,
);

function iconLook(e: ShownEntry, size: number): string {
  return JSON.stringify(iconLayout(e, size));
}

const Item = memo(function Item(p: ItemProps) {
  const e = p.entry;
  const cls = [
    "item",
    `item--${p.mode}`,
    p.selected && "item--selected",
    p.isCursor && "item--cursor",
    p.mark && `item--${p.mark}`,
    e.hidden && "item--hidden",
    p.renaming && "item--renaming",
  ]
    .filter(Boolean)
    .join(" ");
  const style: CSSProperties = { left: p.x, top: p.y, width: p.w, height: p.h };
  const icon = rowIcon(p.mode, p.unit);
  const look = iconLook(e, icon);
  const name = p.renaming ? (
    <RenameEditor name={e.name} isDir={e.is_dir} grow={p.mode !== "grid"} />
  ) : (
    <span className="item__name truncate" data-testid="entry-name">
      {p.highlight === null
        ? displayName(e.name)
        : markParts(displayName(e.name), p.highlight).map((part, i) =>
            part.marked ? (
              <mark key={i} className="search-mark">
                {part.text}
              </mark>
            ) : (
              part.text
            ),
          )}
      {e.tags && e.tags.length > 0 && <span className="item__tags"> {e.tags.join(" · ")}</span>}
    </span>
  );
  let body: React.ReactNode;
  if (p.mode === "list" && p.template) {
    body = (
      <div className="item__cells" style={{ gridTemplateColumns: p.template }}>
        <div className="item__cell item__cell--name">
          <ItemIcon entry={e} size={icon} look={look} />
          {name}
        </div>
        {p.columns.map((c) => (
          <div key={c} className={`item__cell item__cell--${c} truncate`}>
            {c === "size"
              ? e.is_dir
                ? e.child_count !== null && e.child_count !== undefined
                  ? formatCount(e.child_count, "item")
                  : "—"
                : formatSize(e.size)
              : c === "type"
                ? typeLabel(e)
                : c === "modified"
                  ? formatModified(e.modified)
                  : permissionText(e.mode, e.is_dir)}
          </div>
        ))}
      </div>
    );
  } else if (p.mode === "grid") {
    body = (
      <>
        <div className="item__icon" style={{ height: p.unit }}>
          {p.thumbnails && !e.is_dir && hasThumbnail(e.name) ? (
            <GridThumbnail key={e.path} entry={e} size={icon} />
          ) : (
            <ItemIcon entry={e} size={icon} look={look} />
          )}
        </div>
        {name}
      </>
    );
  } else {
    body = (
      <>
        <ItemIcon entry={e} size={icon} look={look} />
        {name}
        {p.mode === "columns" && e.is_dir && <IconChevronRight size={14} className="item__chevron" />}
      </>
    );
  }
  return (
    <div
      role="option"
      id={p.id}
      className={cls}
      style={style}
      aria-selected={p.selected}
      aria-posinset={p.index + 1}
      aria-setsize={p.setSize}
      aria-label={e.name}
      aria-description={description(e)}
      title={e.name}
      data-index={p.index}
      data-name={e.name}
      data-testid="entry"
      data-drop-path={e.is_dir ? e.path : undefined}
      draggable={!p.renaming}
    >
      {body}
    </div>
  );
});

const FileViewImpl = forwardRef<FileViewHandle, FileViewProps>(function FileView(props, ref) {
  const scroller = useRef<HTMLDivElement>(null);
  const slots = useRef(new Slots());
  const [size, setSize] = useState({ width: 800, height: 600 });
  const [scroll, setScroll] = useState({ left: 0, top: 0 });
  const anchor = useRef<string | null>(null);
  const narrow = useRef<string | null>(null);
  const [band, setBand] = useState<sel.Band | null>(null);

  useImperativeHandle(ref, () => ({ focus: () => scroller.current?.focus({ preventScroll: true }) }), []);

  const { entries, mode, zoom } = props;
  const renamingKey = useRenamingKey();
  const menus = useContext(ViewMenusContext);
  const drags = useContext(EntryDragContext);
  // The keys of all entries are made only when something needs them all (a selection by keyboard or
  // mouse), not for every new listing or frame; drawing takes the keys of the drawn entries alone.
  const allKeys = useMemo(() => {
    let made: string[] | null = null;
    return () => (made ??= entries.map(keyOf));
  }, [entries]);

  const layout = useMemo(
    () => (mode === "list" ? columnLayout(props.columns as ColumnId[], props.columnWidths, size.width) : null),
    [mode, props.columns, props.columnWidths, size.width],
  );
  const g = useMemo(
    () => geometry({ mode, zoom, width: size.width, height: size.height, count: entries.length, layoutWidth: layout?.width }),
    [mode, zoom, size.width, size.height, entries.length, layout?.width],
  );

  // Measured in a layout callback, so a resize is drawn once.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setSize((s) =>
        s.width === el.clientWidth && s.height === el.clientHeight ? s : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // A new location starts at the top left with a fresh anchor.
  useLayoutEffect(() => {
    anchor.current = null;
    narrow.current = null;
    setBand(null);
    const el = scroller.current;
    if (el) {
      el.scrollTop = 0;
      el.scrollLeft = 0;
    }
    // Already at the top left (a view drawn for the first time): no second drawing.
    setScroll((s) => (s.left === 0 && s.top === 0 ? s : { left: 0, top: 0 }));
  }, [props.locationKey]);

  // The cursor is kept in sight, also where a cleared filter puts it back among all the entries.
  const cursorIndex = useMemo(() => {
    const cursor = props.cursor;
    return cursor === null ? -1 : entries.findIndex((e) => keyOf(e) === cursor);
  }, [entries, props.cursor]);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || cursorIndex < 0) return;
    const next = reveal(
      g.rect(cursorIndex),
      { scrollLeft: el.scrollLeft, scrollTop: el.scrollTop, width: el.clientWidth, height: el.clientHeight },
      mode === "compact",
      mode === "list" ? 31 : 0,
    );
    if (next.scrollTop !== el.scrollTop) el.scrollTop = next.scrollTop;
    if (next.scrollLeft !== el.scrollLeft) el.scrollLeft = next.scrollLeft;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.cursor, props.locationKey, mode, props.filter]);

  // A changed filter, or entries that lost the cursor, select the first entry beginning with it.
  const pickedFor = useRef("");
  useLayoutEffect(() => {
    if (!props.filter) {
      pickedFor.current = "";
      return;
    }
    if (pickedFor.current === props.filter && cursorIndex >= 0) return;
    pickedFor.current = props.filter;
    const at = filterPick(
      entries.map((e) => e.name),
      props.filter,
    );
    const key = at === null ? null : keyOf(entries[at]);
    const next = key === null ? { selected: [], cursor: null } : { selected: [key], cursor: key };
    if (next.cursor !== props.cursor || props.selected.length !== next.selected.length) {
      anchor.current = next.cursor;
      props.onSelect(next);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.filter, entries]);

  // Drawn within the scroll event, so the frame that shows the new position also shows its rows.
  const onScroll = useCallback(() => {
    const el = scroller.current;
    holdThumbnails();
    if (el) flushSync(() => setScroll({ left: el.scrollLeft, top: el.scrollTop }));
  }, []);

  // ---- selection -------------------------------------------------------------------------------
  const current = (): sel.Model => ({
    selected: props.selected,
    cursor: props.cursor,
    anchor: anchor.current,
    narrow: narrow.current,
  });
  const commit = (m: sel.Model) => {
    anchor.current = m.anchor;
    narrow.current = m.narrow;
    props.onSelect({ selected: m.selected, cursor: m.cursor });
  };
  const mods = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => ({
    shift: e.shiftKey,
    ctrl: e.ctrlKey || e.metaKey,
  });

  const entryAt = (target: EventTarget | null): number | null => {
    const el = (target as HTMLElement | null)?.closest?.("[data-index]") as HTMLElement | null;
    if (!el || !scroller.current?.contains(el)) return null;
    return Number(el.dataset.index);
  };

  const openedByClick = useRef<string | null>(null);
  // Ends the rubber band being drawn.
  const bandEnd = useRef<(() => void) | null>(null);
  useEffect(() => () => bandEnd.current?.(), []);

  const onMouseDown = (e: ReactMouseEvent) => {
    const el = scroller.current;
    if (!el) return;
    const i = entryAt(e.target);
    if (e.button === 1 && i !== null) {
      e.preventDefault();
      if (entries[i].is_dir) props.onOpen(entries[i], "tab");
      return;
    }
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest(".list-header")) return;
    if (i !== null && keyOf(entries[i]) === renamingKey) {
      // The name editor keeps the focus.
      e.preventDefault();
      return;
    }
    el.focus({ preventScroll: true });
    if (i !== null) {
      commit(sel.press(current(), allKeys(), keyOf(entries[i]), mods(e)));
      return;
    }
    // Not on the scroll bars.
    const box = el.getBoundingClientRect();
    if (e.clientX - box.left >= el.clientWidth || e.clientY - box.top >= el.clientHeight) return;
    e.preventDefault();
    const x = e.clientX - box.left + el.scrollLeft;
    const y = e.clientY - box.top + el.scrollTop;
    const additive = e.shiftKey || e.ctrlKey || e.metaKey;
    // Without a modifier the press on empty space clears the selection at once (the cursor stays).
    const start = { selected: additive ? props.selected : EMPTY_KEYS, cursor: props.cursor };
    if (!additive && props.selected.length > 0) props.onSelect(start);
    let b: sel.Band = { x0: x, y0: y, x1: x, y1: y };
    let lastX = e.clientX;
    let lastY = e.clientY;
    let frame = 0;
    const apply = () => {
      const r = sel.bandRect(b);
      const s = span(g, r);
      const candidates = s ? Array.from({ length: s[1] - s[0] + 1 }, (_, k) => s[0] + k) : [];
      const next = sel.bandSelect(start, additive, b, allKeys(), g.rect, candidates);
      if (next !== start) props.onSelect(next);
      setBand(sel.bandActive(b) ? b : null);
    };
    const follow = () => {
      const box2 = el.getBoundingClientRect();
      b = { ...b, x1: lastX - box2.left + el.scrollLeft, y1: lastY - box2.top + el.scrollTop };
      apply();
    };
    const edgeScroll = () => {
      const box2 = el.getBoundingClientRect();
      let dy = 0;
      let dx = 0;
      if (lastY < box2.top + 24) dy = -18;
      else if (lastY > box2.bottom - 24) dy = 18;
      if (lastX < box2.left + 24) dx = -18;
      else if (lastX > box2.right - 24) dx = 18;
      if (dx || dy) {
        el.scrollTop += dy;
        el.scrollLeft += dx;
        follow();
      }
      frame = requestAnimationFrame(edgeScroll);
    };
    // A move without the left button ends a band whose release never arrived, before it selects
    // anything: left running, the band would put its selection back at every move.
    const move = (ev: MouseEvent) => {
      if ((ev.buttons & 1) === 0) return end();
      lastX = ev.clientX;
      lastY = ev.clientY;
      follow();
    };
    const end = () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("mousemove", move, true);
      window.removeEventListener("mouseup", end, true);
      window.removeEventListener("blur", end);
      if (bandEnd.current === end) bandEnd.current = null;
      setBand(null);
    };
    // Heard before any element can stop them; a view that goes away ends its band.
    bandEnd.current?.();
    bandEnd.current = end;
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", end, true);
    window.addEventListener("blur", end);
    frame = requestAnimationFrame(edgeScroll);
  };

  const onMouseUp = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    const i = entryAt(e.target);
    if (i === null || keyOf(entries[i]) === renamingKey) return;
    const key = keyOf(entries[i]);
    const m = current();
    const clicked = !(e.shiftKey || e.ctrlKey || e.metaKey);
    if (m.narrow !== null || !clicked) commit(sel.release(m, key, mods(e)));
    openedByClick.current = null;
    if (!clicked) return;
    if (mode === "columns" && entries[i].is_dir) {
      openedByClick.current = key;
      props.onOpen(entries[i], "default");
    } else if (props.singleClick) {
      props.onOpen(entries[i], "default");
    }
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    const i = entryAt(e.target);
    if (i === null || props.singleClick || keyOf(entries[i]) === renamingKey) return;
    if (openedByClick.current === keyOf(entries[i])) return;
    props.onOpen(entries[i], e.ctrlKey || e.metaKey || e.shiftKey ? "tab" : "default");
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    const i = entryAt(e.target);
    commit(sel.contextMenu(current(), i === null ? null : keyOf(entries[i])));
    if (!menus || (e.target as HTMLElement).closest(".list-header")) return;
    e.preventDefault();
    menus.open(i === null ? null : keyOf(entries[i]), e.clientX, e.clientY);
  };

  // Dragging entries: the selection, or the entry alone when it is not selected.
  const onDragStart = (e: React.DragEvent) => {
    const i = entryAt(e.target);
    if (i === null || !drags || keyOf(entries[i]) === renamingKey) {
      e.preventDefault();
      return;
    }
    const m = sel.dragStart(current(), keyOf(entries[i]));
    commit(m);
    if (!drags.start(m.selected, e.nativeEvent)) e.preventDefault();
  };

  // The context menu key or Shift+F10: the menu of the cursor entry (or of the view when there is
  // none), as if right-clicked a little inside it.
  const openMenuFromKeyboard = () => {
    const el = scroller.current;
    if (!el || !menus) return;
    const row = cursorIndex >= 0 ? (el.querySelector(`[data-index="${cursorIndex}"]`) as HTMLElement | null) : null;
    const key = row ? keyOf(entries[cursorIndex]) : null;
    commit(sel.contextMenu(current(), key));
    const at = keyboardMenuPoint((row ?? el).getBoundingClientRect());
    menus.open(key, at.x, at.y);
  };

  // ---- keys --------------------------------------------------------------------------------------
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.target !== scroller.current) return;
    if (menus && (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey))) {
      e.preventDefault();
      e.stopPropagation();
      openMenuFromKeyboard();
      return;
    }
    const edited = editFilter(props.filter, e);
    if (edited !== null) {
      props.onFilter(edited);
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    const action = props.actionOf(e);
    if (action === "dismiss" && props.filter) {
      props.onFilter("");
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (!action) {
      const typed = typedCharacter({ ...e, altGraph: e.getModifierState("AltGraph") }, false, props.keyMode);
      if (typed !== null) {
        props.onFilter(props.filter + typed);
        e.preventDefault();
        e.stopPropagation();
      }
      return;
    }
    let handled = true;
    const cur = current();
    if (mode === "columns" && action === "moveLeft" && !e.shiftKey && props.onParent) {
      props.onParent();
    } else if (mode === "columns" && action === "moveRight" && !e.shiftKey) {
      const i = cursorIndex;
      if (i >= 0 && entries[i].is_dir) props.onOpen(entries[i], "default");
    } else if (action === "open" || action === "openInTab") {
      const how: OpenHow = action === "open" ? "default" : "tab";
      if (props.selected.length > 0) props.onOpenSelection(how);
      else if (cursorIndex >= 0) props.onOpen(entries[cursorIndex], how);
    } else if (isMovement(action)) {
      const target = moveTarget(g, cursorIndex >= 0 ? cursorIndex : null, action);
      if (target !== null) commit(sel.moveTo(cur, allKeys(), keyOf(entries[target]), mods(e)));
    } else if (action === "toggleItem") {
      commit(sel.toggleCursor(cur));
    } else if (action === "selectAll") {
      commit(sel.selectAll(cur, allKeys()));
    } else if (action === "invertSelection") {
      const chosen = new Set(props.selected);
      commit({ ...cur, selected: allKeys().filter((k) => !chosen.has(k)) });
    } else {
      handled = false;
    }
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  // ---- drawing -----------------------------------------------------------------------------------
  const chosen = useMemo(() => new Set(props.selected), [props.selected]);
  const marks = useMemo(() => {
    const m = new Map<string, "cut" | "copy">();
    if (props.clipboard) for (const p of props.clipboard.paths) m.set(p, props.clipboard.operation);
    return m;
  }, [props.clipboard]);
  const r = g.range(scroll.left, scroll.top);
  const drawn: number[] = [];
  if (r) for (let i = r[0]; i <= r[1]; i++) drawn.push(i);
  if (cursorIndex >= 0 && (!r || cursorIndex < r[0] || cursorIndex > r[1])) drawn.push(cursorIndex);
  // Element ids: an entry whose key was drawn already (a second hit of the same name) adds its index.
  const ids = new Map<number, string>();
  const seen = new Set<string>();
  for (const i of drawn) {
    const k = keyOf(entries[i]);
    ids.set(i, itemId(props.id, k, seen.has(k) ? i : null));
    seen.add(k);
  }
  // Grid rows and compact columns are drawn as lines: each line is one element holding its entries, so
  // that a scrolled frame moves a few line layers rather than every entry's own. Elsewhere every entry
  // stands alone. The entry being renamed always stands alone, so that it keeps its element (and its
  // editor) wherever it moves, and its editor lies above every line.
  const grouped = mode === "grid" || mode === "compact";
  const lines = new Map<number, number[]>();
  const loose: number[] = [];
  for (const i of drawn) {
    if (!grouped || keyOf(entries[i]) === renamingKey) {
      loose.push(i);
      continue;
    }
    const line = Math.floor(i / g.perLine);
    const members = lines.get(line);
    if (members) members.push(i);
    else lines.set(line, [i]);
  }
  // The slots hold lines when there are lines, else the entries. Drawn in the order of their slots, so
  // that no element moves among its siblings (a moved element is laid out and styled again as if new);
  // the page's order of entries is their aria-posinset. Within a line an entry keeps its place there.
  const slotOf = slots.current.next(grouped ? [...lines.keys()] : loose);
  const drawnLines = [...lines].sort((a, b) => slotOf(a[0]) - slotOf(b[0]));
  if (!grouped) loose.sort((a, b) => slotOf(a) - slotOf(b));
  // Kept while the layout stays, so that scrolling redraws only the entries coming into sight.
  const optional = useMemo(() => (layout ? (layout.columns.slice(1).map((c) => c.id) as ColumnId[]) : NO_COLUMNS), [layout]);

  const cursorId = cursorIndex >= 0 ? itemId(props.id, keyOf(entries[cursorIndex]), null) : undefined;
  const bandBox = band ? sel.bandRect(band) : null;

  const highlight = useMemo(() => highlighter(props.filter), [props.filter]);
  const filterBox = props.filter !== "" && (
    <div className="filter-box" role="search" aria-label="Filter" data-testid="filter-box">
      <IconFilter size={14} />
      <input
        className="filter-box__input"
        aria-label="Filter filenames"
        size={Math.min(24, Math.max(4, [...props.filter].length))}
        value={props.filter}
        data-testid="filter-input"
        onChange={(e) => {
          props.onFilter(e.target.value);
          if (e.target.value === "") scroller.current?.focus({ preventScroll: true });
        }}
        onKeyDown={(e) => {
          const plain = !(e.ctrlKey || e.metaKey || e.altKey || e.shiftKey);
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.onFilter("");
            scroller.current?.focus({ preventScroll: true });
          } else if (e.key === "Enter" || (plain && ["ArrowDown", "ArrowUp", "PageDown", "PageUp"].includes(e.key))) {
            e.preventDefault();
            scroller.current?.focus({ preventScroll: true });
            scroller.current?.dispatchEvent(
              new KeyboardEvent("keydown", { key: e.key, code: e.code, bubbles: true, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey }),
            );
          }
        }}
      />
      <span className="filter-box__count" aria-live="polite" data-testid="filter-count">
        {entries.length === 0
          ? "No matches"
          : `${entries.length.toLocaleString()} of ${(props.unfiltered ?? entries.length).toLocaleString()}`}
      </span>
      <button
        type="button"
        className="filter-box__clear bare"
        aria-label="Clear filter"
        title="Clear filter (Esc)"
        onClick={() => props.onFilter("")}
      >
        <IconX size={14} />
      </button>
    </div>
  );

  // An entry's element, placed within `within` (its line, or the content).
  const item = (i: number, key: string | number, within: { x: number; y: number }) => {
    const e = entries[i];
    const k = keyOf(e);
    const rect = g.rect(i);
    return (
      <Item
        key={key}
        entry={e}
        index={i}
        setSize={entries.length}
        id={ids.get(i)!}
        x={rect.x - within.x}
        y={rect.y - within.y}
        w={rect.width}
        h={rect.height}
        mode={mode}
        unit={g.unit}
        selected={chosen.has(k)}
        isCursor={i === cursorIndex}
        mark={marks.get(e.path) ?? null}
        template={layout?.template ?? null}
        columns={optional}
        renaming={k === renamingKey}
        highlight={highlight}
        thumbnails={props.thumbnails ?? false}
      />
    );
  };

  return (
    <div className="view-frame">
      {filterBox}
      <div
        ref={scroller}
        id={props.id}
        className={`view view--${mode}`}
        role="listbox"
        aria-multiselectable
        aria-label={props.label}
        aria-activedescendant={cursorId}
        tabIndex={0}
        data-testid="file-view"
        data-mode={mode}
        data-count={entries.length}
        onScroll={onScroll}
        onMouseDown={onMouseDown}
        onMouseUp={onMouseUp}
        onDoubleClick={onDoubleClick}
        onContextMenu={onContextMenu}
        onDragStart={onDragStart}
        onDragEnd={() => drags?.end()}
        onKeyDown={onKeyDown}
        onFocus={props.onFocus}
      >
        {mode === "list" && layout && (
          <ListHeader
            layout={layout}
            sort={props.sort}
            listId={props.id}
            entries={entries}
            unit={g.unit}
            order={optional}
            onSort={props.onSort}
            onColumns={props.onColumns}
            onWidth={props.onColumnWidth}
            onMenu={menus ? (x, y) => menus.openHeader(x, y) : undefined}
          />
        )}
        <div className="view__content" style={{ width: g.contentWidth, height: g.contentHeight }}>
          {drawnLines.map(([line, members]) => {
            const box = g.lineRect(line);
            return (
              <div
                key={slotOf(line)}
                className="view__line"
                role="none"
                style={{ left: box.x, top: box.y, width: box.width, height: box.height }}
              >
                {members.map((i) => item(i, i - line * g.perLine, box))}
              </div>
            );
          })}
          {loose.map((i) => {
            const k = keyOf(entries[i]);
            return item(i, k === renamingKey ? `renaming\u0000${k}` : slotOf(i), ORIGIN);
          })}
          {bandBox && (
            <div
              className="view__band"
              style={{ left: bandBox.x, top: bandBox.y, width: bandBox.width, height: bandBox.height }}
            />
          )}
        </div>
        {entries.length === 0 && props.empty}
      </div>
    </div>
  );
});

// Drawn again only when its properties change: a snapshot of a listing streaming in that left the view's
// entries as they were (they wait for the next step) does not draw it.
export const FileView = memo(FileViewImpl);
