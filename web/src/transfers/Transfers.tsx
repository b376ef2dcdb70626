// The window's transfer components: the floating panel of running operations, the Operations dialog
// with the job history and its retry, and the two review dialogs (names that already exist, and items
// that would lose their alternate streams).
import { ActionIcon, Button, Checkbox, Group, Modal, Progress, ScrollArea, Stack, Text, Tooltip } from "@mantine/core";
import { IconChevronDown, IconChevronUp, IconHistory, IconPlayerPause, IconPlayerPlay, IconX } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";

import { formatFullDate, formatSize } from "../format/format";
import * as core from "../ipc/commands.gen";
import type { ConflictPolicy, JobReport } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import { readOutcome, type Outcome } from "../state/outcome";
import { canRetry, countsText, HISTORY_POLL_MS, SHOWN_ERRORS, statusText } from "./history";
import { barValue, blockTitle, detailLine, locationsBlock, panelHeader, summary, type RunningOperation } from "./progress";
import {
  appliedChoices,
  choiceOptions,
  namesText,
  namesTitle,
  sourcesLine,
  type NamesRequest,
  type StreamsRequest,
} from "./review";
import type { TransfersStore } from "./store";
import "./transfers.css";

interface TransfersHostProps {
  transfers: TransfersStore;
  display(location: string): string;
  // Applies a retry's outcome to the app state.
  applyOutcome(outcome: Outcome): void;
  reportError(error: unknown): void;
}

// The panel stands this far above the window's bottom edge; notices keep above it.
const PANEL_BOTTOM = 44;
const PANEL_GAP = 12;
// How long after it opens the review puts the focus on its first choice.
const FOCUS_DELAY_MS = 60;
// The names review lists this many names.
const LISTED_NAMES = 50;

export function TransfersHost(p: TransfersHostProps) {
  const snap = useSyncExternalStore(p.transfers.subscribe, p.transfers.getSnapshot);
  const q = snap.question;
  return (
    <>
      {snap.running.length > 0 && (
        <OperationsPanel running={snap.running} display={p.display} onHistory={() => p.transfers.setHistoryOpen(true)} />
      )}
      {snap.historyOpen && (
        <OperationsDialog
          running={snap.running}
          display={p.display}
          onClose={() => p.transfers.setHistoryOpen(false)}
          applyOutcome={p.applyOutcome}
          reportError={p.reportError}
        />
      )}
      {q?.kind === "names" && <NamesReview key={q.id} request={q.request} answer={(v) => p.transfers.answer(q.id, v)} />}
      {q?.kind === "streams" && <StreamsReview key={q.id} request={q.request} answer={(v) => p.transfers.answer(q.id, v)} />}
    </>
  );
}

// ---- the operations panel ----------------------------------------------------------------------------

function Locations({
  sources,
  destination,
  display,
}: {
  sources: string[];
  destination: string | null;
  display(l: string): string;
}) {
  const block = locationsBlock(sources, destination, display);
  if (!block) return null;
  return (
    <div className="transfers__locations">
      <Text size="xs" lineClamp={2} title={block.fromTitle}>
        {block.from}
      </Text>
      <Text size="xs" lineClamp={2}>
        {block.to}
      </Text>
    </div>
  );
}

function Bar({ done, total, label }: { done: number; total: number; label: string }) {
  const value = barValue(done, total);
  return (
    <Progress
      value={value ?? 100}
      striped={value === null}
      animated={value === null}
      transitionDuration={200}
      size="sm"
      aria-label={label}
      data-testid="operation-bar"
      data-indeterminate={value === null}
    />
  );
}

