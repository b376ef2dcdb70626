// The batch rename dialog: stacked rules make the new names of a tab's chosen entries, shown old beside
// new with the changed characters marked; the core checks the whole plan (`rename_preview`) and
// performs it as one undoable step (`rename_batch`). Mount <BatchRenameHost/> once;
// showBatchRename(request) opens it.
import {
  ActionIcon,
  Button,
  Checkbox,
  Group,
  Menu,
  Modal,
  SegmentedControl,
  Select,
  Text,
  Tooltip,
  UnstyledButton,
} from "@mantine/core";
import { IconAlertTriangle, IconArrowRight, IconArrowsSort, IconPencil, IconPlus, IconRestore } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";

import { renameBatch } from "../ipc/commands.gen";
import type { PaneId } from "../state/types";
import { readOutcome, type Outcome } from "../state/outcome";
import { normalise } from "../ipc/failure";
import {
  dialogTitle,
  markChanges,
  newRule,
  renameButtonText,
  replaceEverywhere,
  RULE_KINDS,
  type NumberOrder,
  type Row,
  type Rule,
  type RuleKind,
} from "./batch";
import { CopyButton, Fitted, Marked, NameEditor, useNamePick, type Item } from "./cells";
import { useRenamePlan } from "./plan";
import { RuleCard } from "./RuleCard";
import { dialogSlot } from "../menus/slot";
import "./rename.css";

export interface BatchRenameRequest {
  // Called once the dialog has closed, however it closed.
  closed?(): void;
  paneId: PaneId;
  tabId: string;
  // The chosen entries, at least one; search hits carry a `reference`.
  files: readonly Item[];
  done(outcome: Outcome, renamed: number): void;
}

const slot = dialogSlot<BatchRenameRequest>();
export const showBatchRename = (request: BatchRenameRequest): void => slot.show(request);
const close = (): void => slot.close();

// The rules of the last use, kept for the page's life.
const kept: { rules: Rule[] | null } = { rules: null };

function keepRules(rules: Rule[]): void {
  kept.rules = rules;
}

export function BatchRenameHost() {
  const request = slot.useCurrent();
  if (!request) return null;
  return <BatchRenameDialog key={request.id} request={request} />;
}

const ROW = 34;
const HEADER = 30;
const OVERSCAN = 6;

