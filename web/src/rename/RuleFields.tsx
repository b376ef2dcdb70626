// The fields of a rule of the batch rename dialog, one set for each kind of rule.
import { Checkbox, Group, NumberInput, SegmentedControl, Select, Text, TextInput } from "@mantine/core";

import { DATE_FORMATS, findPattern, formatDate, SEPARATORS, type Rule } from "./batch";

type Update = (p: Partial<Rule>) => void;
type Of<K extends Rule["kind"]> = { rule: Extract<Rule, { kind: K }>; update: Update };

const PLACES: [string, string][] = [
  ["start", "Start"],
  ["end", "End"],
  ["index", "Position"],
];

const num = (v: string | number, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const seg = (value: string, data: [string, string][], on: (v: string) => void) => (
  <SegmentedControl size="xs" value={value} onChange={on} data={data.map(([v, l]) => ({ value: v, label: l }))} />
);

export function RuleFields({ rule, update }: { rule: Rule; update: Update }) {
  return (
    <>
      {rule.kind === "replace" && <ReplaceFields rule={rule} update={update} />}
      {rule.kind === "insert" && <InsertFields rule={rule} update={update} />}
      {rule.kind === "remove" && <RemoveFields rule={rule} update={update} />}
      {rule.kind === "case" && <CaseFields rule={rule} update={update} />}
      {rule.kind === "number" && <NumberFields rule={rule} update={update} />}
      {rule.kind === "date" && <DateFields rule={rule} update={update} />}
      {rule.kind === "clean" && <CleanFields rule={rule} update={update} />}
      {rule.kind === "extension" && <ExtensionFields rule={rule} update={update} />}
    </>
  );
}

// Find and replace: the text or pattern, its options, and what replaces it.
function ReplaceFields({ rule, update }: Of<"replace">) {
  const pattern = findPattern(rule);
  return (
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
  );
}

// Insert: the text and where it goes.
function InsertFields({ rule, update }: Of<"insert">) {
  return (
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
        <NumberInput size="xs" label="Position" min={1} value={rule.index} onChange={(v) => update({ index: num(v, 1) })} />
      )}
    </>
  );
}

// Remove: how many characters, and from where.
function RemoveFields({ rule, update }: Of<"remove">) {
  return (
    <>
      <NumberInput size="xs" label="Characters" min={0} value={rule.count} onChange={(v) => update({ count: num(v, 0) })} />
      {seg(rule.from, PLACES, (v) => update({ from: v as "start" }))}
      {rule.from === "index" && (
        <NumberInput size="xs" label="From position" min={1} value={rule.index} onChange={(v) => update({ index: num(v, 1) })} />
      )}
    </>
  );
}

// Change case: to which.
function CaseFields({ rule, update }: Of<"case">) {
  return seg(
    rule.to,
    [
      ["lower", "lower"],
      ["upper", "UPPER"],
      ["title", "Title"],
      ["sentence", "Sentence"],
    ],
    (v) => update({ to: v as "lower" }),
  );
}

// Number: where the number goes, its start, step and digits, and the separator beside it.
function NumberFields({ rule, update }: Of<"number">) {
  return (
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
  );
}

// Modified date: its format, where it goes and the separator beside it.
function DateFields({ rule, update }: Of<"date">) {
  const today = Date.now() / 1000;
  return (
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
  );
}

// Clean up: the separators, the spaces and the accents.
function CleanFields({ rule, update }: Of<"clean">) {
  return (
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
  );
}

// Extension: its case, a new one or none.
function ExtensionFields({ rule, update }: Of<"extension">) {
  return (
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
