// The Keyboard page's shortcut editor: every action's shortcuts in the chosen style, searched, one
// action edited at a time by recording key presses.
import { Button, Group, SegmentedControl, Stack, Text, TextInput } from "@mantine/core";
import { useLayoutEffect, useState } from "react";

import { normalise } from "../ipc/failure";
import { usePrefs } from "../prefs/PrefsProvider";
import type { KeyMode } from "../prefs/keymaps";
import { displayShortcut, recordShortcut } from "../prefs/shortcuts";
import {
  actionLabel,
  addRecorded,
  conflictLines,
  editorRows,
  KEYMAPS_FILE_NOTE,
  noShortcutMatchText,
  rowSource,
  saveKind,
  savedLine,
  savePatch,
  styleBindings,
  styleHint,
  STYLE_NAMES,
} from "./shortcutEditor";
import { ShortcutEdit, type Editing } from "./ShortcutEdit";

// Takes the next key press anywhere in the window before any other handler; the window losing the
// focus ends the recording too. The handlers are in place when the button first says it records (a
// layout effect), so a key pressed right after that is never missed.
function useRecorder(active: boolean, take: (shortcut: string) => void, stop: () => void) {
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat || e.isComposing) return;
      const shortcut = recordShortcut(e);
      if (shortcut !== null) take(shortcut);
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("blur", stop);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("blur", stop);
    };
  }, [active, take, stop]);
}

export function ShortcutEditor(p: { configDirectory: string | null; onRecording?(recording: boolean): void }) {
  const { configDirectory, onRecording } = p;
  const { keymaps, updateKeymaps, prefs } = usePrefs();
  const active = prefs.keyMode === "vim" ? "vim" : "standard";
  const [style, setStyle] = useState<KeyMode>(active);
  const [search, setSearch] = useState("");
  const [editing, setEditing] = useState<Editing | null>(null);
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);

  const bindings = styleBindings(keymaps, style);
  const groups = editorRows(keymaps, style, search);
  const conflicts = editing ? conflictLines(keymaps, style, editing.action, editing.list) : [];

  const take = (shortcut: string) => {
    setEditing((e) => (e ? { ...e, list: addRecorded(e.list, shortcut) } : e));
    setRecording(false);
  };
  const stopRecording = () => setRecording(false);
  useRecorder(recording, take, stopRecording);
  useLayoutEffect(() => {
    onRecording?.(recording);
    return () => onRecording?.(false);
  }, [recording, onRecording]);

  const endEdit = () => {
    setEditing(null);
    setRecording(false);
  };
  const save = async (list: string[] | null) => {
    if (!editing) return;
    setSaving(true);
    try {
      await updateKeymaps(savePatch(style, editing.action, list));
      setStatus({ text: savedLine(editing.action, saveKind(list)), error: false });
      endEdit();
    } catch (error) {
      setStatus({ text: `Could not save shortcuts: ${normalise(error).message}`, error: true });
    } finally {
      setSaving(false);
    }
  };

  return (
    <Stack gap="sm" data-testid="shortcut-editor">
      <div>
        <SegmentedControl
          size="xs"
          aria-label="Shortcut style to edit"
          data={[
            { value: "standard", label: STYLE_NAMES.standard },
            { value: "vim", label: STYLE_NAMES.vim },
          ]}
          value={style}
          disabled={saving}
          onChange={(v) => {
            setStyle(v as KeyMode);
            endEdit();
          }}
        />
        <Text size="xs" c="dimmed" mt={4}>
          {styleHint(style, active)}
        </Text>
      </div>
      <TextInput
        size="xs"
        placeholder="Find a shortcut"
        aria-label="Find a shortcut"
        value={search}
        onChange={(e) => {
          setSearch(e.currentTarget.value);
          endEdit();
        }}
      />
      {status && (
        <Text size="sm" c={status.error ? "red" : undefined} role="status" data-testid="shortcut-status">
          {status.text}
        </Text>
      )}
      {groups.length === 0 && <Text size="sm">{noShortcutMatchText(search)}</Text>}
      {groups.map((group) => (
        <section key={group.title} aria-label={group.title}>
          <Text fw={600} size="sm" mb={4}>
            {group.title}
          </Text>
          {group.actions.map((action) => {
            const shown = bindings[action] ?? [];
            const open = editing?.action === action;
            return (
              <div key={action} className="shortcut-row" data-testid="shortcut-row" data-action={action}>
                <Group justify="space-between" wrap="nowrap">
                  <div>
                    <Text size="sm">{actionLabel(action)}</Text>
                    {style === "vim" && (
                      <Text size="xs" c="dimmed">
                        {rowSource(keymaps, action)}
                      </Text>
                    )}
                  </div>
                  <Group gap={6} wrap="nowrap">
                    <Text size="sm" c={shown.length === 0 ? "dimmed" : undefined} data-testid="shortcut-keys">
                      {shown.length === 0 ? "Not set" : shown.map(displayShortcut).join(" / ")}
                    </Text>
                    {!open && (
                      <Button
                        size="compact-xs"
                        variant="default"
                        disabled={saving}
                        onClick={() => {
                          setEditing({ action, list: [...shown] });
                          setRecording(false);
                          setStatus(null);
                        }}
                      >
                        Edit
                      </Button>
                    )}
                  </Group>
                </Group>
                {open && editing && (
                  <ShortcutEdit
                    editing={editing}
                    setEditing={setEditing}
                    recording={recording}
                    setRecording={setRecording}
                    saving={saving}
                    conflicts={conflicts}
                    save={save}
                    endEdit={endEdit}
                  />
                )}
              </div>
            );
          })}
        </section>
      ))}
      {configDirectory && (
        <Text size="xs" c="dimmed">
          {KEYMAPS_FILE_NOTE(configDirectory)}
        </Text>
      )}
    </Stack>
  );
}