function BatchRenameDialog({ request }: { request: BatchRenameRequest & { id: number } }) {
  const [rules, setRules] = useState<Rule[]>(() => kept.rules ?? [newRule("replace")]);
  const [order, setOrder] = useState<NumberOrder>("listed");
  const [reverse, setReverse] = useState(false);
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());
  const [typed, setTyped] = useState<ReadonlyMap<string, string>>(new Map());
  const [filter, setFilter] = useState<"all" | "changed" | "problems">("all");
  const [running, setRunning] = useState(false);
  const [runError, setRunError] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const [active, setActive] = useState(0);
  const [editing, setEditing] = useState<string | null>(null);
  const [focusRule, setFocusRule] = useState<string | null>(rules[0]?.id ?? null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const list = useRef<HTMLDivElement>(null);
  const picked = useNamePick();

  const { rows, included, input, currentPlan, counts, planError, showChecking, dropPlan } = useRenamePlan(
    request,
    rules,
    order,
    reverse,
    excluded,
    typed,
    retry,
  );

  // The rules come back at the next opening, also after closing without renaming.
  useEffect(() => keepRules(rules), [rules]);

  useEffect(() => {
    if (counts.problems === 0 && filter === "problems") setFilter("all");
  }, [counts.problems, filter]);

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

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const shown = rows.filter((r) => (filter === "changed" ? r.changed : filter === "problems" ? r.problem !== null : true));
  const at = Math.min(active, Math.max(0, shown.length - 1));
  const activeRow: Row<Item> | undefined = shown[at];
  const first = Math.max(0, Math.floor(scrollTop / ROW) - OVERSCAN);
  const last = Math.min(shown.length, Math.ceil((scrollTop + height) / ROW) + OVERSCAN);

  const waiting = included.length > 0 && !currentPlan && !(planError && planError.input === input);
  const problems = rows.filter((r) => r.problem !== null);
  const status: { text: string; red: boolean } | null = runError
    ? { text: runError, red: true }
    : problems.length === 1
      ? { text: `\u201c${problems[0].newName}\u201d: ${problems[0].problem}`, red: true }
      : problems.length > 1
        ? { text: `Fix ${problems.length} problems to continue`, red: true }
        : planError && planError.input === input
          ? { text: planError.message, red: true }
          : waiting && showChecking
            ? { text: "Checking names\u2026", red: false }
            : counts.renamed === 0
              ? { text: "No names change yet", red: false }
              : null;
  const canRename = !running && !waiting && problems.length === 0 && counts.renamed > 0 && currentPlan !== null;

  const doRename = async () => {
    if (!canRename || !currentPlan) return;
    setRunning(true);
    setRunError(null);
    try {
      const outcome = readOutcome(await renameBatch({ id: currentPlan.id }));
      keepRules(rules);
      close();
      request.done(outcome, counts.renamed);
    } catch (error) {
      setRunError(normalise(error).message);
      dropPlan();
      setRetry((n) => n + 1);
      setRunning(false);
    }
  };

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
    setFocusRule(rule.id);
  };
  const numbering = rules.some((r) => r.enabled && r.kind === "number") || order !== "listed";

  const onListKey = (e: React.KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || editing) return;
    const page = Math.max(1, Math.floor(height / ROW) - 1);
    const next =
      e.key === "ArrowDown"
        ? at + 1
        : e.key === "ArrowUp"
          ? at - 1
          : e.key === "PageDown"
            ? at + page
            : e.key === "PageUp"
              ? at - page
              : e.key === "Home"
                ? 0
                : e.key === "End"
                  ? shown.length - 1
                  : null;
    if (next !== null) {
      e.preventDefault();
      const n = Math.max(0, Math.min(shown.length - 1, next));
      setActive(n);
      const el = list.current;
      if (el) {
        const top = n * ROW;
        if (top < el.scrollTop) el.scrollTop = top;
        else if (top + ROW > el.scrollTop + el.clientHeight - HEADER) el.scrollTop = top + ROW - el.clientHeight + HEADER;
      }
    } else if ((e.key === "Enter" || e.key === "F2") && activeRow && !activeRow.skipped) {
      e.preventDefault();
      setEditing(activeRow.key);
    }
  };

  const saveTyped = (row: Row<Item>, text: string) => {
    const name = text.replace(/[\r\n]+/g, "");
    setTyped((t) => new Map(t).set(row.key, name));
    setEditing(null);
    list.current?.focus();
  };

  return (
    <Modal
      opened
      onClose={close}
      title={dialogTitle(request.files)}
      size={1080}
      closeOnClickOutside={false}
      data-testid="batch-rename"
    >
      <div
        onKeyDown={(e) => {
          if (e.key === "Enter" && e.ctrlKey) {
            e.preventDefault();
            void doRename();
          }
        }}
      >
        <div className="batch">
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
          <div className="batch__preview">
            <SegmentedControl
              size="xs"
              value={filter}
              onChange={(v) => setFilter(v as typeof filter)}
              data={[
                { value: "all", label: `All ${rows.length}` },
                { value: "changed", label: `Renamed ${counts.renamed}` },
                { value: "problems", label: `Problems ${counts.problems}`, disabled: counts.problems === 0 },
              ]}
            />
            <div
              className="batch__list"
              ref={list}
              tabIndex={0}
              role="grid"
              aria-label="Preview"
              data-testid="batch-list"
              onKeyDown={onListKey}
              onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
            >
              <div className="batch__header" style={{ height: HEADER }}>
                <span />
                <span>Current name</span>
                <span />
                <span>New name</span>
                <span />
              </div>
              {shown.length === 0 && (
                <div className="batch__empty">
                  {filter === "changed" ? "No names change with these rules yet." : "Nothing to show."}
                </div>
              )}
              <div style={{ height: shown.length * ROW, position: "relative" }}>
                {shown.slice(first, last).map((row, k) => {
                  const i = first + k;
                  const marks = markChanges(row.item.name, row.newName);
                  return (
                    <div
                      key={row.key}
                      role="row"
                      className={`batch__row${i === at ? " batch__row--active" : ""}`}
                      style={{ top: i * ROW, height: ROW }}
                      data-testid="batch-row"
                      data-old={row.item.name}
                      data-new={row.newName}
                      data-skipped={row.skipped}
                      data-problem={row.problem ?? ""}
                      onMouseDown={() => setActive(i)}
                    >
                      <Checkbox
                        size="xs"
                        aria-label={`Rename ${row.item.name}`}
                        checked={!row.skipped}
                        onChange={(e) => {
                          const on = e.currentTarget.checked;
                          setExcluded((s) => {
                            const n = new Set(s);
                            if (on) n.delete(row.key);
                            else n.add(row.key);
                            return n;
                          });
                        }}
                      />
                      <span className="batch__name" title={row.item.name}>
                        <Fitted
                          name={row.item.name}
                          segments={row.changed ? marks.old : [{ text: row.item.name, changed: false }]}
                          kind="old"
                        />
                      </span>
                      <IconArrowRight size={14} aria-hidden />
                      {editing === row.key ? (
                        <NameEditor row={row} save={(t) => saveTyped(row, t)} cancel={() => setEditing(null)} />
                      ) : (
                        <UnstyledButton
                          className="batch__name"
                          title={`${row.newName} \u2014 double-click or press Enter to edit`}
                          onDoubleClick={() => !row.skipped && setEditing(row.key)}
                          onKeyDown={(e) => {
                            if ((e.key === "Enter" || e.key === "F2") && !row.skipped) {
                              e.preventDefault();
                              e.stopPropagation();
                              setEditing(row.key);
                            }
                          }}
                        >
                          {row.skipped ? (
                            "Skipped"
                          ) : (
                            <Fitted
                              name={row.newName}
                              segments={row.changed ? marks.new : [{ text: row.newName, changed: false }]}
                              kind="new"
                            />
                          )}
                        </UnstyledButton>
                      )}
                      <span className="batch__state">
                        {row.problem ? (
                          <Tooltip label={row.problem}>
                            <IconAlertTriangle size={16} color="var(--mantine-color-red-6)" aria-label={row.problem} />
                          </Tooltip>
                        ) : row.typed ? (
                          <Tooltip label="Typed by you · click to use the rules again">
                            <ActionIcon
                              size="sm"
                              variant="subtle"
                              aria-label="Use the rules for this name"
                              onClick={() =>
                                setTyped((t) => {
                                  const n = new Map(t);
                                  n.delete(row.key);
                                  return n;
                                })
                              }
                            >
                              <IconRestore size={14} />
                            </ActionIcon>
                          </Tooltip>
                        ) : null}
                      </span>
                    </div>
                  );
                })}
              </div>
            </div>
            {activeRow && (
              <div className="batch__inspector" data-testid="batch-inspector">
                <div>
                  <Group justify="space-between" gap="xs" wrap="nowrap">
                    <Text size="xs" c="dimmed">
                      Current
                    </Text>
                    <CopyButton text={activeRow.item.name} label="Copy current name" testId="batch-copy-current" />
                  </Group>
                  <div className="batch__whole" data-whole-name="old" data-testid="batch-current">
                    <Marked
                      segments={
                        activeRow.changed
                          ? markChanges(activeRow.item.name, activeRow.newName).old
                          : [{ text: activeRow.item.name, changed: false }]
                      }
                      kind="old"
                    />
                  </div>
                </div>
                <div>
                  <Group justify="space-between" gap="xs" wrap="nowrap">
                    <Text size="xs" c="dimmed">
                      New
                    </Text>
                    <Group gap={4} wrap="nowrap">
                      {activeRow.typed && (
                        <Button
                          size="compact-xs"
                          variant="subtle"
                          leftSection={<IconRestore size={12} />}
                          onClick={() =>
                            setTyped((t) => {
                              const n = new Map(t);
                              n.delete(activeRow.key);
                              return n;
                            })
                          }
                        >
                          Use the rules for this name
                        </Button>
                      )}
                      {!activeRow.skipped && (
                        <CopyButton text={activeRow.newName} label="Copy new name" testId="batch-copy-new" />
                      )}
                      {!activeRow.skipped && (
                        <Button
                          size="compact-xs"
                          variant="subtle"
                          leftSection={<IconPencil size={12} />}
                          onClick={() => setEditing(activeRow.key)}
                        >
                          Edit this name (Enter)
                        </Button>
                      )}
                    </Group>
                  </Group>
                  <div
                    className={`batch__whole${activeRow.changed ? "" : " batch__whole--same"}`}
                    data-whole-name={activeRow.skipped ? undefined : "new"}
                    data-testid="batch-new"
                  >
                    {activeRow.skipped ? (
                      "Skipped \u2014 keeps its current name"
                    ) : (
                      <Marked
                        segments={
                          activeRow.changed
                            ? markChanges(activeRow.item.name, activeRow.newName).new
                            : [{ text: activeRow.newName, changed: false }]
                        }
                        kind="new"
                      />
                    )}
                  </div>
                </div>
                {activeRow.problem && (
                  <Text size="xs" c="red">
                    {activeRow.problem}
                  </Text>
                )}
              </div>
            )}
            {picked !== "" ? (
              <Group gap="xs" wrap="nowrap" className="batch__picked" data-testid="batch-picked">
                <Text size="xs" className="truncate">
                  Selected <code>{picked}</code>
                </Text>
                <CopyButton text={picked} label="Copy" testId="batch-copy-picked" />
                <Button
                  size="compact-xs"
                  variant="light"
                  data-testid="batch-replace-all"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => {
                    const next = replaceEverywhere(rules, picked);
                    setRules(next.rules);
                    setFocusRule(next.focus);
                  }}
                >
                  Replace in all names
                </Button>
              </Group>
            ) : (
              <Text size="xs" c="dimmed" data-testid="batch-hint">
                Select part of a name to copy it or replace it everywhere · ↑↓ to browse
              </Text>
            )}
            <Text size="xs" c="dimmed" data-testid="batch-summary">
              {`${counts.unchanged} unchanged`}
              {counts.skipped > 0 ? ` \u00b7 ${counts.skipped} skipped` : ""}
            </Text>
          </div>
        </div>
        <Group justify="space-between" mt="md" wrap="nowrap">
          <Button
            variant="subtle"
            onClick={() => {
              setRules([newRule("replace")]);
              setTyped(new Map());
              setExcluded(new Set());
              setOrder("listed");
              setReverse(false);
            }}
          >
            Reset
          </Button>
          <Text size="sm" c={status?.red ? "red" : "dimmed"} className="batch__status truncate" data-testid="batch-status">
            {status?.text ?? ""}
          </Text>
          <Group gap="xs" wrap="nowrap">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button disabled={!canRename} loading={running} onClick={() => void doRename()} data-testid="batch-rename-button">
              {renameButtonText(counts.renamed)}
            </Button>
          </Group>
        </Group>
      </div>
    </Modal>
  );
}
