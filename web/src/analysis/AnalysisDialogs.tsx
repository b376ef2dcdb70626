// The folder analysis dialogs: "Compare and sync folders", "Duplicate files" and "Clean folder". Mount
// <AnalysisHost/> once; openCompare, openDuplicates and openClean open them from anywhere. The window
// gives the handlers that apply an outcome and show a folder.
import {
  Alert,
  Button,
  Checkbox,
  Group,
  Loader,
  Modal,
  Pagination,
  Progress,
  ScrollArea,
  Select,
  Stack,
  Table,
  Text,
  TextInput,
  UnstyledButton,
} from "@mantine/core";
import { IconChevronDown, IconChevronRight, IconFile, IconFolder } from "@tabler/icons-react";
import { useEffect, useMemo, useState } from "react";

import { formatSize } from "../format/format";
import { folderUsage, type UsageProgress } from "../ipc/commands";
import * as gen from "../ipc/commands.gen";
import { dialogSlot } from "./slot";
import { TaskRunner, operationTask, type TaskState } from "./taskRunner";
import {
  canApply,
  changedRows,
  pageCount,
  pageIndexes,
  resultLine,
  selectable,
  selectedIndexes,
  statusLabel,
  toggleChanged,
  type Comparison,
} from "./compareModel";
import {
  SIZE_CHOICES,
  checkState,
  shareText,
  stripSegments,
  toggleSelected,
  treeKey,
  treeRows,
  withoutTrashed,
  type UsageNode,
} from "./usageModel";
import "./analysis.css";

// What the window lends the dialogs.
export interface AnalysisHandlers {
  applyOutcome: (outcome: gen.Outcome) => void;
  reveal: (folder: string, select?: string) => void;
}

type Request =
  | { kind: "compare"; source: string; destination: string }
  | { kind: "duplicates"; paneId: gen.PaneId; tabId: string }
  | { kind: "clean"; path: string };

const slot = dialogSlot<Request>();
let handlers: AnalysisHandlers = { applyOutcome: () => undefined, reveal: () => undefined };
const open = (request: Request) => slot.open(request);
const close = () => slot.close();

export const openCompare = (source: string, destination: string) => open({ kind: "compare", source, destination });
export const openDuplicates = (paneId: gen.PaneId, tabId: string) => open({ kind: "duplicates", paneId, tabId });
export const openClean = (path: string) => open({ kind: "clean", path });
export function setAnalysisHandlers(h: AnalysisHandlers): void {
  handlers = h;
}

export function AnalysisHost() {
  const request = slot.use();
  if (!request) return null;
  if (request.kind === "compare")
    return <CompareDialog key={request.id} source={request.source} destination={request.destination} />;
  if (request.kind === "duplicates") return <DuplicatesDialog key={request.id} paneId={request.paneId} tabId={request.tabId} />;
  return <CleanDialog key={request.id} path={request.path} />;
}

// A runner kept for the life of a dialog, its state as React state.
function useRunner<T>(): [TaskRunner<T>, TaskState<T>] {
  const runner = useMemo(() => new TaskRunner<T>(), []);
  const [state, setState] = useState<TaskState<T>>(runner.current);
  useEffect(() => {
    const off = runner.subscribe(setState);
    return () => {
      off();
      runner.reset();
    };
  }, [runner]);
  return [runner, state];
}

const shown = (path: string) => (path.startsWith("local://") ? path.slice("local://".length) : path);

// ---- compare and sync -------------------------------------------------------------------------------

