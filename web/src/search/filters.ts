// The filters of a search as the bar shows them: the chips of active filters (each with the change that
// removes it), the tag fields' parsing, the custom date range, the time-left estimate of a content
// search, the status line's facts, the notice and footer after the results, and the tree moves of the
// Left and Right keys in the results list.
import { formatSize, startOfDay } from "../format/format";
import { displayPath } from "../ipc/paths";
import { DATE_CLASSES, DEFAULT_IGNORE, SIZE_CLASSES, type Query, type Row, type SearchUpdate, type Target } from "./model";

export interface Chip {
  label: string;
  change: Partial<Query>;
}

// The date class a range was chosen from: its `after` bound at the time of the choice.
export interface ChosenDate {
  value: string;
  after: number;
}

const DAY_FORMAT: Intl.DateTimeFormatOptions = { day: "numeric", month: "short", year: "numeric" };

function formatDay(ms: number, locale?: string): string {
  return new Date(ms).toLocaleDateString(locale, DAY_FORMAT);
}

function sizeChip(q: Query): string | null {
  if (q.min_size === null && q.max_size === null) return null;
  const cls = SIZE_CLASSES.find((c) => c.value !== "any" && c.min === q.min_size && c.max === q.max_size);
  if (cls) return "Size: " + cls.label.split(" · ")[0];
  if (q.min_size !== null && q.max_size !== null) return `Size: ${formatSize(q.min_size)} – ${formatSize(q.max_size)}`;
  if (q.min_size !== null) return `Size: Over ${formatSize(q.min_size)}`;
  return `Size: Under ${formatSize(q.max_size!)}`;
}

function dateChip(q: Query, chosen: ChosenDate | null, locale?: string): string | null {
  if (q.after === null && q.before === null) return null;
  if (chosen && q.before === null && q.after === chosen.after) {
    const cls = DATE_CLASSES.find((c) => c.value === chosen.value);
    if (cls) return "Modified " + cls.label.toLowerCase();
  }
  if (q.after !== null && q.before !== null) return `Modified ${formatDay(q.after, locale)} – ${formatDay(q.before, locale)}`;
  if (q.after !== null) return `Modified since ${formatDay(q.after, locale)}`;
  return `Modified before ${formatDay(q.before!, locale)}`;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// The chips of a query's active filters, in the bar's order. `core` is false for a name search of this
// folder alone, which has no skip list, start folder or engine.
export function filterChips(q: Query, target: Target, core: boolean, chosen: ChosenDate | null = null, locale?: string): Chip[] {
  const chips: Chip[] = [];
  if (target === "contents" && q.text !== "") chips.push({ label: `Name: ${q.text}`, change: { text: "" } });
  if (q.kind === "files" || q.kind === "folders")
    chips.push({ label: q.kind === "files" ? "Files only" : "Folders only", change: { kind: "all" } });
  if (q.extensions.length > 0) chips.push({ label: q.extensions.map((x) => "." + x).join(" "), change: { extensions: [] } });
  const size = sizeChip(q);
  if (size) chips.push({ label: size, change: { min_size: null, max_size: null } });
  const date = dateChip(q, chosen, locale);
  if (date) chips.push({ label: date, change: { after: null, before: null } });
  if (q.mode === "glob" || q.mode === "regex")
    chips.push({ label: q.mode === "glob" ? "Wildcards" : "Regular expression", change: { mode: "contains" } });
  if (q.case_sensitive) chips.push({ label: "Match case & accents", change: { case_sensitive: false } });
  if (q.hidden) chips.push({ label: "Hidden files", change: { hidden: false } });
  if (core) {
    if (!sameList(q.ignore, DEFAULT_IGNORE))
      chips.push({
        label: q.ignore.length > 0 ? "Skipping " + q.ignore.join(", ") : "Skipping nothing",
        change: { ignore: [...DEFAULT_IGNORE] },
      });
    if (q.root !== null) chips.push({ label: `From ${displayPath(q.root)}`, change: { root: null } });
    if (q.engine === "index") chips.push({ label: "Snapshot index", change: { engine: "scan" } });
  }
  return chips;
}

// The change that removes every chip at once.
export function clearChips(chips: readonly Chip[]): Partial<Query> {
  return Object.assign({}, ...chips.map((c) => c.change)) as Partial<Query>;
}

function unique(values: string[]): string[] {
  return [...new Set(values.filter((v) => v !== ""))];
}

// The values typed into the extensions field: split on commas and blanks, trimmed, without leading
// dots, lower-cased, without empty ones and duplicates.
export function parseExtensions(values: readonly string[]): string[] {
  return unique(values.flatMap((v) => v.split(/[,\s]+/u)).map((v) => v.trim().replace(/^\.+/u, "").toLowerCase()));
}

// The folder names typed into the skip list: split on commas and trimmed.
export function parseNames(values: readonly string[]): string[] {
  return unique(values.flatMap((v) => v.split(",")).map((v) => v.trim()));
}

// The `after` bound of a day chosen as "Modified from" (local 00:00) and the `before` bound of a day
// chosen as "Modified until" (23:59:59.999 local). A day is given as "YYYY-MM-DD".
export function dayStart(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/u.exec(day);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
}

export function dayEnd(day: string): number | null {
  const start = dayStart(day);
  if (start === null) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/u.exec(day)!;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1).getTime() - 1;
}

