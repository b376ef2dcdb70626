// Below the batch rename preview: the active row's whole current and new names, with copying, editing
// and putting a typed name back to the rules, and its problem; then the text picked inside those names,
// to copy or to replace in every name.
import { Button, Group, Text } from "@mantine/core";
import { IconPencil, IconRestore } from "@tabler/icons-react";

import { markChanges, type Row } from "./batch";
import { CopyButton, Marked, type Item } from "./cells";

export function RowDetails({
  row,
  edit,
  forgetTyped,
}: {
  row: Row<Item>;
  edit(key: string): void;
  forgetTyped(key: string): void;
}) {
  return (
    <div className="batch__inspector" data-testid="batch-inspector">
      <div>
        <Group justify="space-between" gap="xs" wrap="nowrap">
          <Text size="xs" c="dimmed">
            Current
          </Text>
          <CopyButton text={row.item.name} label="Copy current name" testId="batch-copy-current" />
        </Group>
        <div className="batch__whole" data-whole-name="old" data-testid="batch-current">
          <Marked
            segments={row.changed ? markChanges(row.item.name, row.newName).old : [{ text: row.item.name, changed: false }]}
            kind="old"
          />
        </div>
      </div>
      <div>
        <Group justify="space-between" gap="xs" wrap="nowrap">
          <Text size="xs" c="dimmed">
            New
          </Text>
          <Group gap={4} wrap="nowrap">
            {row.typed && (
              <Button
                size="compact-xs"
                variant="subtle"
                leftSection={<IconRestore size={12} />}
                onClick={() => forgetTyped(row.key)}
              >
                Use the rules for this name
              </Button>
            )}
            {!row.skipped && <CopyButton text={row.newName} label="Copy new name" testId="batch-copy-new" />}
            {!row.skipped && (
              <Button size="compact-xs" variant="subtle" leftSection={<IconPencil size={12} />} onClick={() => edit(row.key)}>
                Edit this name (Enter)
              </Button>
            )}
          </Group>
        </Group>
        <div
          className={`batch__whole${row.changed ? "" : " batch__whole--same"}`}
          data-whole-name={row.skipped ? undefined : "new"}
          data-testid="batch-new"
        >
          {row.skipped ? (
            "Skipped \u2014 keeps its current name"
          ) : (
            <Marked
              segments={row.changed ? markChanges(row.item.name, row.newName).new : [{ text: row.newName, changed: false }]}
              kind="new"
            />
          )}
        </div>
      </div>
      {row.problem && (
        <Text size="xs" c="red">
          {row.problem}
        </Text>
      )}
    </div>
  );
}

export function PickedText({ picked, replaceAll }: { picked: string; replaceAll(): void }) {
  if (picked === "")
    return (
      <Text size="xs" c="dimmed" data-testid="batch-hint">
        Select part of a name to copy it or replace it everywhere · ↑↓ to browse
      </Text>
    );
  return (
    <Group gap="xs" wrap="nowrap" className="batch__picked" data-testid="batch-picked">
      <Text size="xs" className="truncate">
        Selected <code>{picked}</code>
      </Text>
      <CopyButton text={picked} label="Copy" testId="batch-copy-picked" />
      <Button
        size="compact-xs"
        variant="light"
        data-testid="batch-replace-all"
        onMouseDown={(e) => e.preventDefault()}
        onClick={replaceAll}
      >
        Replace in all names
      </Button>
    </Group>
  );
}
