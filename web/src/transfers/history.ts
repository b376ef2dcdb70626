// The job history of the Operations dialog: the reports `operation_history` answers and what the dialog
// shows of each.
import { checkObject } from "../ipc/checks";

export interface JobReport {
  id: string;
  label: string;
  status: string;
  destination: string | null;
  source_locations: string[];
  processed: number;
  skipped: number;
  // The entries that failed or are still pending.
  failed: string[];
  errors: string[];
  started: number;
  // Null while the job is queued or runs.
  finished: number | null;
}

// The dialog shows this many error texts of a job.
export const SHOWN_ERRORS = 8;
export const HISTORY_POLL_MS = 1000;

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

export function readHistory(value: unknown): JobReport[] {
  if (!Array.isArray(value)) throw new Error("Expected a JSON array from the backend");
  return value.map((v) => {
    const o = checkObject(v);
    return {
      id: typeof o.id === "string" ? o.id : "",
      label: typeof o.label === "string" ? o.label : "",
      status: typeof o.status === "string" ? o.status : "",
      destination: typeof o.destination === "string" ? o.destination : null,
      source_locations: texts(o.source_locations),
      processed: num(o.processed),
      skipped: num(o.skipped),
      failed: texts(o.failed),
      errors: texts(o.errors),
      started: num(o.started),
      finished: typeof o.finished === "number" ? o.finished : null,
    };
  });
}

// "paused" while the running operation of the same id is paused, else the status in words.
export function statusText(job: JobReport, pausedIds: ReadonlySet<string>): string {
  if (pausedIds.has(job.id)) return "paused";
  return job.status.replace(/_/g, " ");
}

export function countsText(job: JobReport): string {
  return `${job.processed} processed \u00b7 ${job.skipped} skipped \u00b7 ${job.failed.length} pending / failed`;
}

// Only a finished job with entries left can be retried.
export function canRetry(job: JobReport): boolean {
  return job.finished !== null && job.failed.length > 0;
}
