// The shortcut editor's open row: the action's shortcuts being edited, the recording button, the
// conflicts and the buttons that save or drop the edit.
import { ActionIcon, Alert, Badge, Button, Group, Stack, Text } from "@mantine/core";
import { IconX } from "@tabler/icons-react";

import { displayShortcut } from "../prefs/shortcuts";

export interface Editing {
  action: string;
  list: string[];
}

export function ShortcutEdit(p: {
  editing: Editing;
  setEditing(editing: Editing): void;
  recording: boolean;
  setRecording(recording: boolean): void;
  saving: boolean;
  conflicts: readonly string[];
  save(list: string[] | null): Promise<void>;
  endEdit(): void;
}) {
  const { editing, setEditing, recording, setRecording, saving, conflicts, save, endEdit } = p;
  return (
    <Stack gap={6} className="shortcut-row__edit" data-testid="shortcut-edit">
      <Group gap={6}>
        {editing.list.length === 0 && <Text size="sm">No shortcut assigned.</Text>}
        {editing.list.map((s) => (
          <Badge
            key={s}
            variant="light"
            rightSection={
              <ActionIcon
                size="xs"
                variant="transparent"
                aria-label="Remove this alternative"
                disabled={saving}
                onClick={() => setEditing({ ...editing, list: editing.list.filter((x) => x !== s) })}
              >
                <IconX size={10} />
              </ActionIcon>
            }
          >
            {displayShortcut(s)}
          </Badge>
        ))}
      </Group>
      <Group gap={6}>
        <Button
          size="compact-xs"
          variant={recording ? "filled" : "default"}
          disabled={saving}
          onClick={() => setRecording(!recording)}
          aria-label={recording ? "Cancel recording" : "Record shortcut"}
        >
          {recording ? "Press a shortcut…" : "Record shortcut"}
        </Button>
        <Text size="xs" c="dimmed">
          {recording
            ? "Press your key combination now. Escape and Tab can also be recorded."
            : "Record to add an alternative. Remove an existing key to replace it."}
        </Text>
      </Group>
      {conflicts.map((line) => (
        <Alert key={line} color="red" p={6} data-testid="shortcut-conflict">
          <Text size="xs">{line}</Text>
        </Alert>
      ))}
      <Group gap={6} justify="flex-end">
        <Button size="compact-xs" variant="subtle" disabled={saving} onClick={() => void save(null)}>
          Restore default
        </Button>
        <Button size="compact-xs" variant="subtle" disabled={saving} onClick={() => void save([])}>
          Disable shortcut
        </Button>
        <Button size="compact-xs" variant="default" disabled={saving} onClick={endEdit}>
          Cancel
        </Button>
        <Button size="compact-xs" disabled={saving || recording || conflicts.length > 0} onClick={() => void save(editing.list)}>
          Save shortcut
        </Button>
      </Group>
    </Stack>
  );
}
