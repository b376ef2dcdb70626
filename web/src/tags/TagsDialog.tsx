// The Tags dialog: the tags all chosen items carry and, marked, those only some carry; a marked tag
// stays on exactly its items unless it is clicked (then every item gets it) or removed. The tags in
// use are offered while typing and as "Frequently used". Mount <TagsHost/> once; showTags(request)
// opens it.
import { Button, Combobox, Group, Modal, Pill, PillsInput, Text, Tooltip, useCombobox } from "@mantine/core";
import { IconTag } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { listAllTags, tagItems } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import type { PaneId } from "../state/types";
import { dialogSlot } from "../menus/slot";
import type { TagAnswer } from "./mirror";
import {
  addTag,
  draftOf,
  draftToSave,
  frequentTags,
  knownTags,
  MAX_TAGS,
  present,
  removeTag,
  tagError,
  tagGroups,
  tagOptions,
  typeText,
  type TagItem,
} from "./model";
import { FrequentTags, TagOptionList, tagPill } from "./TagParts";
import "./tags.css";

export interface TagsRequest {
  // Called once the dialog has closed, however it closed.
  closed?(): void;
  paneId: PaneId;
  tabId: string;
  // The chosen items: their entry keys, names and current tags.
  items: readonly TagItem[];
  // The stored tags of the changed items, once every group is saved.
  done(answer: TagAnswer): void;
}

const slot = dialogSlot<TagsRequest>();
export const showTags = (request: TagsRequest): void => slot.show(request);
const close = (): void => slot.close();

// The names shown in the tooltip of "N items".
const NAMES_SHOWN = 20;

export function TagsHost() {
  const request = slot.useCurrent();
  if (!request) return null;
  return <TagsDialog key={request.id} request={request} />;
}

function Whom({ items }: { items: readonly TagItem[] }) {
  if (items.length === 1) return <b>{items[0].name}</b>;
  const names = items.slice(0, NAMES_SHOWN).map((i) => i.name);
  if (items.length > NAMES_SHOWN) names.push("…");
  return (
    <Tooltip label={names.join("\n")} multiline style={{ whiteSpace: "pre-line" }}>
      <span className="tags-dialog__count">{items.length} items</span>
    </Tooltip>
  );
}

function TagsDialog({ request }: { request: TagsRequest }) {
  const items = request.items;
  const [draft, setDraft] = useState(() => draftOf(items));
  const [text, setText] = useState("");
  const [known, setKnown] = useState<[string, number][]>([]);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const combobox = useCombobox({ onDropdownClose: () => combobox.resetSelectedOption() });
  useEffect(() => {
    listAllTags().then(
      (answer) => setKnown(knownTags(answer)),
      () => setKnown([]),
    );
  }, []);

  const full = present(draft) >= MAX_TAGS;
  const error = tagError(text, draft);
  const { options, create } = tagOptions(known, draft, text);
  const add = (tag: string) => {
    setDraft((d) => addTag(d, tag));
    setText("");
  };
  const choose = (value: string) => {
    if (value === "\u0000create") add(text);
    else if (draft.full.includes(value)) setDraft((d) => removeTag(d, value));
    else add(value);
  };

  const save = async () => {
    const d = draftToSave(draft, text);
    setSaving(true);
    try {
      const answer: Record<string, readonly string[]> = {};
      for (const group of tagGroups(items, d.full, d.partial)) {
        const stored = await tagItems({ paneId: request.paneId, tabId: request.tabId, fileNames: group.keys, tags: group.tags });
        Object.assign(answer, stored as TagAnswer);
      }
      close();
      request.done(answer);
    } catch (e) {
      setFailure(normalise(e).message);
      setSaving(false);
    }
  };

  const pill = (tag: string, partial: boolean) => tagPill(tag, partial, items, (t) => setDraft((d) => removeTag(d, t)), add);

  return (
    <Modal
      opened
      onClose={close}
      title={
        <Group gap={6}>
          <IconTag size={18} stroke={1.75} />
          Edit tags
        </Group>
      }
      size="md"
      data-testid="tags-dialog"
    >
      <Text size="sm" mb="xs">
        Tags for <Whom items={items} />
      </Text>
      <Combobox store={combobox} onOptionSubmit={choose} withinPortal={false}>
        <Combobox.DropdownTarget>
          <PillsInput label="Tags" error={error} onClick={() => combobox.openDropdown()} data-testid="tags-field">
            <Pill.Group>
              {draft.full.map((t) => pill(t, false))}
              {draft.partial.map((t) => pill(t, true))}
              <Combobox.EventsTarget>
                <PillsInput.Field
                  value={text}
                  autoFocus
                  data-autofocus
                  placeholder={present(draft) > 0 ? "Add another\u2026" : "Type to search or create\u2026"}
                  onFocus={() => combobox.openDropdown()}
                  onBlur={() => combobox.closeDropdown()}
                  onChange={(e) => {
                    const typed = typeText(draft, e.currentTarget.value);
                    setDraft(typed.draft);
                    setText(typed.text);
                    combobox.openDropdown();
                    combobox.updateSelectedOptionIndex();
                  }}
                  onKeyDown={(e) => {
                    if (e.key === "Backspace" && text === "") {
                      const last = draft.partial.at(-1) ?? draft.full.at(-1);
                      if (last !== undefined) setDraft((d) => removeTag(d, last));
                    } else if (e.key === "Enter" && text.trim() !== "" && combobox.getSelectedOptionIndex() < 0) {
                      e.preventDefault();
                      add(text);
                    }
                  }}
                  data-testid="tags-input"
                />
              </Combobox.EventsTarget>
            </Pill.Group>
          </PillsInput>
        </Combobox.DropdownTarget>
        <Combobox.Dropdown hidden={options.length === 0 && create === null}>
          <TagOptionList options={options} create={create} full={full} />
        </Combobox.Dropdown>
      </Combobox>
      <FrequentTags tags={frequentTags(known, draft)} full={full} add={add} />
      {failure && (
        <Text size="sm" c="red" mt="xs" data-testid="tags-error">
          {failure}
        </Text>
      )}
      <Group justify="space-between" mt="md">
        <Text size="xs" c="dimmed">
          <kbd>Enter</kbd> or <kbd>,</kbd> to add · <kbd>⌫</kbd> to remove
        </Text>
        <Group gap="xs">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button loading={saving} disabled={error !== null} onClick={() => void save()} data-testid="tags-save">
            Save
          </Button>
        </Group>
      </Group>
    </Modal>
  );
}
