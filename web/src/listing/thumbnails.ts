// Thumbnail queues: one request per picture shared by everyone who wants it, at most two at a time
// per kind of location, giving way to scrolling, and cancelling work nobody waits for any more.
import * as core from "../ipc/commands.gen";
import { thumbnailId } from "../ipc/invoke";
import { isLocal } from "../ipc/location";

export const CANCELLED_MESSAGE = "Thumbnail request cancelled";

function cancellationError(): Error {
  const e = new Error(CANCELLED_MESSAGE);
  e.name = "AbortError";
  return e;
}

interface Subscriber {
  resolve(path: string): void;
  reject(error: unknown): void;
  detach(): void;
}

interface Job {
  path: string;
  id: string;
  priority: 0 | 1;
  running: boolean;
  subscribers: Set<Subscriber>;
  settling: ReturnType<typeof setTimeout> | null;
}

interface QueueOptions {
  load(path: string, id: string): Promise<string>;
  cancel(id: string): Promise<unknown>;
  concurrency?: number;
  settle?: number;
}

export class ThumbnailQueue {
  private readonly load: QueueOptions["load"];
  private readonly cancelLoad: QueueOptions["cancel"];
  private readonly concurrency: number;
  private readonly settle: number;
  private readonly jobs = new Map<string, Job>();
  private waiting: Job[] = [];
  private running = 0;
  private heldUntil = 0;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private pumpScheduled = false;

  constructor(o: QueueOptions) {
    this.load = o.load;
    this.cancelLoad = o.cancel;
    this.concurrency = o.concurrency ?? 2;
    this.settle = o.settle ?? 150;
  }

  request(path: string, signal?: AbortSignal, urgent = false): Promise<string> {
    if (signal?.aborted) return Promise.reject(cancellationError());
    const priority: 0 | 1 = urgent ? 1 : 0;
    let job = this.jobs.get(path);
    if (!job) {
      job = { path, id: thumbnailId(), priority, running: false, subscribers: new Set(), settling: null };
      this.jobs.set(path, job);
      if (urgent || this.settle === 0) {
        this.waiting.push(job);
      } else {
        const j = job;
        j.settling = setTimeout(() => this.release(j), this.settle);
      }
    }
    if (priority > job.priority) job.priority = priority;
    if (urgent && job.settling) this.release(job);
    const theJob = job;
    const promise = new Promise<string>((resolve, reject) => {
      const onAbort = () => this.leave(theJob, sub);
      const sub: Subscriber = {
        resolve,
        reject,
        detach: () => signal?.removeEventListener("abort", onAbort),
      };
      theJob.subscribers.add(sub);
      signal?.addEventListener("abort", onAbort);
    });
    this.schedulePump();
    return promise;
  }

  hold(ms = this.settle): void {
    this.heldUntil = Date.now() + ms;
    if (this.holdTimer) clearTimeout(this.holdTimer);
    this.holdTimer = setTimeout(() => {
      this.holdTimer = null;
      this.pump();
    }, ms);
  }

  private leave(job: Job, sub: Subscriber): void {
    if (!job.subscribers.delete(sub)) return;
    sub.detach();
    sub.reject(cancellationError());
    if (job.subscribers.size > 0) return;
    if (this.jobs.get(job.path) === job) this.jobs.delete(job.path);
    if (job.settling) {
      clearTimeout(job.settling);
      job.settling = null;
    } else if (job.running) {
      this.cancelLoad(job.id).catch(() => undefined);
    } else {
      this.waiting = this.waiting.filter((j) => j !== job);
    }
  }

  private release(job: Job): void {
    if (job.settling) clearTimeout(job.settling);
    job.settling = null;
    if (job.subscribers.size > 0) {
      this.waiting.push(job);
      this.pump();
    }
  }

  private schedulePump(): void {
    if (this.pumpScheduled) return;
    this.pumpScheduled = true;
    queueMicrotask(() => {
      this.pumpScheduled = false;
      this.pump();
    });
  }

  private pump(): void {
    this.waiting.sort((a, b) => b.priority - a.priority);
    while (this.running < this.concurrency && this.waiting.length > 0) {
      const held = Date.now() < this.heldUntil;
      if (held && this.waiting[0].priority === 0) break;
      const job = this.waiting.shift()!;
      if (job.subscribers.size === 0) continue;
      job.running = true;
      this.running += 1;
      queueMicrotask(() => this.start(job));
    }
  }

  private start(job: Job): void {
    const settle = (deliver: (s: Subscriber) => void) => {
      for (const s of job.subscribers) deliver(s);
      for (const s of job.subscribers) s.detach();
      job.subscribers.clear();
      if (this.jobs.get(job.path) === job) this.jobs.delete(job.path);
      this.running -= 1;
      this.pump();
    };
    if (job.subscribers.size === 0) {
      settle(() => undefined);
      return;
    }
    this.load(job.path, job.id).then(
      (picture) => settle((s) => s.resolve(picture)),
      (error) => settle((s) => s.reject(error)),
    );
  }
}

const local = new ThumbnailQueue({
  load: (path, opId) => core.thumbnail({ path, opId }),
  cancel: (opId) => core.cancelOperation({ opId }),
});
const remote = new ThumbnailQueue({
  load: (path, opId) => core.thumbnail({ path, opId }),
  cancel: (opId) => core.cancelOperation({ opId }),
});

// The local path of the entry's thumbnail picture (show it through fileUrl).
export function requestThumbnail(location: string, signal?: AbortSignal, urgent = false): Promise<string> {
  return (isLocal(location) ? local : remote).request(location, signal, urgent);
}

// Scrolling: ordinary thumbnails wait another 150 ms.
export function holdThumbnails(): void {
  local.hold();
  remote.hold();
}