function OperationsPanel({
  running,
  display,
  onHistory,
}: {
  running: readonly RunningOperation[];
  display(l: string): string;
  onHistory(): void;
}) {
  const [details, setDetails] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const root = document.documentElement;
    const set = () => root.style.setProperty("--transfers-offset", `${PANEL_BOTTOM + el.offsetHeight + PANEL_GAP}px`);
    set();
    const ro = new ResizeObserver(set);
    ro.observe(el);
    return () => {
      ro.disconnect();
      root.style.removeProperty("--transfers-offset");
    };
  }, []);
  const now = Date.now();
  const several = running.length > 1;
  const sum = summary(running);
  return (
    <div ref={box} className="transfers" role="region" aria-label="File operations" data-testid="operations-panel">
      <Group justify="space-between" wrap="nowrap" gap={4}>
        <Text size="sm" fw={600} truncate data-testid="operations-header">
          {panelHeader(running)}
        </Text>
        <Group gap={2} wrap="nowrap">
          <Tooltip label="Operation history">
            <ActionIcon variant="subtle" size="sm" aria-label="Operation history" onClick={onHistory}>
              <IconHistory size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={details ? "Hide details" : "Show details"}>
            <ActionIcon
              variant="subtle"
              size="sm"
              aria-label={details ? "Hide details" : "Show details"}
              onClick={() => setDetails(!details)}
            >
              {details ? <IconChevronDown size={16} /> : <IconChevronUp size={16} />}
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>
      {!details ? (
        <Group gap={8} wrap="nowrap" mt={6}>
          <Text size="xs" w={36}>
            {sum.percent}%
          </Text>
          <div style={{ flex: 1 }}>
            <Progress
              value={sum.value ?? 100}
              striped={sum.value === null}
              animated={sum.value === null}
              transitionDuration={200}
              size="sm"
            />
          </div>
        </Group>
      ) : (
        <Stack gap={10} mt={6}>
          {running.map((op) => {
            const r = op.record;
            return (
              <div key={r.id} className="transfers__operation" data-testid="operation" data-id={r.id} data-paused={r.paused}>
                <Locations sources={r.source_locations} destination={r.destination} display={display} />
                <Group justify="space-between" wrap="nowrap" gap={4}>
                  <Text size="xs" truncate data-testid="operation-title">
                    {blockTitle(r, several)}
                  </Text>
                  <Group gap={2} wrap="nowrap">
                    <Tooltip label={r.paused ? "Resume transfer" : "Pause transfer"}>
                      <ActionIcon
                        variant="subtle"
                        size="sm"
                        aria-label={r.paused ? "Resume transfer" : "Pause transfer"}
                        data-testid="operation-pause"
                        onClick={() => void core.pauseOperation({ opId: r.id, paused: !r.paused }).catch(() => undefined)}
                      >
                        {r.paused ? <IconPlayerPlay size={14} /> : <IconPlayerPause size={14} />}
                      </ActionIcon>
                    </Tooltip>
                    <Tooltip label="Cancel">
                      <ActionIcon
                        variant="subtle"
                        size="sm"
                        color="red"
                        aria-label={`Cancel ${r.label}`}
                        data-testid="operation-cancel"
                        onClick={() => void core.cancelOperation({ opId: r.id }).catch(() => undefined)}
                      >
                        <IconX size={14} />
                      </ActionIcon>
                    </Tooltip>
                  </Group>
                </Group>
                <Bar done={r.done} total={r.total} label={r.label} />
                <Text size="xs" c="dimmed" data-testid="operation-line">
                  {detailLine(op, now, several)}
                </Text>
              </div>
            );
          })}
        </Stack>
      )}
    </div>
  );
}

// ---- the Operations dialog -----------------------------------------------------------------------------

function OperationsDialog(p: {
  running: readonly RunningOperation[];
  display(l: string): string;
  onClose(): void;
  applyOutcome(outcome: Outcome): void;
  reportError(error: unknown): void;
}) {
  const [jobs, setJobs] = useState<JobReport[] | null>(null);
  const [retrying, setRetrying] = useState<string | null>(null);
  const report = useRef(p.reportError);
  report.current = p.reportError;
  const load = useRef(() => {});
  load.current = () =>
    void core.operationHistory().then(
      (v) => setJobs(v),
      (e) => report.current(e),
    );
  useEffect(() => {
    load.current();
    const timer = setInterval(() => load.current(), HISTORY_POLL_MS);
    return () => clearInterval(timer);
  }, []);
  const paused = new Set(p.running.filter((r) => r.record.paused).map((r) => r.record.id));
  const retry = (job: JobReport) => {
    setRetrying(job.id);
    core
      .retryOperation({ id: job.id, opId: opId("retry") })
      .then(
        (v) => p.applyOutcome(readOutcome(v)),
        (e) => p.reportError(e),
      )
      .finally(() => {
        setRetrying(null);
        load.current();
      });
  };
  return (
    <Modal opened onClose={p.onClose} title="Operations" size="lg" zIndex={1100} data-testid="operations-dialog">
      {jobs !== null && jobs.length === 0 ? (
        <Stack gap={4} align="center" py="lg">
          <Text fw={600}>Nothing yet</Text>
          <Text size="sm" c="dimmed">
            Copies, moves and other transfers of this session appear here, with what was skipped or failed.
          </Text>
        </Stack>
      ) : (
        <Stack gap="sm">
          {(jobs ?? []).map((job) => (
            <div key={job.id} className="transfers__job" data-testid="job" data-id={job.id}>
              <Group justify="space-between" wrap="nowrap">
                <Text size="sm" fw={600} truncate>
                  {job.label}
                </Text>
                <Text size="xs" c="dimmed" data-testid="job-status">
                  {statusText(job, paused)}
                </Text>
              </Group>
              <Locations sources={job.source_locations} destination={job.destination} display={p.display} />
              <Text size="xs" data-testid="job-counts">
                {countsText(job)}
              </Text>
              {job.errors.slice(0, SHOWN_ERRORS).map((e, i) => (
                <Text key={i} size="xs" c="red">
                  {e}
                </Text>
              ))}
              {canRetry(job) && (
                <Button
                  size="xs"
                  variant="light"
                  mt={4}
                  disabled={retrying !== null}
                  onClick={() => retry(job)}
                  data-testid="job-retry"
                >
                  Retry pending entries
                </Button>
              )}
            </div>
          ))}
        </Stack>
      )}
    </Modal>
  );
}