function CompareDialog({ source: presetSource, destination: presetDestination }: { source: string; destination: string }) {
  const [source, setSource] = useState(shown(presetSource));
  const [destination, setDestination] = useState(shown(presetDestination));
  const [verify, setVerify] = useState(false);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [page, setPage] = useState(0);
  const [compare, compared] = useRunner<Comparison>();
  const [sync, synced] = useRunner<gen.Outcome>();
  const comparison = compared.status === "success" ? (compared.data ?? null) : null;
  const running = compared.status === "pending" || synced.status === "pending";

  const drop = () => {
    compare.reset();
    setSelected(new Set());
  };
  const start = () => {
    const base = presetSource;
    void compare.run(
      operationTask("compare", async (opId) => {
        const from = await gen.resolveLocation({ basePath: base, input: source.trim() });
        const to = await gen.resolveLocation({ basePath: base, input: destination.trim() });
        const answer = (await gen.compareFolders({ source: from, destination: to, verify, opId })) as Comparison;
        setSelected(new Set(changedRows(answer.rows)));
        setPage(0);
        return answer;
      }),
    );
  };
  const apply = () => {
    if (!comparison) return;
    const indexes = selectedIndexes(selected);
    void sync
      .run(
        operationTask("sync", async (opId) => {
          const outcome = (await gen.applyComparison({ id: comparison.id, selected: indexes, opId })) as gen.Outcome;
          handlers.applyOutcome(outcome);
          return outcome;
        }),
      )
      .finally(drop);
  };
  const stop = () => {
    compare.cancel();
    sync.cancel();
  };

  const rows = comparison?.rows ?? [];
  const failure = compared.status === "error" ? compared.error : synced.status === "error" ? synced.error : null;
  return (
    <Modal opened onClose={close} title="Compare and sync folders" size="xl" centered zIndex={1200} data-testid="compare-dialog">
      <Stack gap="sm">
        <Text size="sm">
          Copies reviewed source entries into the destination. Destination-only entries are retained. Replacements use recoverable
          trash.
        </Text>
        <Group grow>
          <TextInput
            label="Source"
            placeholder="Folder path, e.g. ~/Backup"
            value={source}
            disabled={running}
            data-testid="compare-source"
            onChange={(e) => {
              setSource(e.currentTarget.value);
              drop();
            }}
          />
          <TextInput
            label="Destination"
            placeholder="Folder path, e.g. ~/Backup"
            value={destination}
            disabled={running}
            data-testid="compare-destination"
            onChange={(e) => {
              setDestination(e.currentTarget.value);
              drop();
            }}
          />
        </Group>
        <Checkbox
          label="Verify equal-size file contents with SHA-256 (up to 1 GiB)"
          checked={verify}
          disabled={running}
          onChange={(e) => {
            setVerify(e.currentTarget.checked);
            drop();
          }}
        />
        <Group>
          <Button onClick={start} disabled={running || !source.trim() || !destination.trim()} data-testid="compare-run">
            Compare
          </Button>
          {running && (
            <>
              <Loader size="sm" />
              <Button variant="default" onClick={stop}>
                Stop
              </Button>
            </>
          )}
        </Group>
        {failure && <Alert color="red">{failure}</Alert>}
        {comparison && (
          <>
            <Text size="sm" data-testid="compare-result">
              {resultLine(comparison, selected.size, verify)}
            </Text>
            {comparison.errors.length > 0 && (
              <Alert color="yellow">
                {comparison.errors.slice(0, 5).map((e, i) => (
                  <div key={i}>{e}</div>
                ))}
              </Alert>
            )}
            <ScrollArea.Autosize mah="42vh">
              <Table striped data-testid="compare-rows">
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>
                      <Checkbox
                        aria-label="Select changed source entries"
                        checked={changedRows(rows).length > 0 && changedRows(rows).every((i) => selected.has(i))}
                        onChange={() => setSelected(toggleChanged(rows, selected))}
                      />
                    </Table.Th>
                    <Table.Th>Relative path</Table.Th>
                    <Table.Th>Status</Table.Th>
                    <Table.Th>Source / destination size</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {pageIndexes(rows.length, page).map((i) => {
                    const row = rows[i];
                    return (
                      <Table.Tr key={i}>
                        <Table.Td>
                          <Checkbox
                            aria-label={`Sync ${row.relative}`}
                            disabled={!selectable(row)}
                            checked={selected.has(i)}
                            onChange={() => {
                              const next = new Set(selected);
                              if (next.has(i)) next.delete(i);
                              else next.add(i);
                              setSelected(next);
                            }}
                          />
                        </Table.Td>
                        <Table.Td>{row.relative}</Table.Td>
                        <Table.Td>{statusLabel(row.status)}</Table.Td>
                        <Table.Td>
                          {row.source ? formatSize(row.source.size) : "—"} /{" "}
                          {row.destination ? formatSize(row.destination.size) : "—"}
                        </Table.Td>
                      </Table.Tr>
                    );
                  })}
                </Table.Tbody>
              </Table>
            </ScrollArea.Autosize>
            {pageCount(rows.length) > 1 && (
              <Pagination total={pageCount(rows.length)} value={page + 1} onChange={(p) => setPage(p - 1)} />
            )}
            <Group justify="flex-end">
              <Button onClick={apply} disabled={!canApply(selected.size, running, comparison)} data-testid="compare-apply">
                {`Apply ${selected.size} selected entries →`}
              </Button>
            </Group>
          </>
        )}
      </Stack>
    </Modal>
  );
}