// A bound as the "YYYY-MM-DD" of its local day, for the date fields.
export function dayOf(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(startOfDay(ms));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// ---- time left ---------------------------------------------------------------------------------------

// The time and the number of files searched at the first update of an operation.
export interface Baseline {
  op: string;
  at: number;
  searched: number;
}

export function nextBaseline(held: Baseline | null, status: SearchUpdate | null, now: number): Baseline | null {
  if (!status) return null;
  if (held && held.op === status.op_id) return held;
  return { op: status.op_id, at: now, searched: status.searched };
}

export interface Estimate {
  // The words for the time left, e.g. "about 20 s left".
  text: string;
  fraction: number;
}

// The estimate of a busy search inside files once the walk is done: none before 2 s of history or
// before the number of searched files has grown since the baseline.
export function timeLeft(status: SearchUpdate | null, busy: boolean, base: Baseline | null, now: number): Estimate | null {
  if (!busy || !status || !base || base.op !== status.op_id) return null;
  if (!status.walk_done || status.to_search <= 0) return null;
  const elapsed = (now - base.at) / 1000;
  const done = status.searched - base.searched;
  if (elapsed < 2 || done <= 0) return null;
  const left = (Math.max(0, status.to_search - status.searched) * elapsed) / done;
  let text: string;
  if (left < 10) text = "a few seconds left";
  else if (left < 60) text = `about ${Math.ceil(left / 5) * 5} s left`;
  else text = `about ${Math.round(left / 60)} min left`;
  return { text, fraction: Math.min(1, status.searched / status.to_search) };
}

// ---- the status line's information and the end of the results ----------------------------------------

// The facts of the status line's information icon, one per line; none for a search of this folder alone.
export function statusFacts(
  status: SearchUpdate | null,
  busy: boolean,
  q: Pick<Query, "engine" | "text">,
  local: boolean,
): string[] {
  if (local) return [];
  const out: string[] = [];
  if (status && !busy && status.scanned > 0) out.push(`Looked at ${status.scanned.toLocaleString()} entries.`);
  if (status?.on_host) out.push("Searched by the host itself, with its find and grep.");
  if (status && status.unreadable > 0) out.push(`${status.unreadable.toLocaleString()} folders could not be read.`);
  if (q.engine === "index") out.push("Snapshot results may miss files added since the index was built.");
  if (q.text.toLowerCase().startsWith("tag:")) out.push("tag: only works when searching This folder.");
  for (const w of status?.warnings ?? []) if (!w.startsWith("Index snapshot")) out.push(w);
  return out;
}

// Hidden entries were left out and could be searched: the search does not include them, is not a saved
// collection, and is not a search of this folder while hidden files are shown anyway.
export function hiddenLeftOut(q: Pick<Query, "hidden">, collection: boolean, local: boolean, showHidden: boolean): boolean {
  return !q.hidden && !collection && !(local && showHidden);
}

// The footer under the results that offers to search hidden entries too: once a search with hits is over
// (complete, or stopped at the scan limit) and hidden entries were left out.
export function showHiddenFooter(leftOut: boolean, hits: number, busy: boolean, status: SearchUpdate | null): boolean {
  const ending = status?.status;
  return leftOut && hits > 0 && !busy && (ending === undefined || ending === "complete" || ending === "scan_limit");
}

// The notice after the last result when the results may be incomplete, or null.
export function endNotice(status: SearchUpdate | null, hits: number): string | null {
  switch (status?.status) {
    case "result_limit":
      return `Only the first ${hits.toLocaleString()} results are listed. Add words, a file type or a date in Filters to find the rest.`;
    case "scan_limit":
      return "The search stopped before looking everywhere, so some results may be missing.";
    case "error":
      return "The search could not finish. These results are incomplete.";
    case "cancelled":
      return "The search stopped. These results may be incomplete.";
    default:
      return null;
  }
}

// ---- tree keys ---------------------------------------------------------------------------------------

interface TreeMove {
  // A collapse key to open or to close, and the hit (its reference) that becomes the cursor.
  open?: string;
  close?: string;
  cursor?: string;
}

const depthOf = (row: Row): number => (row.kind === "folder" ? 0 : row.depth);

// Whether a row can be opened and closed, and the key it collapses under.
function expandable(row: Row, target: Target): string | null {
  if (row.kind === "dir" || row.kind === "folder") return row.key;
  if (row.kind !== "hit") return null;
  if (row.key) return row.key;
  return target === "contents" && row.hit.lines.length > 0 ? row.hit.reference : null;
}

// Right and Left on the cursor hit (row index `at`) of the tree layout, or of the grouped layout of a
// content search, where they only open and close the hit's matching lines.
export function treeMove(rows: readonly Row[], at: number, right: boolean, layout: "tree" | "grouped", target: Target): TreeMove {
  const row = rows[at];
  if (!row || row.kind !== "hit") return {};
  const key = expandable(row, target);
  const shut = !!row.collapsed;
  if (layout === "grouped") {
    if (!key) return {};
    return right ? (shut ? { open: key } : {}) : shut ? {} : { close: key };
  }
  if (right) {
    if (!key) return {};
    if (shut) return { open: key };
    for (let i = at + 1; i < rows.length && depthOf(rows[i]) > row.depth; i++) {
      const r = rows[i];
      if (r.kind === "hit") return { cursor: r.hit.reference };
    }
    return {};
  }
  if (key && !shut) return { close: key };
  // The parent: the nearest row above that is less deep.
  let p = at - 1;
  while (p >= 0 && depthOf(rows[p]) >= row.depth) p--;
  if (p < 0) return {};
  const parent = rows[p];
  if (parent.kind === "hit") return { cursor: parent.hit.reference };
  if (parent.kind !== "dir") return {};
  for (let i = p - 1; i >= 0; i--) {
    const r = rows[i];
    if (r.kind === "hit") return { close: parent.key, cursor: r.hit.reference };
  }
  for (let i = p + 1; i < rows.length; i++) {
    const r = rows[i];
    if (r.kind === "hit" && r.depth <= parent.depth) return { close: parent.key, cursor: r.hit.reference };
  }
  return { close: parent.key };
}
