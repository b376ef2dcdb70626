// The batch rename dialog's rules: the stacked rule cards, "Add rule" with its menu of kinds, and the
// numbering order while a number rule is on or the order was changed.
import { ActionIcon, Button, Group, Menu, Select, Text, Tooltip } from "@mantine/core";
import { IconArrowsSort, IconPlus } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { newRule, RULE_KINDS, type NumberOrder, type Rule, type RuleKind } from "./batch";
import { RuleCard } from "./RuleCard";

// Puts the keyboard in the first empty field (else the first field) of the card of the rule given to
// the setter it returns, once the card is drawn; the card of `initial` first.
export function useFocusRule(initial: string | null) {
  const [focusRule, setFocusRule] = useState<string | null>(initial);
  useEffect(() => {
    if (!focusRule) return;
    const t = setTimeout(() => {
      const card = document.querySelector<HTMLElement>(`[data-rule="${focusRule}"]`);
      const fields = [...(card?.querySelectorAll<HTMLInputElement>("input[type=text], input:not([type])") ?? [])];
      (fields.find((f) => f.value === "") ?? fields[0])?.focus();
      card?.scrollIntoView({ block: "nearest" });
      setFocusRule(null);
    }, 30);
    return () => clearTimeout(t);
  }, [focusRule]);
  return setFocusRule;
}

interface RulesColumnProps {
  rules: Rule[];
  setRules(change: (rules: Rule[]) => Rule[]): void;
  order: NumberOrder;
  setOrder(order: NumberOrder): void;
  reverse: boolean;
  setReverse(change: (reverse: boolean) => boolean): void;
  // Puts the keyboard in the first empty field of a rule's card, once it is drawn.
  focusRule(id: string): void;
}

export function RulesColumn({ rules, setRules, order, setOrder, reverse, setReverse, focusRule }: RulesColumnProps) {
  const update = (id: string, patch: Partial<Rule>) =>
    setRules((rs) => rs.map((r) => (r.id === id ? ({ ...r, ...patch } as Rule) : r)));
  const move = (i: number, by: number) =>
    setRules((rs) => {
      const j = i + by;
      if (j < 0 || j >= rs.length) return rs;
      const out = [...rs];
      [out[i], out[j]] = [out[j], out[i]];
      return out;
    });
  const add = (kind: RuleKind) => {
    const rule = newRule(kind);
    setRules((rs) => [...rs, rule]);
    focusRule(rule.id);
  };
  const numbering = rules.some((r) => r.enabled && r.kind === "number") || order !== "listed";

  return (
    <div className="batch__rules" data-testid="batch-rules">
      {rules.length === 0 && <Text size="sm">Add a rule to start renaming.</Text>}
      {rules.map((rule, i) => (
        <RuleCard
          key={rule.id}
          rule={rule}
          index={i}
          count={rules.length}
          update={(p) => update(rule.id, p)}
          move={(by) => move(i, by)}
          remove={() => setRules((rs) => rs.filter((r) => r.id !== rule.id))}
        />
      ))}
      <Menu width={300} position="bottom-start">
        <Menu.Target>
          <Button variant="light" size="xs" leftSection={<IconPlus size={14} />} data-testid="batch-add-rule">
            Add rule
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          {RULE_KINDS.map((k) => (
            <Menu.Item key={k.kind} onClick={() => add(k.kind)} data-kind={k.kind}>
              <div>{k.label}</div>
              <Text size="xs" c="dimmed">
                {k.hint}
              </Text>
            </Menu.Item>
          ))}
        </Menu.Dropdown>
      </Menu>
      {numbering && (
        <Group gap="xs" mt="sm" data-testid="batch-order">
          <Select
            label="Numbering order"
            size="xs"
            value={order}
            allowDeselect={false}
            onChange={(v) => setOrder((v as NumberOrder) ?? "listed")}
            data={[
              { value: "listed", label: "As listed" },
              { value: "name", label: "By name" },
              { value: "modified", label: "By date modified" },
              { value: "size", label: "By size" },
            ]}
          />
          <Tooltip label={reverse ? "Descending" : "Ascending"}>
            <ActionIcon
              variant={reverse ? "filled" : "subtle"}
              aria-label="Reverse order"
              onClick={() => setReverse((r) => !r)}
              mt={22}
            >
              <IconArrowsSort size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
      )}
    </div>
  );
}
