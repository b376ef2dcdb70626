// The Tags dialog: the tags all chosen items carry and, marked, those only some carry; a marked tag
// stays on exactly its items unless it is clicked (then every item gets it) or removed. The tags in
// use are offered while typing and as "Frequently used". "Save" closes the dialog and hands the tags
// to the request, which stores them.
import { Button, Combobox, Group, Modal, Pill, PillsInput, Text, Tooltip, useCombobox } from "@mantine/core";
import { IconTag } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { listAllTags } from "../ipc/commands.gen";
import type { LazyDialogProps } from "../menus/lazyDialog";
import type { TagsRequest } from "./host";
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
  tagOptions,
  typeText,
  type TagItem,
} from "./model";
import { FrequentTags, TagOptionList, tagPill } from "./TagParts";
import "./tags.css";

// The names shown in the tooltip of "N items".
const NAMES_SHOWN = 20;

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

export default function TagsDialog({ request, close }: LazyDialogProps<TagsRequest>) {
  const items = request.items;
  const [draft, setDraft] = useState(() => draftOf(items));
  const [text, setText] = useState("");
  const [known, setKnown] = useState<[string, number][]>([]);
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
  // An empty or invalid tag, or a new one beyond the limit, is not added: its text stays typed, with
  // the message that says why.
  const add = (tag: string) => {
    const next = addTag(draft, tag);
    if (next === draft) return;
    setDraft(next);
    setText("");
  };
  const choose = (value: string) => {
    if (value === "\u0000create") add(text);
    else if (draft.full.includes(value)) setDraft((d) => removeTag(d, value));
    else add(value);
  };

  const save = () => {
    const d = draftToSave(draft, text);
    close();
    request.submit(d.full, d.partial);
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
      {/* A press outside the text input leaves the focus, and so the offered tags, where they are: the
          dialog does not shift under the pointer between the press and the release. */}
      <div
        onMouseDown={(e) => {
          if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
        }}
      >
        <Text size="sm" mb="xs">
          Tags for <Whom items={items} />
        </Text>
        <Combobox store={combobox} onOptionSubmit={choose}>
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
          {/* Drawn in the dialog's flow, not over it: the list never hides "Cancel" and "Save". */}
          {combobox.dropdownOpened && (options.length > 0 || create !== null) && (
            <div className="tags-dialog__dropdown" data-testid="tags-dropdown">
              <TagOptionList options={options} create={create} full={full} />
            </div>
          )}
        </Combobox>
        <FrequentTags tags={frequentTags(known, draft)} full={full} add={add} />
        <Group justify="space-between" mt="md">
          <Text size="xs" c="dimmed">
            <kbd>Enter</kbd> or <kbd>,</kbd> to add · <kbd>⌫</kbd> to remove
          </Text>
          <Group gap="xs">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button disabled={error !== null} onClick={save} data-testid="tags-save">
              Save
            </Button>
          </Group>
        </Group>
      </div>
    </Modal>
  );
}
