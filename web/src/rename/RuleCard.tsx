// One rule of the batch rename dialog as a card: its switch, summary and order buttons, and the fields
// of its kind (RuleFields.tsx).
import { ActionIcon, Group, Switch, Text } from "@mantine/core";
import { IconArrowDown, IconArrowUp, IconTrash } from "@tabler/icons-react";

import { RULE_KINDS, ruleSummary, type Rule } from "./batch";
import { RuleFields } from "./RuleFields";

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
          <RuleFields rule={rule} update={update} />
        </div>
      )}
    </div>
  );
}