// ---- the names review ----------------------------------------------------------------------------------

function NamesReview({
  request,
  answer,
}: {
  request: NamesRequest;
  answer(policy: ConflictPolicy | ReturnType<typeof appliedChoices> | null): void;
}) {
  const [expanded, setExpanded] = useState(false);
  const [chosen, setChosen] = useState<Record<string, ConflictPolicy>>({});
  // "Keep Both" takes the focus first, also when the window gave the focus back to a view meanwhile.
  const keepBoth = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => keepBoth.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  const several = request.names.length !== 1;
  const from = sourcesLine(request.sourceLocations);
  return (
    <Modal
      opened
      onClose={() => answer(null)}
      title={namesTitle(request.names)}
      size="lg"
      zIndex={1150}
      data-testid="names-review"
    >
      <Stack gap="sm">
        {from && (
          <Text size="xs" c="dimmed" lineClamp={3} title={request.sourceLocations.join("\n")}>
            {from}
          </Text>
        )}
        <Text size="sm" data-testid="names-review-text">
          {namesText(request)}
        </Text>
        {several && (
          <ScrollArea.Autosize mah={160}>
            <ul className="transfers__names">
              {request.names.slice(0, LISTED_NAMES).map((n, i) => (
                <li key={i}>{n}</li>
              ))}
            </ul>
          </ScrollArea.Autosize>
        )}
        {request.details.length > 0 && (
          <Button variant="subtle" size="xs" onClick={() => setExpanded(!expanded)} data-testid="names-review-toggle">
            {expanded ? "Hide per-entry choices" : "Compare entries and choose individually"}
          </Button>
        )}
        {expanded && (
          <ScrollArea.Autosize mah={320}>
            <Stack gap="xs">
              {request.details.map((c) => (
                <div key={c.source.path} className="transfers__conflict">
                  <Text size="sm" fw={600}>
                    {c.source.name}
                  </Text>
                  <Text size="xs">
                    Source: {formatSize(c.source.size)} · {formatFullDate(c.source.modified)}
                  </Text>
                  <Text size="xs">
                    Destination: {formatSize(c.destination.size)} · {formatFullDate(c.destination.modified)}
                  </Text>
                  <select
                    aria-label={`Conflict choice for ${c.source.name}`}
                    value={chosen[c.source.path] ?? "skip"}
                    onChange={(e) => setChosen({ ...chosen, [c.source.path]: e.target.value as ConflictPolicy })}
                  >
                    {choiceOptions(c, request.canReplace).map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                </div>
              ))}
            </Stack>
          </ScrollArea.Autosize>
        )}
        <Group justify="flex-end" mt="sm">
          <Button variant="default" onClick={() => answer(null)} data-testid="names-review-cancel">
            Cancel
          </Button>
          {expanded ? (
            <Button onClick={() => answer(appliedChoices(request.details, chosen))} data-testid="names-review-apply">
              Apply choices
            </Button>
          ) : (
            <>
              <Button variant="default" onClick={() => answer("skip")} data-testid="names-review-skip">
                Skip
              </Button>
              <Button ref={keepBoth} data-autofocus onClick={() => answer("keep_both")} data-testid="names-review-keep-both">
                Keep Both
              </Button>
              {request.canReplace && (
                <Button color="red" onClick={() => answer("replace")} data-testid="names-review-replace">
                  Replace
                </Button>
              )}
            </>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}

// ---- the streams review -------------------------------------------------------------------------------

function StreamsReview({
  request,
  answer,
}: {
  request: StreamsRequest;
  answer(v: { choice: "skip" | "copy_without_streams"; remaining: boolean } | null): void;
}) {
  const [remaining, setRemaining] = useState(false);
  return (
    <Modal opened onClose={() => answer(null)} title="Copy without alternate streams?" zIndex={1150} data-testid="streams-review">
      <Stack gap="sm">
        <Text size="sm">
          {`Windows can\u2019t preserve all the alternate data streams when copying \u201c${request.item.name}\u201d to \u201c${request.destination}\u201d. The file contents will still copy. Alternate streams, which can include Mark of the Web, will be left behind.`}
        </Text>
        {request.hasRemaining && (
          <Checkbox
            label="Apply to remaining affected items"
            checked={remaining}
            onChange={(e) => setRemaining(e.currentTarget.checked)}
          />
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={() => answer({ choice: "skip", remaining })}>
            Skip
          </Button>
          <Button data-autofocus onClick={() => answer({ choice: "copy_without_streams", remaining })}>
            Copy without alternate streams
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
