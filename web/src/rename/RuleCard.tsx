// One rule of the batch rename dialog as a card: its switch, summary and order buttons, and the fields
// of its kind.
import { ActionIcon, Checkbox, Group, NumberInput, SegmentedControl, Select, Switch, Text, TextInput } from "@mantine/core";
import { IconArrowDown, IconArrowUp, IconTrash } from "@tabler/icons-react";

import { DATE_FORMATS, findPattern, formatDate, RULE_KINDS, ruleSummary, SEPARATORS, type Rule } from "./batch";

const PLACES: [string, string][] = [
  ["start", "Start"],
  ["end", "End"],
  ["index", "Position"],
];

export function RuleCard({
  rule,
  index,
  count,
  update,
  move,
  remove,
}: {
  rule: Rule;
  index: number;
  count: number;
  update(p: Partial<Rule>): void;
  move(by: number): void;
  remove(): void;
}) {
  const label = RULE_KINDS.find((k) => k.kind === rule.kind)!.label;
  const num = (v: string | number, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  const seg = (value: string, data: [string, string][], on: (v: string) => void) => (
    <SegmentedControl size="xs" value={value} onChange={on} data={data.map(([v, l]) => ({ value: v, label: l }))} />
  );
  const pattern = rule.kind === "replace" ? findPattern(rule) : null;
  const today = Date.now() / 1000;
  return (
    <div className={`batch__card${rule.enabled ? "" : " batch__card--off"}`} data-rule={rule.id} data-kind={rule.kind}>
      <Group justify="space-between" wrap="nowrap" gap={4}>
        <Text size="sm" fw={600} className="truncate">
          {index + 1}. {label}
          {!rule.enabled && <Text span size="xs" c="dimmed">{` Off \u00b7 ${ruleSummary(rule)}`}</Text>}
        </Text>
        <Group gap={2} wrap="nowrap">
          <Switch
            size="xs"
            checked={rule.enabled}
            aria-label={rule.enabled ? "Turn off" : "Turn on"}
            onChange={(e) => update({ enabled: e.currentTarget.checked })}
          />
          <ActionIcon size="sm" variant="subtle" aria-label="Move up" disabled={index === 0} onClick={() => move(-1)}>
            <IconArrowUp size={14} />
          </ActionIcon>
          <ActionIcon size="sm" variant="subtle" aria-label="Move down" disabled={index === count - 1} onClick={() => move(1)}>
            <IconArrowDown size={14} />
          </ActionIcon>
          <ActionIcon size="sm" variant="subtle" aria-label={`Remove ${label}`} onClick={remove}>
            <IconTrash size={14} />
          </ActionIcon>
        </Group>
      </Group>
      {rule.enabled && (
        <div className="batch__controls">
          {rule.kind === "replace" && (
            <>
              <TextInput
                size="xs"
                label="Find"
                placeholder={rule.regex ? "Regular expression" : "Text to find"}
                value={rule.find}
                error={pattern && !(pattern instanceof RegExp) ? pattern.error : undefined}
                onChange={(e) => update({ find: e.currentTarget.value })}
              />
              <Group gap="xs">
                <Checkbox
                  size="xs"
                  label="Match case"
                  checked={rule.matchCase}
                  onChange={(e) => update({ matchCase: e.currentTarget.checked })}
                />
                <Checkbox
                  size="xs"
                  label="Regular expression"
                  checked={rule.regex}
                  onChange={(e) => update({ regex: e.currentTarget.checked })}
                />
              </Group>
              <TextInput
                size="xs"
                label="Replace with"
                placeholder="Leave empty to remove"
                description={rule.regex ? "Use $1, $2… for captured groups" : undefined}
                value={rule.replace}
                onChange={(e) => update({ replace: e.currentTarget.value })}
              />
              <Group gap="xs">
                <Checkbox
                  size="xs"
                  label="First match only"
                  checked={!rule.all}
                  onChange={(e) => update({ all: !e.currentTarget.checked })}
                />
                <Checkbox
                  size="xs"
                  label="Include extension"
                  checked={rule.extension}
                  onChange={(e) => update({ extension: e.currentTarget.checked })}
                />
              </Group>
            </>
          )}
          {rule.kind === "insert" && (
            <>
              <TextInput
                size="xs"
                label="Text"
                placeholder="e.g. Holiday "
                value={rule.text}
                onChange={(e) => update({ text: e.currentTarget.value })}
              />
              {seg(rule.at, PLACES, (v) => update({ at: v as "start" }))}
              {rule.at === "index" && (
                <NumberInput
                  size="xs"
                  label="Position"
                  min={1}
                  value={rule.index}
                  onChange={(v) => update({ index: num(v, 1) })}
                />
              )}
            </>
          )}
          {rule.kind === "remove" && (
            <>
              <NumberInput
                size="xs"
                label="Characters"
                min={0}
                value={rule.count}
                onChange={(v) => update({ count: num(v, 0) })}
              />
              {seg(rule.from, PLACES, (v) => update({ from: v as "start" }))}
              {rule.from === "index" && (
                <NumberInput
                  size="xs"
                  label="From position"
                  min={1}
                  value={rule.index}
                  onChange={(v) => update({ index: num(v, 1) })}
                />
              )}
            </>
          )}
          {rule.kind === "case" &&
            seg(
              rule.to,
              [
                ["lower", "lower"],
                ["upper", "UPPER"],
                ["title", "Title"],
                ["sentence", "Sentence"],
              ],
              (v) => update({ to: v as "lower" }),
            )}
          {rule.kind === "number" && (
            <>
              {seg(
                rule.at,
                [
                  ["start", "Start"],
                  ["end", "End"],
                  ["name", "Replace name"],
                ],
                (v) => update({ at: v as "start" }),
              )}
              <Group gap="xs" grow>
                <NumberInput size="xs" label="Start" value={rule.start} onChange={(v) => update({ start: num(v, 1) })} />
                <NumberInput size="xs" label="Step" value={rule.increment} onChange={(v) => update({ increment: num(v, 1) })} />
                <NumberInput
                  size="xs"
                  label="Digits"
                  min={0}
                  max={12}
                  placeholder="Auto"
                  value={rule.digits === 0 ? "" : rule.digits}
                  onChange={(v) => update({ digits: num(v, 0) })}
                />
              </Group>
              {rule.at !== "name" && <SeparatorSelect value={rule.separator} onChange={(separator) => update({ separator })} />}
            </>
          )}
          {rule.kind === "date" && (
            <>
              <Select
                size="xs"
                label="Modified date as"
                allowDeselect={false}
                value={rule.format}
                onChange={(v) => v && update({ format: v as typeof rule.format })}
                data={DATE_FORMATS.map((f) => ({ value: f, label: `${formatDate(today, f)}  (${f})` }))}
              />
              {seg(
                rule.at,
                [
                  ["start", "Start"],
                  ["end", "End"],
                ],
                (v) => update({ at: v as "start" }),
              )}
              <SeparatorSelect value={rule.separator} onChange={(separator) => update({ separator })} />
            </>
          )}
          {rule.kind === "clean" && (
            <>
              <Select
                size="xs"
                label="Separators"
                allowDeselect={false}
                value={rule.spaces}
                onChange={(v) => v && update({ spaces: v as typeof rule.spaces })}
                data={[
                  { value: "keep", label: "Keep as they are" },
                  { value: "underscore", label: "Spaces \u2192 underscores" },
                  { value: "dash", label: "Spaces \u2192 dashes" },
                  { value: "fromUnderscore", label: "Underscores \u2192 spaces" },
                  { value: "fromDots", label: "Dots \u2192 spaces" },
                ]}
              />
              <Checkbox
                size="xs"
                label="Tidy repeated and edge spaces"
                checked={rule.tidy}
                onChange={(e) => update({ tidy: e.currentTarget.checked })}
              />
              <Checkbox
                size="xs"
                label="Remove accents (é → e)"
                checked={rule.accents}
                onChange={(e) => update({ accents: e.currentTarget.checked })}
              />
            </>
          )}
          {rule.kind === "extension" && (
            <>
              {seg(
                rule.to,
                [
                  ["lower", "lower"],
                  ["upper", "UPPER"],
                  ["set", "Change"],
                  ["remove", "Remove"],
                ],
                (v) => update({ to: v as "lower" }),
              )}
              {rule.to === "set" && (
                <TextInput
                  size="xs"
                  leftSection="."
                  placeholder="jpg"
                  value={rule.value}
                  onChange={(e) => update({ value: e.currentTarget.value })}
                />
              )}
              <Text size="xs" c="dimmed">
                Folders have no extension and are left as they are.
              </Text>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function SeparatorSelect({ value, onChange }: { value: string; onChange(v: string): void }) {
  return (
    <Select
      size="xs"
      label="Separator"
      allowDeselect={false}
      value={JSON.stringify(value)}
      onChange={(v) => v !== null && onChange(JSON.parse(v) as string)}
      data={SEPARATORS.map(([v, l]) => ({ value: JSON.stringify(v), label: l }))}
    />
  );
}
