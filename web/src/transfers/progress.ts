// Running operations as the floating panel shows them: the progress records of "operation-progress",
// the list they keep, and the texts and numbers of the panel (bars, rates, time left, locations).
import { formatSize } from "../format/format";
import type { OperationProgress } from "../ipc/commands.gen";

export interface RunningOperation {
  record: OperationProgress;
  // When the panel first saw the id, less one tick of the core's progress timer (ms).
  startedAt: number;
}

// The first record of an operation arrives one tick after it started.
const FIRST_TICK_MS = 200;

// The list after one record: a finished record removes its id, a known id is replaced (keeping when it
// was first seen), a new id is appended.
export function applyProgress(list: readonly RunningOperation[], record: OperationProgress, now: number): RunningOperation[] {
  const at = list.findIndex((r) => r.record.id === record.id);
  if (record.finished) return at < 0 ? [...list] : list.filter((_, i) => i !== at);
  if (at >= 0) return list.map((r, i) => (i === at ? { record, startedAt: r.startedAt } : r));
  return [...list, { record, startedAt: now - FIRST_TICK_MS }];
}

// The bar's value in percent, or null for an indeterminate bar (nothing to measure yet).
export function barValue(done: number, total: number): number | null {
  if (total <= 0) return null;
  return Math.min(100, (done / total) * 100);
}

// Bytes per second and the seconds left (null when unknown).
function rateOf(op: RunningOperation, now: number): { rate: number; left: number | null } {
  const elapsed = (now - op.startedAt) / 1000;
  const rate = elapsed > 0.5 ? op.record.done / elapsed : 0;
  const left = rate > 0 ? (op.record.total - op.record.done) / rate : null;
  return { rate, left };
}

export function panelHeader(list: readonly RunningOperation[]): string {
  if (list.length === 1) return list[0].record.label;
  return `${list.length.toLocaleString()} operations in progress`;
}

// The summary shown while the details are hidden: one bar over the sums of all operations.
export function summary(list: readonly RunningOperation[]): { percent: number; value: number | null } {
  let done = 0;
  let total = 0;
  for (const op of list) {
    done += op.record.done;
    total += op.record.total;
  }
  const value = barValue(done, total);
  return { percent: Math.floor(value ?? 0), value };
}

export function blockTitle(record: OperationProgress, several: boolean): string {
  if (record.queued) return "Queued";
  if (record.paused) return "Paused";
  if (several) return record.label;
  // The core names no item before the first one starts.
  return record.current || "Preparing\u2026";
}

export function detailLine(op: RunningOperation, now: number, several: boolean): string {
  const r = op.record;
  const { rate, left } = rateOf(op, now);
  const moving = !r.paused && !r.queued;
  let line = `${formatSize(r.done)} of ${formatSize(r.total)}`;
  if (rate > 0 && moving) line += ` \u00b7 ${formatSize(Math.round(rate))}/s`;
  if (left !== null && left > 1 && moving) line += ` \u00b7 ${Math.ceil(left)} s left`;
  line += ` \u00b7 ${r.processed}/${r.items} processed \u00b7 ${r.skipped} skipped \u00b7 ${r.failed} failed`;
  if (several && r.current) line += ` \u00b7 ${r.current}`;
  return line;
}

interface LocationsBlock {
  from: string;
  // Every source, one per line (the hover title).
  fromTitle: string;
  to: string;
}

// "From: " the first two sources and how many more, "To: " the destination; none without a destination.
export function locationsBlock(
  sources: readonly string[],
  destination: string | null,
  display: (location: string) => string,
): LocationsBlock | null {
  if (destination === null) return null;
  const shown = sources.map(display);
  let from = shown.slice(0, 2).join("; ");
  if (shown.length > 2) from += `; +${shown.length - 2} folders`;
  return { from: `From: ${from}`, fromTitle: shown.join("\n"), to: `To: ${display(destination)}` };
}