// ---- duplicates -------------------------------------------------------------------------------------

interface Report {
  inventory: { status: string; bytes: number; files: number; dirs: number; errors: string[] };
  duplicates: { path: string; size: number }[][];
  verified_bytes: number;
  skipped: number;
}

function DuplicatesDialog({ paneId, tabId }: { paneId: gen.PaneId; tabId: string }) {
  const [runner, state] = useRunner<Report>();
  useEffect(() => {
    void runner.run(operationTask("report", async (opId) => (await gen.folderReport({ paneId, tabId, opId })) as Report));
  }, [runner, paneId, tabId]);
  const report = state.status === "success" ? state.data : undefined;
  const count = new Intl.NumberFormat();
  return (
    <Modal opened onClose={close} title="Duplicate files" size="xl" centered zIndex={1200} data-testid="duplicates-dialog">
      <Stack gap="sm">
        {state.status === "pending" && (
          <Group>
            <Loader size="sm" />
            <Text size="sm">Scanning and verifying contents (up to 1 GiB)…</Text>
            <Button variant="default" onClick={() => runner.cancel()}>
              Stop
            </Button>
          </Group>
        )}
        {state.status === "error" && <Alert color="red">{state.error}</Alert>}
        {report && (
          <>
            <Text size="sm">
              {`${report.inventory.status} · ${formatSize(report.inventory.bytes)} logical size · ${count.format(report.inventory.files)} files · ${count.format(report.inventory.dirs)} folders`}
            </Text>
            {report.inventory.errors.length > 0 && (
              <Alert color="yellow" title="Partial scan">
                {report.inventory.errors.slice(0, 6).map((e, i) => (
                  <div key={i}>{e}</div>
                ))}
              </Alert>
            )}
            <Text size="sm" data-testid="duplicates-summary">
              {`${report.duplicates.length} groups verified with SHA-256 · ${formatSize(report.verified_bytes)} read · ${report.skipped} files excluded`}
            </Text>
            <ScrollArea.Autosize mah="50vh">
              <Stack gap="xs" data-testid="duplicates-groups">
                {report.duplicates.map((group, i) => (
                  <div key={i} className="analysis-group">
                    <Text size="sm" fw={600}>{`${group.length} copies · ${formatSize(group[0]?.size ?? 0)} each`}</Text>
                    {group.map((f) => (
                      <Text key={f.path} size="xs" className="analysis-path">
                        {shown(f.path)}
                      </Text>
                    ))}
                  </div>
                ))}
              </Stack>
            </ScrollArea.Autosize>
          </>
        )}
      </Stack>
    </Modal>
  );
}

// ---- clean folder -----------------------------------------------------------------------------------

interface UsageAnswer {
  inventory: { status: string; bytes: number; errors: string[] };
  root: UsageNode;
}

// The total of the last complete measurement of each folder, for the page's life.
const lastTotals = new Map<string, number>();

