// The rows of the compare-and-sync dialog: which rows can be selected, the default selection, the
// header check box, the pages and the result line.
interface EntryLike {
  size: number;
  path?: string;
  name?: string;
}

export interface ComparisonRow {
  relative: string;
  status: string;
  source: EntryLike | null;
  destination: EntryLike | null;
}

export interface Comparison {
  id: string;
  status: string;
  verified: boolean;
  errors: string[];
  rows: ComparisonRow[];
}

const PAGE_SIZE = 100;

const CHANGED = new Set(["missing", "different"]);
const SYNCABLE = new Set(["missing", "different", "type_conflict"]);

export function selectable(row: ComparisonRow): boolean {
  return row.source !== null && SYNCABLE.has(row.status);
}

// The rows a new comparison starts with selected: what is missing or different at the destination.
export function changedRows(rows: readonly ComparisonRow[]): number[] {
  const out: number[] = [];
  rows.forEach((row, i) => {
    if (row.source !== null && CHANGED.has(row.status)) out.push(i);
  });
  return out;
}

// The header check box: selects every changed row, or clears the selection when all are selected.
export function toggleChanged(rows: readonly ComparisonRow[], selected: ReadonlySet<number>): Set<number> {
  const changed = changedRows(rows);
  const all = changed.length > 0 && changed.every((i) => selected.has(i));
  return all ? new Set() : new Set(changed);
}

export function pageCount(rows: number): number {
  return Math.max(1, Math.ceil(rows / PAGE_SIZE));
}

// The row indexes of page `page` (0-based).
export function pageIndexes(rows: number, page: number): number[] {
  const out: number[] = [];
  for (let i = page * PAGE_SIZE; i < Math.min(rows, (page + 1) * PAGE_SIZE); i += 1) out.push(i);
  return out;
}

export function statusLabel(status: string): string {
  return status.replaceAll("_", " ");
}

export function resultLine(c: Comparison, selected: number, verify: boolean): string {
  const check = verify ? (c.verified ? "Contents verified" : "Verification incomplete") : "Size and modification time comparison";
  return `${c.status} · ${c.rows.length} entries · ${selected} selected · ${check}`;
}

export function canApply(selected: number, running: boolean, c: Comparison | null): boolean {
  return c !== null && selected > 0 && !running && c.status === "complete";
}

// The selected indexes in list order, as the sync command takes them.
export function selectedIndexes(selected: ReadonlySet<number>): number[] {
  return [...selected].sort((a, b) => a - b);
}
