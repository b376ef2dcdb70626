// The new names of a batch rename and the core's check of them: the rows the rules make of the chosen
// entries (in the numbering order), and the plan the core answers for the included ones, asked for
// 150 ms after the last change (a newer request replaces an older one).
import { useEffect, useMemo, useState } from "react";

import { renamePreview } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import type { PaneId } from "../state/types";
import { countsOf, ordered, rowsOf, type NumberOrder, type Rule } from "./batch";
import type { Item } from "./cells";

const keyOf = (e: Item) => e.reference ?? e.name;
const PREVIEW_DELAY_MS = 150;
const CHECKING_DELAY_MS = 600;

interface Plan {
  id: string;
  // The request it answers.
  input: string;
  errors: Map<string, string | null>;
}

function readPlan(value: unknown, keys: readonly string[], input: string): Plan {
  const v = value as { id?: unknown; rows?: unknown };
  const rows = Array.isArray(v?.rows) ? (v.rows as { error?: unknown }[]) : [];
  const errors = new Map<string, string | null>();
  rows.forEach((r, i) => errors.set(keys[i], typeof r?.error === "string" ? r.error : null));
  return { id: String(v?.id ?? ""), input, errors };
}

export function useRenamePlan(
  request: { paneId: PaneId; tabId: string; files: readonly Item[] },
  rules: Rule[],
  order: NumberOrder,
  reverse: boolean,
  excluded: ReadonlySet<string>,
  typed: ReadonlyMap<string, string>,
  retry: number,
) {
  const [plan, setPlan] = useState<Plan | null>(null);
  const [planError, setPlanError] = useState<{ input: string; message: string } | null>(null);
  const [showChecking, setShowChecking] = useState(false);
  const items = useMemo(() => ordered(request.files as Item[], order, reverse), [request.files, order, reverse]);
  const baseRows = useMemo(() => rowsOf(items, keyOf, rules, excluded, typed), [items, rules, excluded, typed]);
  const included = baseRows.filter((r) => !r.skipped);
  const input = JSON.stringify([request.paneId, request.tabId, included.map((r) => [r.key, r.newName]), retry]);
  const currentPlan = plan && plan.input === input ? plan : null;
  const rows = useMemo(
    () => (currentPlan ? rowsOf(items, keyOf, rules, excluded, typed, currentPlan.errors) : baseRows),
    [currentPlan, items, rules, excluded, typed, baseRows],
  );
  const counts = countsOf(rows);

  // The core's check of the plan, 150 ms after the last change; a newer request replaces an older one.
  useEffect(() => {
    if (included.length === 0) return;
    const keys = included.map((r) => r.key);
    const names = included.map((r) => r.newName);
    let live = true;
    const timer = setTimeout(() => {
      renamePreview({ paneId: request.paneId, tabId: request.tabId, fileNames: keys, newNames: names }).then(
        (answer) => live && setPlan(readPlan(answer, keys, input)),
        (error) => live && setPlanError({ input, message: normalise(error).message }),
      );
    }, PREVIEW_DELAY_MS);
    setShowChecking(false);
    const checking = setTimeout(() => live && setShowChecking(true), CHECKING_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
      clearTimeout(checking);
    };
    // The input text stands for everything the request depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [input]);

  return { rows, included, input, currentPlan, counts, planError, showChecking, dropPlan: () => setPlan(null) };
}
