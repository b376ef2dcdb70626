// The window's transfer state that its components draw: the running operations (from
// "operation-progress"), the open question of the review (names or streams) with its resolver, and
// whether the Operations dialog is open.
import type { OperationProgress, TransferPolicy } from "../ipc/commands.gen";
import { applyProgress, type RunningOperation } from "./progress";
import type { NamesRequest, StreamsAnswer, StreamsRequest } from "./review";

export type Question =
  | { kind: "names"; id: number; request: NamesRequest; resolve(policy: TransferPolicy | null): void }
  | { kind: "streams"; id: number; request: StreamsRequest; resolve(answer: StreamsAnswer | null): void };

export interface TransfersSnapshot {
  running: readonly RunningOperation[];
  question: Question | null;
  historyOpen: boolean;
}

export class TransfersStore {
  private snapshot: TransfersSnapshot = { running: [], question: null, historyOpen: false };
  private readonly listeners = new Set<() => void>();
  private questions = 0;
  private readonly now: () => number;

  constructor(now: () => number = Date.now) {
    this.now = now;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getSnapshot = (): TransfersSnapshot => this.snapshot;

  private set(patch: Partial<TransfersSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const fn of this.listeners) fn();
  }

  // One "operation-progress" record.
  progress(record: OperationProgress): void {
    this.set({ running: applyProgress(this.snapshot.running, record, this.now()) });
  }

  setHistoryOpen(open: boolean): void {
    if (open !== this.snapshot.historyOpen) this.set({ historyOpen: open });
  }

  // Asks one question at a time; a question still open when a new one comes is abandoned.
  askNames(request: NamesRequest): Promise<TransferPolicy | null> {
    return new Promise((resolve) => this.ask({ kind: "names", id: 0, request, resolve }));
  }

  askStreams(request: StreamsRequest): Promise<StreamsAnswer | null> {
    return new Promise((resolve) => this.ask({ kind: "streams", id: 0, request, resolve }));
  }

  private ask(question: Question): void {
    this.snapshot.question?.resolve(null);
    this.questions += 1;
    this.set({ question: { ...question, id: this.questions } as Question });
  }

  // Answers the open question with that id (null abandons); later answers to it do nothing.
  answer(id: number, value: TransferPolicy | StreamsAnswer | null): void {
    const q = this.snapshot.question;
    if (!q || q.id !== id) return;
    this.set({ question: null });
    (q.resolve as (v: unknown) => void)(value);
  }
}
