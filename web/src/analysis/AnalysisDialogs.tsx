// The folder analysis dialogs "Compare and sync folders" and "Duplicate files", opened through
// openCompare and openDuplicates (host.tsx).
import { Alert, Button, Checkbox, Group, Loader, Modal, Pagination, ScrollArea, Stack, Text, TextInput } from "@mantine/core";
import { useEffect, useState } from "react";

import { formatSize } from "../format/format";
import * as gen from "../ipc/commands.gen";
import { analysisHandlers, closeAnalysis as close, type AnalysisRequest } from "./host";
import { useRunner } from "./useRunner";
import { operationTask } from "./taskRunner";
import { canApply, changedRows, pageCount, resultLine, selectedIndexes, type Comparison } from "./compareModel";
import { CompareTable } from "./CompareParts";
import "./analysis.css";
import { displayPath } from "../ipc/location";

export default function AnalysisDialogs({ request }: { request: Exclude<AnalysisRequest, { kind: "clean" }> }) {
  if (request.kind === "compare") return <CompareDialog source={request.source} destination={request.destination} />;
  return <DuplicatesDialog paneId={request.paneId} tabId={request.tabId} />;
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
          analysisHandlers().applyOutcome(outcome);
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
