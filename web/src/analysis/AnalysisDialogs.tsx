// The folder analysis dialogs: "Compare and sync folders", "Duplicate files" and "Clean folder". Mount
// <AnalysisHost/> once; openCompare, openDuplicates and openClean open them from anywhere. The window
// gives the handlers that apply an outcome and show a folder.
import { Alert, Button, Checkbox, Group, Loader, Modal, Pagination, ScrollArea, Stack, Text, TextInput } from "@mantine/core";
import { useEffect, useMemo, useState } from "react";

import { formatSize, itemsLabel } from "../format/format";
import { folderUsage, type UsageProgress } from "../ipc/commands";
import * as gen from "../ipc/commands.gen";
import { dialogSlot } from "./slot";
import { TaskRunner, operationTask, type TaskState } from "./taskRunner";
import { canApply, changedRows, pageCount, resultLine, selectedIndexes, type Comparison } from "./compareModel";
import {
  SIZE_CHOICES,
  checkState,
  toggleSelected,
  treeRows,
  withoutSelectedInside,
  withoutTrashed,
  type UsageNode,
} from "./usageModel";
import { CleanTree, Measuring, SelectionBar, UsageStrip, UsageTotal, type RowMenu } from "./CleanParts";
import { CleanOptions, DriveChooser, useDrives } from "./CleanChoice";
import { CompareTable } from "./CompareParts";
import "./analysis.css";
import { displayPath } from "../ipc/location";

// What the window lends the dialogs.
interface AnalysisHandlers {
  applyOutcome: (outcome: gen.Outcome) => void;
  // Applies the outcome of moving items to the trash and, without errors, says so: "<label> moved to the
  // <trash>", with Undo when the location can restore from the trash.
  trashed: (outcome: gen.Outcome, label: string, restorable: boolean) => void;
  // Opens a folder in the active tab, with the entry of that name selected.
  reveal: (folder: string, select?: string) => void;
}

type Request =
  | { kind: "compare"; source: string; destination: string }
  | { kind: "duplicates"; paneId: gen.PaneId; tabId: string }
  | { kind: "clean"; path: string; choose: boolean };

const slot = dialogSlot<Request>();
let handlers: AnalysisHandlers = { applyOutcome: () => undefined, trashed: () => undefined, reveal: () => undefined };
const open = (request: Request) => slot.open(request);
const close = () => slot.close();

export const openCompare = (source: string, destination: string) => open({ kind: "compare", source, destination });
export const openDuplicates = (paneId: gen.PaneId, tabId: string) => open({ kind: "duplicates", paneId, tabId });
// With `choose`, the dialog first offers the folder and the drives to measure.
export const openClean = (path: string, choose = false) => open({ kind: "clean", path, choose });
export function setAnalysisHandlers(h: AnalysisHandlers): void {
  handlers = h;
}

