// The file view of a tab: the visible entries in one of four modes, drawn only where in sight, with
// selection by mouse and keyboard, opening, the list header and the type-to-filter box. Beside it: the
// frame (size, scroll, geometry, the cursor kept in sight) in useViewFrame.ts, the mouse in
// useViewPointer.ts with the rubber band in useBand.ts, the keys in viewKeys.ts, what a frame draws in
// drawnItems.ts, one entry in ViewItem.tsx and the filter's box in FilterBox.tsx.
import { memo, forwardRef } from "react";
import type { KeyboardEvent as ReactKeyboardEvent } from "react";

import type { ShownEntry } from "../files/visible";
import type { DetailColumn, PaneSort, ViewMode } from "../prefs/defaults";
import type { ColumnId } from "./geometry";
import { ListHeader } from "./ListHeader";
import type * as sel from "../state/selection";
import { useDrawnItems } from "./drawnItems";
import { FilterBox } from "./FilterBox";
import { useViewFrame } from "./useViewFrame";
import { useViewPointer } from "./useViewPointer";
import { viewKeyDown } from "./viewKeys";
import { Item, keyOf } from "./ViewItem";

export { keyOf };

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

const FileViewImpl = forwardRef<FileViewHandle, FileViewProps>(function FileView(props, ref) {
  const f = useViewFrame(props, ref);
  const { entries, mode } = props;
  const { scroller, renamingKey, menus, drags, layout, g, cursorIndex, onScroll } = f;
  const s = useViewPointer(props, f);
  const { onMouseDown, onMouseUp, onDoubleClick, onContextMenu, onDragStart } = s;
  const onKeyDown = (e: ReactKeyboardEvent) => viewKeyDown(props, f, s, e);

  const { chosen, marks, ids, drawnLines, loose, slotOf, optional, cursorId, bandBox, highlight } = useDrawnItems(props, f);
  const filterBox = props.filter !== "" && (
    <FilterBox
      filter={props.filter}
      count={entries.length}
      unfiltered={props.unfiltered}
      onFilter={props.onFilter}
      scroller={scroller}
    />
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
