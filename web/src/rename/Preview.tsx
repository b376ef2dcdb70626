// The batch rename preview's list: its header, its empty state and its rows in sight. A row shows
// whether the entry is renamed, its current name beside its new one with the changed characters marked
// (the new one edited in place), and its problem or the button that puts a typed name back to the rules.
import { ActionIcon, Checkbox, Tooltip, UnstyledButton } from "@mantine/core";
import { IconAlertTriangle, IconArrowRight, IconRestore } from "@tabler/icons-react";

import { markChanges, type Row } from "./batch";
import { Fitted, NameEditor, type Item } from "./cells";
import { HEADER, ROW, type usePreviewList } from "./previewList";

// What the rows do: activate, include or leave out, edit, type and forget a typed name.
interface RowActions {
  setActive(index: number): void;
  include(key: string, on: boolean): void;
  edit(key: string | null): void;
  saveTyped(row: Row<Item>, text: string): void;
  forgetTyped(key: string): void;
}

interface PreviewListProps extends Omit<RowActions, "setActive"> {
  shown: readonly Row<Item>[];
  filter: "all" | "changed" | "problems";
  editing: string | null;
  view: ReturnType<typeof usePreviewList>;
}

export function PreviewList({ shown, filter, editing, view, ...actions }: PreviewListProps) {
  const { first, last, at } = view;
  return (
    <div
      className="batch__list"
      ref={view.list}
      tabIndex={0}
      role="grid"
      aria-label="Preview"
      data-testid="batch-list"
      onKeyDown={view.onListKey}
      onScroll={view.onScroll}
    >
      <div className="batch__header" style={{ height: HEADER }}>
        <span />
        <span>Current name</span>
        <span />
        <span>New name</span>
        <span />
      </div>
      {shown.length === 0 && (
        <div className="batch__empty">{filter === "changed" ? "No names change with these rules yet." : "Nothing to show."}</div>
      )}
      <div style={{ height: shown.length * ROW, position: "relative" }}>
        {shown.slice(first, last).map((row, k) => (
          <PreviewRow
            key={row.key}
            row={row}
            index={first + k}
            active={first + k === at}
            editing={editing === row.key}
            setActive={view.setActive}
            {...actions}
          />
        ))}
      </div>
    </div>
  );
}

interface PreviewRowProps extends RowActions {
  row: Row<Item>;
  // The row's place in the shown rows.
  index: number;
  active: boolean;
  editing: boolean;
}

function PreviewRow({ row, index, active, editing, setActive, include, edit, saveTyped, forgetTyped }: PreviewRowProps) {
  const marks = markChanges(row.item.name, row.newName);
  return (
    <div
      role="row"
      className={`batch__row${active ? " batch__row--active" : ""}`}
      style={{ top: index * ROW, height: ROW }}
      data-testid="batch-row"
      data-old={row.item.name}
      data-new={row.newName}
      data-skipped={row.skipped}
      data-problem={row.problem ?? ""}
      onMouseDown={() => setActive(index)}
    >
      <Checkbox
        size="xs"
        aria-label={`Rename ${row.item.name}`}
        checked={!row.skipped}
        onChange={(e) => include(row.key, e.currentTarget.checked)}
      />
      <span className="batch__name" title={row.item.name}>
        <Fitted name={row.item.name} segments={row.changed ? marks.old : [{ text: row.item.name, changed: false }]} kind="old" />
      </span>
      <IconArrowRight size={14} aria-hidden />
      {editing ? (
        <NameEditor row={row} save={(t) => saveTyped(row, t)} cancel={() => edit(null)} />
      ) : (
        <UnstyledButton
          className="batch__name"
          title={`${row.newName} \u2014 double-click or press Enter to edit`}
          onDoubleClick={() => !row.skipped && edit(row.key)}
          onKeyDown={(e) => {
            if ((e.key === "Enter" || e.key === "F2") && !row.skipped) {
              e.preventDefault();
              e.stopPropagation();
              edit(row.key);
            }
          }}
        >
          {row.skipped ? (
            "Skipped"
          ) : (
            <Fitted name={row.newName} segments={row.changed ? marks.new : [{ text: row.newName, changed: false }]} kind="new" />
          )}
        </UnstyledButton>
      )}
      <span className="batch__state">
        {row.problem ? (
          <Tooltip label={row.problem}>
            <IconAlertTriangle size={16} color="var(--mantine-color-red-6)" aria-label={row.problem} />
          </Tooltip>
        ) : row.typed ? (
          <Tooltip label="Typed by you · click to use the rules again">
            <ActionIcon size="sm" variant="subtle" aria-label="Use the rules for this name" onClick={() => forgetTyped(row.key)}>
              <IconRestore size={14} />
            </ActionIcon>
          </Tooltip>
        ) : null}
      </span>
    </div>
  );
}
