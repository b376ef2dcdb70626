// The dialog task runner of the analysis dialogs: one running task at a time, its state published to
// listeners. A new run aborts the one before; the answers of a task that is no longer current are
// dropped; an aborted task that ends with the abort (or "cancelled") is published as cancelled.
import { cancelOperation } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";

type TaskStatus = "idle" | "pending" | "success" | "cancelled" | "error";

export interface TaskState<T> {
  status: TaskStatus;
  data?: T;
  error?: string;
  cause?: unknown;
}

type Task<T> = (signal: AbortSignal) => Promise<T>;

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

function isAbort(e: unknown, signal: AbortSignal): boolean {
  if (!signal.aborted) return false;
  if (e === signal.reason) return true;
  if (e instanceof DOMException && e.name === "AbortError") return true;
  if (e instanceof Error && e.name === "AbortError") return true;
  return errorText(e) === "cancelled";
}

export class TaskRunner<T> {
  private state: TaskState<T> = { status: "idle" };
  private controller: AbortController | null = null;
  private listeners = new Set<(s: TaskState<T>) => void>();

  get current(): TaskState<T> {
    return this.state;
  }

  subscribe(listener: (s: TaskState<T>) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private publish(state: TaskState<T>): void {
    this.state = state;
    this.listeners.forEach((l) => l(state));
  }

  async run(task: Task<T>, delay = 0): Promise<void> {
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    const signal = controller.signal;
    this.publish({ status: "pending" });
    if (delay > 0) {
      await new Promise((resolve) => setTimeout(resolve, delay));
      if (signal.aborted) return;
    }
    try {
      const data = await task(signal);
      if (this.controller !== controller) return;
      // A stopped operation may still answer what it gathered: the dialog shows no result for it.
      if (signal.aborted) this.publish({ status: "cancelled" });
      else this.publish({ status: "success", data });
    } catch (e) {
      if (this.controller !== controller) return;
      if (isAbort(e, signal)) this.publish({ status: "cancelled" });
      else this.publish({ status: "error", error: errorText(e), cause: e });
    }
  }

  cancel(): void {
    this.controller?.abort();
  }

  reset(): void {
    this.controller?.abort();
    this.controller = null;
    this.publish({ status: "idle" });
  }

  setData(data: T): void {
    this.publish({ status: "success", data });
  }
}

// A task that runs one command as an operation of `kind`: the command gets a fresh operation id, and
// an abort while it runs cancels that operation in the core (a failed cancel is ignored).
export function operationTask<T>(kind: string, command: (opId: string) => Promise<T>): Task<T> {
  return (signal) => {
    const id = opId(kind);
    const onAbort = () => {
      cancelOperation({ opId: id }).catch(() => undefined);
    };
    signal.addEventListener("abort", onAbort, { once: true });
    return command(id).finally(() => signal.removeEventListener("abort", onAbort));
  };
}