export function AnalysisHost() {
  const request = slot.use();
  if (!request) return null;
  if (request.kind === "compare")
    return <CompareDialog key={request.id} source={request.source} destination={request.destination} />;
  if (request.kind === "duplicates") return <DuplicatesDialog key={request.id} paneId={request.paneId} tabId={request.tabId} />;
  return <CleanDialog key={request.id} path={request.path} choose={request.choose} />;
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

const shown = displayPath;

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
        const answer = await gen.compareFolders({ source: from, destination: to, verify, opId });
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
          const outcome = await gen.applyComparison({ id: comparison.id, selected: indexes, opId });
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
            <CompareTable rows={rows} page={page} selected={selected} setSelected={setSelected} />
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

function DuplicatesDialog({ paneId, tabId }: { paneId: gen.PaneId; tabId: string }) {
  const [runner, state] = useRunner<gen.FolderReport>();
  useEffect(() => {
    void runner.run(operationTask("report", (opId) => gen.folderReport({ paneId, tabId, opId })));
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

// The total of the last complete measurement of each folder, for the page's life.
const lastTotals = new Map<string, number>();

function CleanDialog({ path, choose }: { path: string; choose: boolean }) {
  const [runner, state] = useRunner<gen.FolderUsage>();
  // The folder measured; null while the chooser shows.
  const [target, setTarget] = useState<string | null>(choose ? null : path);
  const [progress, setProgress] = useState<UsageProgress | null>(null);
  const [scan, setScan] = useState(0);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [activeRow, setActiveRow] = useState(0);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState(true);
  const [minimum, setMinimum] = useState(SIZE_CHOICES[2].bytes);
  const [hasTrash, setHasTrash] = useState(false);
  const [restorable, setRestorable] = useState(false);
  const [trashing, setTrashing] = useState(false);
  const [trashError, setTrashError] = useState<string | null>(null);
  const [menu, setMenu] = useState<RowMenu | null>(null);
  const drives = useDrives(target);

  useEffect(() => {
    setExpanded(new Set());
    setActiveRow(0);
    setSelected(new Set());
    setProgress(null);
    setMenu(null);
    if (target === null) {
      runner.reset();
      return;
    }
    gen
      .locationCapabilities({ path: target })
      .then((c) => {
        setHasTrash(c.trash);
        setRestorable(c.restore_trash);
      })
      .catch(() => {
        setHasTrash(false);
        setRestorable(false);
      });
    void runner.run(
      operationTask("usage", async (opId) => {
        const answer = await folderUsage(target, opId, setProgress);
        if (answer.inventory.status === "complete") lastTotals.set(target, answer.root.bytes);
        return answer;
      }),
    );
  }, [runner, target, scan]);

  const usage = state.status === "success" ? state.data : undefined;
  const rows = useMemo(
    () => (usage ? treeRows(usage.root, expanded, filter ? minimum : null) : []),
    [usage, expanded, filter, minimum],
  );
  const expected = progress?.expected ?? (target !== null ? lastTotals.get(target) : undefined) ?? null;
  const selectedBytes = usage
    ? rows.reduce((sum, r) => (r.kind === "node" && selected.has(r.node.path) ? sum + r.node.bytes : sum), 0)
    : 0;

  const trash = async (paths: string[]) => {
    if (!usage || target === null || paths.length === 0 || trashing) return;
    setTrashing(true);
    setTrashError(null);
    try {
      const outcome = await gen.trashPaths({ paths });
      handlers.trashed(outcome, itemsLabel(paths.map((p) => p.slice(p.lastIndexOf("/") + 1))), restorable);
      if (outcome.errors.length > 0) {
        setScan((s) => s + 1);
        return;
      }
      const gone = new Set(paths);
      const root = withoutTrashed(usage.root, gone);
      const total = lastTotals.get(target);
      if (total !== undefined) lastTotals.set(target, Math.max(0, total - (usage.root.bytes - root.bytes)));
      runner.setData({ ...usage, root });
      setSelected((now) => withoutSelectedInside(now, gone));
    } catch (e) {
      setTrashError(e instanceof Error ? e.message : String((e as { message?: string }).message ?? e));
    } finally {
      setTrashing(false);
    }
  };

  // A folder opens itself; a file opens its folder with the file selected.
  const showInFolder = (node: UsageNode, parent: UsageNode) => {
    close();
    if (node.is_dir) handlers.reveal(node.path);
    else handlers.reveal(parent.path, node.name);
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
        {target === null && <DriveChooser folder={path} drives={drives} onChoose={setTarget} />}
        {target !== null && state.status === "pending" && (
          <Measuring target={target} progress={progress} expected={expected} stop={() => runner.cancel()} />
        )}
        {target !== null && usage && (
          <>
            <UsageTotal usage={usage} target={target} />
            <CleanOptions
              choose={choose}
              chooseAgain={() => setTarget(null)}
              filter={filter}
              setFilter={setFilter}
              minimum={minimum}
              setMinimum={setMinimum}
              scanAgain={() => setScan((s) => s + 1)}
            />
            <UsageStrip usage={usage} />
            <CleanTree
              rows={rows}
              activeRow={activeRow}
              setActiveRow={setActiveRow}
              expanded={expanded}
              setExpanded={setExpanded}
              selected={selected}
              setSelected={setSelected}
              hasTrash={hasTrash}
              trashing={trashing}
              menu={menu}
              setMenu={setMenu}
              toggleRow={toggleRow}
              showInFolder={showInFolder}
              trash={(paths) => void trash(paths)}
            />
            <SelectionBar
              selected={selected}
              selectedBytes={selectedBytes}
              hasTrash={hasTrash}
              trashing={trashing}
              clear={() => setSelected(new Set())}
              trash={() => void trash([...selected])}
            />
          </>
        )}
      </Stack>
    </Modal>
  );
}
