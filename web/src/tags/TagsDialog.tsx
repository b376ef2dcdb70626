// The Tags dialog: the tags all chosen items carry and, marked, those only some carry; a marked tag
// stays on exactly its items unless it is clicked (then every item gets it) or removed. The tags in
// use are offered while typing and as "Frequently used". Mount <TagsHost/> once; showTags(request)
// opens it.
import { Button, Combobox, Group, Modal, Pill, PillsInput, Text, Tooltip, useCombobox } from "@mantine/core";
import { IconCheck, IconTag } from "@tabler/icons-react";
import { useEffect, useState, type CSSProperties } from "react";

import { listAllTags, tagItems } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import type { PaneId } from "../state/types";
import { dialogSlot } from "../menus/slot";
import type { TagAnswer } from "./mirror";
import {
  addTag,
  carrying,
  draftOf,
  draftToSave,
  frequentTags,
  knownTags,
  MAX_TAGS,
  present,
  removeTag,
  tagError,
  tagGroups,
  tagHue,
  tagOptions,
  typeText,
  type TagItem,
} from "./model";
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

const hue = (tag: string) => ({ "--tag-hue": tagHue(tag) }) as CSSProperties;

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

  const pill = (tag: string, partial: boolean) => {
    const count = partial ? carrying(items, tag) : items.length;
    const body = (
      <Pill
        key={tag}
        className={`tag-pill${partial ? " tag-pill--partial" : ""}`}
        style={hue(tag)}
        withRemoveButton
        removeButtonProps={{ "aria-label": `Remove ${tag}` }}
        onRemove={() => setDraft((d) => removeTag(d, tag))}
        onClick={partial ? () => add(tag) : undefined}
        data-testid="tag-pill"
        data-tag={tag}
        data-partial={partial || undefined}
      >
        {tag}
      </Pill>
    );
    return partial ? (
      <Tooltip key={tag} label={`On ${count} of ${items.length} items. Click to apply to all.`}>
        {body}
      </Tooltip>
    ) : (
      body
    );
  };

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
          <Combobox.Options>
            {options.map((o) => (
              <Combobox.Option value={o.tag} key={o.tag} disabled={o.disabled} data-testid="tag-option">
                <Group gap={8} wrap="nowrap">
                  <span className="tag-dot" style={hue(o.tag)} />
                  <span className="tags-dialog__option">{o.tag}</span>
                  <Text size="xs" c="dimmed">
                    {o.count}
                  </Text>
                  {o.checked && <IconCheck size={14} />}
                </Group>
              </Combobox.Option>
            ))}
            {create !== null && (
              <Combobox.Option value={"\u0000create"} disabled={full} data-testid="tag-create">
                Create <b>{create}</b>
              </Combobox.Option>
            )}
          </Combobox.Options>
        </Combobox.Dropdown>
      </Combobox>
      {frequentTags(known, draft).length > 0 && (
        <div className="tags-dialog__frequent">
          <Text size="xs" c="dimmed" mb={4}>
            Frequently used
          </Text>
          <Group gap={6}>
            {frequentTags(known, draft).map((t) => (
              <Button
                key={t}
                size="compact-xs"
                variant="light"
                className="tag-suggestion"
                style={hue(t)}
                disabled={full}
                onClick={() => add(t)}
                data-testid="tag-frequent"
              >
                {t}
              </Button>
            ))}
          </Group>
        </div>
      )}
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
