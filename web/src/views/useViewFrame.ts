// The file view's frame: its size and scroll, the geometry of its mode, the selection's anchor and rubber
// band; a new location starting at the top left, the cursor kept in sight and the typed filter's pick.
import { useCallback, useContext, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ForwardedRef } from "react";
import { flushSync } from "react-dom";

import { holdThumbnails } from "../listing/thumbnails";
import { columnLayout, geometry, reveal, type ColumnId } from "./geometry";
import { filterPick } from "./filter";
import { Slots } from "./slots";
import { useRenamingKey } from "../rename/RenameEditor";
import { ViewMenusContext } from "../contextmenu/window";
import { EntryDragContext } from "../transfers/dragEvents";
import type * as sel from "../state/selection";
import type { FileViewHandle, FileViewProps } from "./FileView";
import { keyOf } from "./ViewItem";

export type ViewFrame = ReturnType<typeof useViewFrame>;

export function useViewFrame(props: FileViewProps, ref: ForwardedRef<FileViewHandle>) {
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

  return {
    scroller,
    slots,
    scroll,
    anchor,
    narrow,
    band,
    setBand,
    renamingKey,
    menus,
    drags,
    allKeys,
    layout,
    g,
    cursorIndex,
    onScroll,
  };
}
