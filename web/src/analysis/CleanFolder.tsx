// The "Clean folder" dialog, opened through openClean (host.tsx): the sizes inside a folder (or a drive
// chosen first) as a tree, from which the largest items go to the trash.
import { Alert, Modal, Stack } from "@mantine/core";
import { useEffect, useMemo, useState } from "react";

import { itemsLabel } from "../format/format";
import { folderUsage, type UsageProgress } from "../ipc/commands";
import * as gen from "../ipc/commands.gen";
import { analysisHandlers, closeAnalysis as close } from "./host";
import { useRunner } from "./useRunner";
import { operationTask } from "./taskRunner";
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
import "./analysis.css";

export default function CleanFolder({ path, choose }: { path: string; choose: boolean }) {
  return <CleanDialog path={path} choose={choose} />;
}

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
      analysisHandlers().trashed(outcome, itemsLabel(paths.map((p) => p.slice(p.lastIndexOf("/") + 1))), restorable);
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
    if (node.is_dir) analysisHandlers().reveal(node.path);
    else analysisHandlers().reveal(parent.path, node.name);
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
