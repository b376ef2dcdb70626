// The batch rename dialog: stacked rules make the new names of a tab's chosen entries, shown old beside
// new with the changed characters marked; the core checks the whole plan (`rename_preview`, plan.ts)
// and performs it as one undoable step (`rename_batch`). The rules' column, the preview's rows, its
// list and the active row's details are beside it. Opened through showBatchRename (batchRenameHost.tsx).
import { Button, Group, Modal, SegmentedControl, Text } from "@mantine/core";
import { useEffect, useState } from "react";

import { renameBatch } from "../ipc/commands.gen";
import { readOutcome } from "../state/outcome";
import { normalise } from "../ipc/failure";
import {
  dialogTitle,
  newRule,
  renameButtonText,
  replaceEverywhere,
  type Counts,
  type NumberOrder,
  type Row,
  type Rule,
} from "./batch";
import { useNamePick, type Item } from "./cells";
import { PickedText, RowDetails } from "./RowDetails";
import { useRenamePlan } from "./plan";
import { PreviewList } from "./Preview";
import { usePreviewList } from "./previewList";
import { RulesColumn, useFocusRule } from "./RulesColumn";
import { useRowEdits } from "./rowEdits";
import type { LazyDialogProps } from "../menus/lazyDialog";
import type { BatchRenameRequest } from "./batchRenameHost";
import "./rename.css";

// The rules of the last use, kept for the page's life.
const kept: { rules: Rule[] | null } = { rules: null };

function keepRules(rules: Rule[]): void {
  kept.rules = rules;
}

// The line above the buttons: why the rename cannot start yet, or that the names are being checked.
function statusOf(
  rows: readonly Row<Item>[],
  runError: string | null,
  planError: string | null,
  checking: boolean,
  counts: Counts,
): { text: string; red: boolean } | null {
  const problems = rows.filter((r) => r.problem !== null);
  if (runError) return { text: runError, red: true };
  if (problems.length === 1) return { text: `\u201c${problems[0].newName}\u201d: ${problems[0].problem}`, red: true };
  if (problems.length > 1) return { text: `Fix ${problems.length} problems to continue`, red: true };
  if (planError !== null) return { text: planError, red: true };
  if (checking) return { text: "Checking names\u2026", red: false };
  if (counts.renamed === 0) return { text: "No names change yet", red: false };
  return null;
}

function Footer(p: {
  close(): void;
  status: { text: string; red: boolean } | null;
  reset(): void;
  canRename: boolean;
  running: boolean;
  rename(): void;
  renamed: number;
}) {
  return (
    <Group justify="space-between" mt="md" wrap="nowrap">
      <Button variant="subtle" onClick={p.reset}>
        Reset
      </Button>
      <Text size="sm" c={p.status?.red ? "red" : "dimmed"} className="batch__status truncate" data-testid="batch-status">
        {p.status?.text ?? ""}
      </Text>
      <Group gap="xs" wrap="nowrap">
        <Button variant="default" onClick={p.close}>
          Cancel
        </Button>
        <Button disabled={!p.canRename} loading={p.running} onClick={p.rename} data-testid="batch-rename-button">
          {renameButtonText(p.renamed)}
        </Button>
      </Group>
    </Group>
  );
}

export default function BatchRenameDialog({ request, close }: LazyDialogProps<BatchRenameRequest>) {
  const [rules, setRules] = useState<Rule[]>(() => kept.rules ?? [newRule("replace")]);
  const [order, setOrder] = useState<NumberOrder>("listed");
  const [reverse, setReverse] = useState(false);
  const { excluded, setExcluded, typed, setTyped, forgetTyped, include } = useRowEdits();
  const [filter, setFilter] = useState<"all" | "changed" | "problems">("all");
  const [running, setRunning] = useState(false);
  const [runError, setRunError] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const [editing, setEditing] = useState<string | null>(null);
  const setFocusRule = useFocusRule(rules[0]?.id ?? null);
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

  const shown = rows.filter((r) => (filter === "changed" ? r.changed : filter === "problems" ? r.problem !== null : true));
  const view = usePreviewList(shown, editing, setEditing);
  const { activeRow } = view;

  const waiting = included.length > 0 && !currentPlan && !(planError && planError.input === input);
  const status = statusOf(
    rows,
    runError,
    planError && planError.input === input ? planError.message : null,
    waiting && showChecking,
    counts,
  );
  const canRename = !running && !waiting && !rows.some((r) => r.problem !== null) && counts.renamed > 0 && currentPlan !== null;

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

  const saveTyped = (row: Row<Item>, text: string) => {
    const name = text.replace(/[\r\n]+/g, "");
    setTyped((t) => new Map(t).set(row.key, name));
    setEditing(null);
    view.list.current?.focus();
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
          <RulesColumn
            rules={rules}
            setRules={setRules}
            order={order}
            setOrder={setOrder}
            reverse={reverse}
            setReverse={setReverse}
            focusRule={setFocusRule}
          />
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
            <PreviewList
              shown={shown}
              filter={filter}
              editing={editing}
              view={view}
              include={include}
              edit={setEditing}
              saveTyped={saveTyped}
              forgetTyped={forgetTyped}
            />
            {activeRow && <RowDetails row={activeRow} edit={setEditing} forgetTyped={forgetTyped} />}
            <PickedText
              picked={picked}
              replaceAll={() => {
                const next = replaceEverywhere(rules, picked);
                setRules(next.rules);
                setFocusRule(next.focus);
              }}
            />
            <Text size="xs" c="dimmed" data-testid="batch-summary">
              {`${counts.unchanged} unchanged`}
              {counts.skipped > 0 ? ` \u00b7 ${counts.skipped} skipped` : ""}
            </Text>
          </div>
        </div>
        <Footer
          close={close}
          status={status}
          reset={() => {
            setRules([newRule("replace")]);
            setTyped(new Map());
            setExcluded(new Set());
            setOrder("listed");
            setReverse(false);
          }}
          canRename={canRename}
          running={running}
          rename={() => void doRename()}
          renamed={counts.renamed}
        />
      </div>
    </Modal>
  );
}
