// The job history of the Operations dialog: the reports `operation_history` answers and what the dialog
// shows of each.
import type { JobReport } from "../ipc/commands.gen";

// The dialog shows this many error texts of a job.
export const SHOWN_ERRORS = 8;
export const HISTORY_POLL_MS = 1000;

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
