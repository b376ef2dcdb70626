// Running operations as the floating panel shows them: the progress records of "operation-progress",
// the list they keep, and the texts and numbers of the panel (bars, rates, time left, locations).
import { formatSize } from "../format/format";
import { checkObject } from "../ipc/checks";

interface ProgressRecord {
  id: string;
  label: string;
  // Bytes.
  total: number;
  done: number;
  current: string | null;
  finished: boolean;
  queued: boolean;
  paused: boolean;
  processed: number;
  skipped: number;
  failed: number;
  items: number;
  source_locations: string[];
  destination: string | null;
}

export interface RunningOperation {
  record: ProgressRecord;
  // When the panel first saw the id, less one tick of the core's progress timer (ms).
  startedAt: number;
}

// The first record of an operation arrives one tick after it started.
const FIRST_TICK_MS = 200;

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

// A progress record from the event's payload; throws on anything that is not an object with an id.
export function readProgress(value: unknown): ProgressRecord {
  const o = checkObject(value);
  const id = text(o.id);
  if (!id) throw new Error("Expected an operation id from the backend");
  return {
    id,
    label: text(o.label) ?? "",
    total: num(o.total),
    done: num(o.done),
    current: text(o.current),
    finished: o.finished === true,
    queued: o.queued === true,
    paused: o.paused === true,
    processed: num(o.processed),
    skipped: num(o.skipped),
    failed: num(o.failed),
    items: num(o.items),
    source_locations: texts(o.source_locations),
    destination: text(o.destination),
  };
}

// The list after one record: a finished record removes its id, a known id is replaced (keeping when it
// was first seen), a new id is appended.
export function applyProgress(list: readonly RunningOperation[], record: ProgressRecord, now: number): RunningOperation[] {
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

export function blockTitle(record: ProgressRecord, several: boolean): string {
  if (record.queued) return "Queued";
  if (record.paused) return "Paused";
  if (several) return record.label;
  return record.current ?? "Preparing\u2026";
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
