// Streamed folder listings: the core sends a listing in updates over a per-call channel and answers the
// command itself with a summary; the listing client assembles the updates into the finished tab.
import * as gen from "../ipc/commands.gen";
import type { ListingReply, ListingUpdate } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { cancelFrame, requestFrame } from "../state/frames";
import { Channel } from "../ipc/invoke";
import type { FileMeta, TabState } from "../state/types";

export type { ListingReply, ListingUpdate } from "../ipc/commands.gen";

const STALL_MS = 30_000;
// While a listing streams in, its snapshots come at most this often: each one draws the whole window
// again, while the view takes the entries into its order at every frame whatever the snapshots do.
export const SNAPSHOT_MS = 500;
export const STALL_MESSAGE = "Folder listing stopped arriving; refresh to load all entries";

// Assembles the updates of one call.
export class ListingAccumulator {
  tab: TabState | null = null;
  files: FileMeta[] = [];
  private index = new Map<string, number>();

  add(update: ListingUpdate): void {
    if (this.tab && update.revision <= this.tab.revision) return;
    if (update.tab) {
      this.tab = update.tab;
      this.files = [...update.tab.files];
      this.index = new Map(this.files.map((e, i) => [e.path, i]));
    }
    if (!this.tab) return;
    for (const entry of update.entries) {
      const at = this.index.get(entry.path);
      if (at !== undefined) {
        this.files[at] = entry;
      } else {
        this.index.set(entry.path, this.files.length);
        this.files.push(entry);
      }
    }
    this.tab = { ...this.tab, revision: update.revision, loading: !update.complete, unavailable: update.error };
  }

  snapshot(): TabState | null {
    return this.tab ? { ...this.tab, files: [...this.files] } : null;
  }
}

// Animation frames, replaceable in tests.
export interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const browserFrames: Frames = { request: requestFrame, cancel: cancelFrame };

let frames: Frames = browserFrames;
export function setFrames(f: Frames): void {
  frames = f;
}

// Runs one listing command. `send` receives the channel and sends the command; `onSnapshot` receives
// progress snapshots of the tab, at a frame, at most one each SNAPSHOT_MS and never after the promise
// settles.
export async function listing(
  send: (onUpdate: Channel<ListingUpdate>) => Promise<ListingReply>,
  onSnapshot?: (tab: TabState) => void,
): Promise<TabState> {
  const acc = new ListingAccumulator();
  let active = true;
  let count = 0;
  let frame: number | null = null;
  let later: ReturnType<typeof setTimeout> | null = null;
  let shown = -Infinity;
  let waiter: { expected: number; resolve: () => void; progress: () => void } | null = null;

  const channel = new Channel<ListingUpdate>((update) => {
    if (!active) return;
    acc.add(update);
    count += 1;
    if (waiter) {
      if (count >= waiter.expected) waiter.resolve();
      else waiter.progress();
    }
    if (onSnapshot && frame === null && later === null) {
      const show = () => {
        frame = frames.request(() => {
          frame = null;
          shown = Date.now();
          const snap = acc.snapshot();
          if (active && snap) onSnapshot(snap);
        });
      };
      const wait = shown + SNAPSHOT_MS - Date.now();
      if (wait <= 0) show();
      else
        later = setTimeout(() => {
          later = null;
          if (active) show();
        }, wait);
    }
  });

  try {
    const reply = await send(channel);
    if (!reply.streamed) return reply.tab;
    if (count < reply.updates) {
      await new Promise<void>((resolve, reject) => {
        let timer: ReturnType<typeof setTimeout>;
        const arm = () => {
          clearTimeout(timer);
          timer = setTimeout(() => {
            waiter = null;
            reject(new Error(STALL_MESSAGE));
          }, STALL_MS);
        };
        waiter = {
          expected: reply.updates,
          resolve: () => {
            clearTimeout(timer);
            waiter = null;
            resolve();
          },
          progress: arm,
        };
        arm();
      });
    }
    return { ...reply.tab, files: acc.snapshot()?.files ?? [] };
  } catch (error) {
    const snap = acc.snapshot();
    if (snap && onSnapshot) onSnapshot({ ...snap, loading: false, unavailable: normalise(error) });
    throw error;
  } finally {
    active = false;
    if (frame !== null) frames.cancel(frame);
    if (later !== null) clearTimeout(later);
    channel.close();
  }
}

type Snapshot = ((tab: TabState) => void) | undefined;

export function changeDir(args: Omit<gen.ChangeDirArgs, "onUpdate">, onSnapshot?: Snapshot) {
  return listing((onUpdate) => gen.changeDir({ ...args, onUpdate }), onSnapshot);
}

export function loadTab(args: Omit<gen.LoadTabArgs, "onUpdate">, onSnapshot?: Snapshot) {
  return listing((onUpdate) => gen.loadTab({ ...args, onUpdate }), onSnapshot);
}

export function goHistory(args: Omit<gen.GoHistoryArgs, "onUpdate">, onSnapshot?: Snapshot) {
  return listing((onUpdate) => gen.goHistory({ ...args, onUpdate }), onSnapshot);
}

export function connectRemoteLocation(args: Omit<gen.ConnectRemoteLocationArgs, "onUpdate">, onSnapshot?: Snapshot) {
  return listing((onUpdate) => gen.connectRemoteLocation({ ...args, onUpdate }), onSnapshot);
}
