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
  NumberInput,
  SegmentedControl,
  Select,
  Switch,
  Text,
  TextInput,
  Tooltip,
  UnstyledButton,
} from "@mantine/core";
import {
  IconArrowDown,
  IconArrowRight,
  IconArrowUp,
  IconArrowsSort,
  IconCheck,
  IconCopy,
  IconPencil,
  IconPlus,
  IconRestore,
  IconTrash,
  IconAlertTriangle,
} from "@tabler/icons-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { renameBatch, renamePreview } from "../ipc/commands.gen";
import type { FileMeta, PaneId } from "../state/types";
import { readOutcome, type Outcome } from "../state/outcome";
import { normalise } from "../ipc/failure";
import {
  countsOf,
  DATE_FORMATS,
  dialogTitle,
  findPattern,
  fitName,
  formatDate,
  markChanges,
  newRule,
  ordered,
  renameButtonText,
  replaceEverywhere,
  RULE_KINDS,
  ruleSummary,
  rowsOf,
  SEPARATORS,
  splitSegments,
  type NumberOrder,
  type Row,
  type Rule,
  type RuleKind,
  type Segment,
} from "./batch";
import { dialogSlot } from "../menus/slot";
import { writeClipboard } from "../menus/copy";
import { reportError } from "../failures";
import "./rename.css";

export interface BatchRenameRequest {
  // Called once the dialog has closed, however it closed.
  closed?(): void;
  paneId: PaneId;
  tabId: string;
  // The chosen entries, at least one; search hits carry a `reference`.
  files: readonly (FileMeta & { reference?: string })[];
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

type Item = FileMeta & { reference?: string };
const keyOf = (e: Item) => e.reference ?? e.name;
const ROW = 34;
const HEADER = 30;
const OVERSCAN = 6;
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

function Marked({ segments, kind }: { segments: Segment[]; kind: "old" | "new" }) {
  return (
    <>
      {segments.map((s, i) =>
        s.changed ? (
          <mark key={i} className={`batch__${kind}`}>
            {s.text}
          </mark>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

// A name in a cell: whole when short, else a head that may be cut with an ellipsis and a tail that
// always shows.
function Fitted({ name, segments, kind }: { name: string; segments: Segment[]; kind: "old" | "new" }) {
  const { head, tail } = fitName(name);
  if (tail === "") return <Marked segments={segments} kind={kind} />;
  const [before, after] = splitSegments(segments, head.length);
  return (
    <span className="batch__fit">
      <span className="batch__fit-head">
        <Marked segments={before} kind={kind} />
      </span>
      <span className="batch__fit-tail">
        <Marked segments={after} kind={kind} />
      </span>
    </span>
  );
}

const COPIED_MS = 1400;

// A button that copies a text and says "Copied" for a moment.
function CopyButton({ text, label, testId }: { text: string; label: string; testId: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <Button
      size="compact-xs"
      variant="subtle"
      leftSection={copied ? <IconCheck size={12} /> : <IconCopy size={12} />}
      aria-label={copied ? "Copied" : label}
      data-testid={testId}
      // Keeps a selection of part of a name while its text is copied.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() =>
        void writeClipboard(text).then((ok) =>
          ok ? setCopied(true) : reportError(new Error("The text could not be copied to the clipboard")),
        )
      }
    >
      {copied ? "Copied" : label}
    </Button>
  );
}

// The text selected with the mouse inside one of the inspector's whole names, or "".
function useNamePick(): string {
  const [picked, setPicked] = useState("");
  useEffect(() => {
    const onChange = () => {
      const sel = document.getSelection();
      const inName = (n: Node | null | undefined) =>
        !!(n instanceof Element ? n : n?.parentElement)?.closest("[data-whole-name]");
      const text = sel && !sel.isCollapsed && inName(sel.anchorNode) && inName(sel.focusNode) ? sel.toString() : "";
      setPicked(text.replace(/[\r\n]+/g, ""));
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, []);
  return picked;
}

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
  const [plan, setPlan] = useState<Plan | null>(null);
  const [planError, setPlanError] = useState<{ input: string; message: string } | null>(null);
  const [showChecking, setShowChecking] = useState(false);
  const [active, setActive] = useState(0);
  const [editing, setEditing] = useState<string | null>(null);
  const [focusRule, setFocusRule] = useState<string | null>(rules[0]?.id ?? null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const list = useRef<HTMLDivElement>(null);
  const picked = useNamePick();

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
      setPlan(null);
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

function NameEditor({ row, save, cancel }: { row: Row<Item>; save(text: string): void; cancel(): void }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    const dot = row.item.is_dir ? -1 : row.newName.lastIndexOf(".");
    el.setSelectionRange(0, dot > 0 ? dot : row.newName.length);
  }, [row.item.is_dir, row.newName]);
  const finish = (keep: boolean) => {
    if (done.current) return;
    done.current = true;
    if (keep) save(ref.current?.value ?? row.newName);
    else cancel();
  };
  return (
    <textarea
      ref={ref}
      className="batch__editor"
      rows={1}
      defaultValue={row.newName}
      aria-label={`New name for ${row.item.name}`}
      data-testid="batch-editor"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter" && !e.ctrlKey) {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

const PLACES: [string, string][] = [
  ["start", "Start"],
  ["end", "End"],
  ["index", "Position"],
];

function RuleCard({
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
