import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { normalise } from "../ipc/failure";
import { Channel } from "../ipc/invoke";
import { FakeShell } from "../test/fakeShell";
import { file, tab } from "../test/records";
import type { TabState } from "../state/types";
import {
  ListingAccumulator,
  listing,
  setFrames,
  SNAPSHOT_MS,
  STALL_MESSAGE,
  type ListingReply,
  type ListingUpdate,
} from "./listing";

// Frames run when the test says so.
let frameQueue: (() => void)[] = [];
function runFrame() {
  const q = frameQueue;
  frameQueue = [];
  q.forEach((f) => f());
}

beforeEach(() => {
  frameQueue = [];
  setFrames({
    request: (cb) => frameQueue.push(cb),
    cancel: (h) => {
      frameQueue[h - 1] = () => undefined;
    },
  });
});
afterEach(() => vi.useRealTimers());

const update = (revision: number, entries: string[], extra: Partial<ListingUpdate> = {}): ListingUpdate => ({
  revision,
  entries: entries.map((p) => file(p)),
  complete: false,
  error: null,
  ...extra,
});

describe("accumulating updates", () => {
  it("builds on the tab of the first update and replaces re-sent entries", () => {
    const acc = new ListingAccumulator();
    acc.add(update(1, ["/ignored"]));
    expect(acc.snapshot()).toBeNull();
    acc.add(update(2, ["/a"], { tab: tab("tab-1", 2, { files: [file("/old")] }) }));
    acc.add(update(3, ["/b", "/a"], { complete: true }));
    const snap = acc.snapshot()!;
    expect(snap.files.map((f) => f.path)).toEqual(["/old", "/a", "/b"]);
    expect(snap.revision).toBe(3);
    expect(snap.loading).toBe(false);
  });

  it("ignores updates that are not newer and restarts on a new tab", () => {
    const acc = new ListingAccumulator();
    acc.add(update(2, ["/a"], { tab: tab("tab-1", 2) }));
    acc.add(update(2, ["/b"]));
    expect(acc.snapshot()!.files.map((f) => f.path)).toEqual(["/a"]);
    acc.add(update(4, ["/c"], { tab: tab("tab-1", 4), error: { kind: "other", service: null, message: "gone" } }));
    expect(acc.snapshot()!.files.map((f) => f.path)).toEqual(["/c"]);
    expect(acc.snapshot()!.unavailable?.message).toBe("gone");
  });
});