function CleanDialog({ path }: { path: string }) {
  const [runner, state] = useRunner<UsageAnswer>();
  const [progress, setProgress] = useState<UsageProgress | null>(null);
  const [scan, setScan] = useState(0);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [activeRow, setActiveRow] = useState(0);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState(true);
  const [minimum, setMinimum] = useState(SIZE_CHOICES[2].bytes);
  const [hasTrash, setHasTrash] = useState(false);
  const [trashError, setTrashError] = useState<string | null>(null);

  useEffect(() => {
    setExpanded(new Set());
    setActiveRow(0);
    setSelected(new Set());
    setProgress(null);
    gen
      .locationCapabilities({ path })
      .then((c) => setHasTrash(c.trash))
      .catch(() => setHasTrash(false));
    void runner.run(
      operationTask("usage", async (opId) => {
        const answer = (await folderUsage(path, opId, setProgress)) as UsageAnswer;
        if (answer.inventory.status === "complete") lastTotals.set(path, answer.root.bytes);
        return answer;
      }),
    );
  }, [runner, path, scan]);

  const usage = state.status === "success" ? state.data : undefined;
  const rows = useMemo(
    () => (usage ? treeRows(usage.root, expanded, filter ? minimum : null) : []),
    [usage, expanded, filter, minimum],
  );
  const expected = progress?.expected ?? lastTotals.get(path) ?? null;
  const selectedBytes = usage
    ? rows.reduce((sum, r) => (r.kind === "node" && selected.has(r.node.path) ? sum + r.node.bytes : sum), 0)
    : 0;

  const trash = async () => {
    if (!usage) return;
    const paths = [...selected];
    try {
      const outcome = await gen.trashPaths({ paths });
      handlers.applyOutcome(outcome);
      if (outcome.errors.length > 0) {
        setScan((s) => s + 1);
        return;
      }
      runner.setData({ ...usage, root: withoutTrashed(usage.root, new Set(paths)) });
      setSelected(new Set());
    } catch (e) {
      setTrashError(e instanceof Error ? e.message : String((e as { message?: string }).message ?? e));
    }
  };

  const toggleRow = (node: UsageNode) => {
    if (node.is_dir) {
      const next = new Set(expanded);
      if (next.has(node.path)) next.delete(node.path);
      else next.add(node.path);
      setExpanded(next);
    } else if (hasTrash && !checkState(node.path, selected).locked) {
      setSelected(toggleSelected(node.path, selected));
    }
  };

  return (
    <Modal opened onClose={close} title="Clean folder" size="xl" centered zIndex={1200} data-testid="clean-dialog">
      <Stack gap="sm">
        {trashError && <Alert color="red">{trashError}</Alert>}
        {state.status === "error" && <Alert color="red">{state.error}</Alert>}
        {state.status === "pending" && (
          <Stack gap={4}>
            <Text size="sm">{`Measuring ${shown(path)}…`}</Text>
            {expected !== null && progress && (
              <Progress aria-label="Estimated progress" value={Math.min(99, (progress.bytes / Math.max(1, expected)) * 100)} />
            )}
            {progress && (
              <Text size="xs" className="analysis-path">
                {`${progress.folders} · ${progress.files} · ${formatSize(progress.bytes)} ${shown(progress.current)}`}
              </Text>
            )}
            <Group>
              <Loader size="sm" />
              <Button variant="default" onClick={() => runner.cancel()}>
                Stop
              </Button>
            </Group>
          </Stack>
        )}
        {usage && (
          <>
            <Text size="xl" fw={700} data-testid="clean-total">
              {formatSize(usage.root.bytes)}
            </Text>
            <Text size="sm">
              {`${usage.root.items} items in ${shown(path)}${usage.inventory.status !== "complete" ? " · partial scan, totals are lower bounds" : ""}`}
            </Text>
            <Group>
              <Checkbox label="Only items of at least" checked={filter} onChange={(e) => setFilter(e.currentTarget.checked)} />
              <Select
                aria-label="Smallest size shown"
                disabled={!filter}
                data={SIZE_CHOICES.map((c) => ({ value: String(c.bytes), label: c.label }))}
                value={String(minimum)}
                onChange={(v) => v && setMinimum(Number(v))}
                w={110}
              />
              <Button variant="default" onClick={() => setScan((s) => s + 1)}>
                Scan again
              </Button>
            </Group>
            <div className="analysis-strip">
              {stripSegments(usage.root).map((s, i) => (
                <span
                  key={i}
                  title={`${s.label} · ${formatSize(s.bytes)}`}
                  style={{ flexGrow: s.bytes, background: `var(--mantine-color-${s.color}-5)` }}
                />
              ))}
            </div>
            {usage.inventory.errors.length > 0 && (
              <Text size="xs" c="dimmed">{`Unreadable: ${usage.inventory.errors.slice(0, 3).join(" · ")}`}</Text>
            )}
            <ScrollArea.Autosize mah="45vh">
              <div
                role="tree"
                aria-label="Sizes"
                data-testid="clean-tree"
                tabIndex={0}
                onKeyDown={(e) => {
                  const step = treeKey(rows, activeRow, e.key, expanded);
                  if (!step) return;
                  e.preventDefault();
                  setActiveRow(step.active);
                  setExpanded(step.expanded);
                }}
              >
                {rows.map((r, i) =>
                  r.kind === "remainder" ? (
                    <div key={`rest-${i}`} className="analysis-rest" style={{ paddingLeft: 40 + 20 * r.depth }}>
                      {r.label === "Empty" ? "Empty" : `${r.label} · ${formatSize(r.bytes)}`}
                    </div>
                  ) : (
                    <div
                      key={r.node.path}
                      role="treeitem"
                      aria-selected={i === activeRow}
                      className={`analysis-row${i === activeRow ? " analysis-row--active" : ""}`}
                      style={{ paddingLeft: 20 * r.depth }}
                      onClick={() => setActiveRow(i)}
                    >
                      {hasTrash && (
                        <Checkbox
                          size="xs"
                          aria-label={`Select ${r.node.name}`}
                          checked={checkState(r.node.path, selected).checked}
                          disabled={checkState(r.node.path, selected).locked}
                          onChange={() => setSelected(toggleSelected(r.node.path, selected))}
                        />
                      )}
                      <UnstyledButton className="analysis-row__name" onClick={() => toggleRow(r.node)}>
                        {r.node.is_dir ? (
                          expanded.has(r.node.path) ? (
                            <IconChevronDown size={14} />
                          ) : (
                            <IconChevronRight size={14} />
                          )
                        ) : null}
                        <span className="analysis-dot" style={{ background: `var(--mantine-color-${r.color}-5)` }} />
                        {r.node.is_dir ? <IconFolder size={14} /> : <IconFile size={14} />}
                        <span>{r.node.is_dir ? `${r.node.name} (${r.node.items})` : r.node.name}</span>
                      </UnstyledButton>
                      <span className="analysis-share">{`${shareText(r.node.bytes, r.parent.bytes)} %`}</span>
                      <span className="analysis-size">{formatSize(r.node.bytes)}</span>
                      <Button
                        size="compact-xs"
                        variant="subtle"
                        aria-label={`Show ${r.node.name} in folder`}
                        onClick={() => {
                          close();
                          if (r.node.is_dir) handlers.reveal(r.node.path);
                          else handlers.reveal(r.parent.path, r.node.name);
                        }}
                      >
                        Show
                      </Button>
                    </div>
                  ),
                )}
              </div>
            </ScrollArea.Autosize>
            <Group justify="space-between">
              {selected.size > 0 ? (
                <>
                  <Text size="sm">{`${formatSize(selectedBytes)} in ${selected.size}`}</Text>
                  <Group>
                    <Button variant="default" onClick={() => setSelected(new Set())}>
                      Clear
                    </Button>
                    <Button color="red" onClick={() => void trash()}>
                      Move to Trash
                    </Button>
                  </Group>
                </>
              ) : (
                <Text size="sm" c="dimmed">
                  {hasTrash
                    ? "Expand folders to find what takes space, then tick items to clean up. Trash can be undone."
                    : "Expand folders to find what takes space. This location has no trash."}
                </Text>
              )}
            </Group>
          </>
        )}
      </Stack>
    </Modal>
  );
}
