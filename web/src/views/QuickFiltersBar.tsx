// The quick filters bar of a folder: the kinds of file and the times of change, each a row of pills
// with their counts, and how many entries match both.
import { Button, Chip, Group, Text } from "@mantine/core";

import { DEFAULT_QUICK_FILTER, QUICK_KINDS, QUICK_MODIFIED, type QuickCounts, type QuickFilterValue } from "../files/visible";
import { formatCount } from "../format/format";

const number = new Intl.NumberFormat();
const n = (count: number) => number.format(count);

interface Props {
  value: QuickFilterValue;
  counts: QuickCounts;
  onChange(value: QuickFilterValue): void;
}

export function QuickFiltersBar({ value, counts, onChange }: Props) {
  const set = value.kind !== "all" || value.modified !== "all";
  const kinds = QUICK_KINDS.filter((k) => k.value === "all" || counts.kinds[k.value] > 0 || k.value === value.kind);
  const times = QUICK_MODIFIED.filter((m) => m.value === "all" || counts.modified[m.value] > 0 || m.value === value.modified);
  return (
    <section
      className="quick-filters"
      aria-label="Quick filters for this folder"
      data-testid="quick-filters"
      // Space and Enter work the pills here, not the window's actions.
      onKeyDown={(e) => {
        const plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
        if (plain && (e.key === " " || e.key === "Enter")) e.stopPropagation();
      }}
    >
      <Group gap={6} role="group" aria-label="Filter by type" wrap="wrap">
        <Text size="xs" c="dimmed" className="quick-filters__label">
          Type
        </Text>
        {kinds.map((k) => (
          <Chip
            key={k.value}
            size="xs"
            checked={value.kind === k.value}
            onChange={() => onChange({ ...value, kind: value.kind === k.value ? "all" : k.value })}
            data-testid="quick-kind"
            data-value={k.value}
          >
            {k.label} {n(counts.kinds[k.value])}
          </Chip>
        ))}
      </Group>
      <Group gap={6} role="group" aria-label="Filter by modified date" wrap="wrap">
        <Text size="xs" c="dimmed" className="quick-filters__label">
          Modified
        </Text>
        {times.map((m) => (
          <Chip
            key={m.value}
            size="xs"
            checked={value.modified === m.value}
            title={m.value === "week" ? "Modified since Monday in this folder" : undefined}
            onChange={() => onChange({ ...value, modified: value.modified === m.value ? "all" : m.value })}
            data-testid="quick-modified"
            data-value={m.value}
          >
            {m.label} {n(counts.modified[m.value])}
          </Chip>
        ))}
      </Group>
      <Group gap={8} className="quick-filters__summary">
        <Text size="xs" aria-live="polite" data-testid="quick-count">
          {formatCount(counts.both, "item")}
        </Text>
        {set && (
          <Button
            size="compact-xs"
            variant="subtle"
            aria-label="Clear quick filters"
            onClick={() => onChange(DEFAULT_QUICK_FILTER)}
          >
            Clear
          </Button>
        )}
      </Group>
    </section>
  );
}
