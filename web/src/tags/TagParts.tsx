// The Tags dialog's parts: a tag's pill in the field, the offered tags of its dropdown and the
// frequently used tags.
import { Button, Combobox, Group, Pill, Text, Tooltip } from "@mantine/core";
import { IconCheck } from "@tabler/icons-react";
import type { CSSProperties } from "react";

import { carrying, tagHue, type TagItem, type tagOptions } from "./model";

const hue = (tag: string) => ({ "--tag-hue": tagHue(tag) }) as CSSProperties;

// A tag's pill: a marked one (on only some items) says how many carry it and gives it to all when clicked.
export function tagPill(
  tag: string,
  partial: boolean,
  items: readonly TagItem[],
  remove: (tag: string) => void,
  add: (tag: string) => void,
) {
  const count = partial ? carrying(items, tag) : items.length;
  const body = (
    <Pill
      key={tag}
      className={`tag-pill${partial ? " tag-pill--partial" : ""}`}
      style={hue(tag)}
      withRemoveButton
      removeButtonProps={{ "aria-label": `Remove ${tag}` }}
      onRemove={() => remove(tag)}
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
}

// The tags in use that match what is typed, and the entry that creates the typed tag.
export function TagOptionList(p: { options: ReturnType<typeof tagOptions>["options"]; create: string | null; full: boolean }) {
  const { options, create, full } = p;
  return (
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
  );
}

// The tags used most that the items do not all carry yet, each added with a click.
export function FrequentTags(p: { tags: readonly string[]; full: boolean; add(tag: string): void }) {
  const { full, add } = p;
  if (p.tags.length === 0) return null;
  return (
    <div className="tags-dialog__frequent">
      <Text size="xs" c="dimmed" mb={4}>
        Frequently used
      </Text>
      <Group gap={6}>
        {p.tags.map((t) => (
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
  );
}