describe("the listing client", () => {
  function stream(shell: FakeShell, updates: ListingUpdate[], reply: Partial<ListingReply> = {}) {
    return (onUpdate: Channel<ListingUpdate>) => {
      for (const u of updates) shell.send(onUpdate.id, u);
      return Promise.resolve({ tab: tab("tab-1", 9), updates: updates.length, streamed: true, ...reply });
    };
  }

  it("resolves at once when every update came before the reply", async () => {
    const shell = new FakeShell();
    const snaps: TabState[] = [];
    const t = await listing(
      stream(shell, [update(1, ["/a"], { tab: tab("tab-1", 1) }), update(2, ["/b"]), update(3, ["/c"], { complete: true })]),
      (s) => snaps.push(s),
    );
    expect(t.revision).toBe(9);
    expect(t.files.map((f) => f.path)).toEqual(["/a", "/b", "/c"]);
    runFrame();
    expect(snaps).toEqual([]); // nothing after the promise settled
  });

  it("a reply that is not streamed is the tab itself", async () => {
    new FakeShell();
    const t = await listing(() =>
      Promise.resolve({ tab: tab("tab-1", 4, { files: [file("/x")] }), updates: 0, streamed: false }),
    );
    expect(t.files.map((f) => f.path)).toEqual(["/x"]);
  });

  it("waits for late updates and gives one snapshot per frame", async () => {
    const shell = new FakeShell();
    let channel = 0;
    const snaps: TabState[] = [];
    const done = listing(
      (onUpdate) => {
        channel = onUpdate.id;
        shell.send(channel, update(1, ["/a"], { tab: tab("tab-1", 1) }));
        shell.send(channel, update(2, ["/b"]));
        return Promise.resolve({ tab: tab("tab-1", 9), updates: 3, streamed: true });
      },
      (s) => snaps.push(s),
    );
    runFrame();
    expect(snaps).toHaveLength(1);
    expect(snaps[0].files).toHaveLength(2);
    await Promise.resolve();
    shell.send(channel, update(3, ["/c"], { complete: true }));
    const t = await done;
    expect(t.files.map((f) => f.path)).toEqual(["/a", "/b", "/c"]);
  });

  it("snapshots of a listing streaming in come at a frame, at most one each SNAPSHOT_MS, and hold every entry so far", async () => {
    vi.useFakeTimers();
    const shell = new FakeShell();
    let channel = 0;
    const snaps: TabState[] = [];
    const done = listing(
      (onUpdate) => {
        channel = onUpdate.id;
        shell.send(channel, update(1, ["/a"], { tab: tab("tab-1", 1) }));
        return Promise.resolve({ tab: tab("tab-1", 9), updates: 4, streamed: true });
      },
      (s) => snaps.push(s),
    );
    await vi.advanceTimersByTimeAsync(0);
    runFrame();
    expect(snaps.map((s) => s.files.length)).toEqual([1]);
    // two updates soon after: nothing until SNAPSHOT_MS have passed, then one snapshot at a frame
    shell.send(channel, update(2, ["/b"]));
    await vi.advanceTimersByTimeAsync(SNAPSHOT_MS / 2);
    shell.send(channel, update(3, ["/c"]));
    runFrame();
    expect(snaps).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(SNAPSHOT_MS / 2);
    expect(snaps).toHaveLength(1);
    runFrame();
    expect(snaps.map((s) => s.files.length)).toEqual([1, 3]);
    // the last update completes the listing: the answer holds everything, no snapshot comes after it
    shell.send(channel, update(4, ["/d"], { complete: true }));
    const t = await done;
    expect(t.files.map((f) => f.path)).toEqual(["/a", "/b", "/c", "/d"]);
    await vi.advanceTimersByTimeAsync(SNAPSHOT_MS * 2);
    runFrame();
    expect(snaps).toHaveLength(2);
  });

  it("fails when the stream stops, every update restarting the 30 s", async () => {
    vi.useFakeTimers();
    const shell = new FakeShell();
    let channel = 0;
    const snaps: TabState[] = [];
    const done = listing(
      (onUpdate) => {
        channel = onUpdate.id;
        shell.send(channel, update(1, ["/a"], { tab: tab("tab-1", 1) }));
        return Promise.resolve({ tab: tab("tab-1", 9), updates: 3, streamed: true });
      },
      (s) => snaps.push(s),
    );
    const outcome = done.catch((e) => e);
    await vi.advanceTimersByTimeAsync(20_000);
    shell.send(channel, update(2, ["/b"]));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(snaps.at(-1)?.unavailable ?? null).toBeNull();
    await vi.advanceTimersByTimeAsync(10_001);
    const err = await outcome;
    expect(normalise(err).message).toBe(STALL_MESSAGE);
    const last = snaps.at(-1)!;
    expect(last.loading).toBe(false);
    expect(last.unavailable?.message).toBe(STALL_MESSAGE);
  });

  it("a failed command shows the last snapshot with its failure and passes the failure on", async () => {
    const shell = new FakeShell();
    const snaps: TabState[] = [];
    const err = await listing(
      (onUpdate) => {
        shell.send(onUpdate.id, update(1, ["/a"], { tab: tab("tab-1", 1) }));
        return Promise.reject({ kind: "permission", service: null, message: "denied" });
      },
      (s) => snaps.push(s),
    ).catch((e) => e);
    expect(normalise(err).kind).toBe("permission");
    expect(snaps).toHaveLength(1);
    expect(snaps[0].unavailable?.kind).toBe("permission");
  });
});
