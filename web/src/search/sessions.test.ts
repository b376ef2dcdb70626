import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { defaultQuery, type Hit, type SearchUpdate } from "./model";
import { newSession, SearchSessions, START_DELAY, type SearchCore } from "./sessions";

const HOME = "local:///home/u";

function update(op: string, status: string, scores: number[]): SearchUpdate {
  return {
    op_id: op,
    tab_id: "tab-1",
    hits: scores.map((score) => ({ score, reference: `@search/${op}/${score}` }) as unknown as Hit),
    status,
    scanned: 1,
    unreadable: 0,
    content_skipped: 0,
    warnings: [],
    on_host: false,
    walk_done: false,
    searched: 0,
    to_search: 0,
  };
}

describe("search sessions", () => {
  // The fake core's searches by operation: each sends its updates and ends when the test says.
  let streams: Map<string, { send: (u: SearchUpdate) => void; end: () => void }>;
  let core: SearchCore & { calls: string[] };
  let sessions: SearchSessions;
  let n = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    n = 0;
    streams = new Map();
    const calls: string[] = [];
    core = {
      calls,
      searchStream: vi.fn((_p, _t, q, op, _fresh, onUpdate) => {
        calls.push(`search ${q.text} ${op}`);
        return new Promise<unknown>((resolve) => streams.set(op, { send: onUpdate, end: () => resolve({}) }));
      }),
      stopSearch: vi.fn(async (t) => calls.push(`stop ${t}`)),
      cancelOperation: vi.fn(async (op) => calls.push(`cancel ${op}`)),
      opId: () => `op-${++n}`,
    };
    sessions = new SearchSessions(core);
  });
  afterEach(() => vi.useRealTimers());

  const start = (text: string) =>
    sessions.start({
      paneId: "left",
      tabId: "tab-1",
      location: HOME,
      search: { ...newSession("names", { ...defaultQuery(), text }, text), busy: true },
      hostTools: true,
      fresh: false,
    });

  it("starts only the last text typed within the delay", async () => {
    start("a");
    await vi.advanceTimersByTimeAsync(100);
    start("ab");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    expect(core.calls).toEqual(["search ab op-1"]);
  });

  it("takes the updates of the tab's current search only and ranks once at the end", async () => {
    start("a");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    start("ab");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    expect(core.calls).toEqual(["search a op-1", "cancel op-1", "search ab op-2"]);
    // The replaced search still sends: nothing of it is taken.
    streams.get("op-1")!.send(update("op-1", "running", [99]));
    streams.get("op-2")!.send(update("op-2", "running", [1, 5]));
    expect(sessions.get("tab-1")!.hits!.map((h) => h.score)).toEqual([1, 5]);
    expect(sessions.get("tab-1")!.busy).toBe(true);
    streams.get("op-2")!.send(update("op-2", "complete", [3]));
    streams.get("op-2")!.end();
    await vi.advanceTimersByTimeAsync(0);
    const s = sessions.get("tab-1")!;
    expect(s.hits!.map((h) => h.score)).toEqual([5, 3, 1]);
    expect(s.ranked).toBe(true);
    expect(s.busy).toBe(false);
    // Once the search has ended, nothing more is taken from it.
    streams.get("op-2")!.send(update("op-2", "running", [7]));
    expect(sessions.get("tab-1")!.hits!.length).toBe(3);
  });

  it("a cancelled search ends with the cancelled update its call answers", async () => {
    start("a");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    streams.get("op-1")!.send(update("op-1", "running", [1]));
    sessions.cancel("tab-1");
    expect(core.calls).toEqual(["search a op-1", "stop tab-1", "cancel op-1"]);
    expect(sessions.get("tab-1")!.busy).toBe(true);
    streams.get("op-1")!.send(update("op-1", "cancelled", [2]));
    streams.get("op-1")!.end();
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.get("tab-1")).toMatchObject({ busy: false, status: { status: "cancelled" } });
    expect(sessions.get("tab-1")!.hits!.map((h) => h.score)).toEqual([2, 1]);
  });

  it("ends with an error status when the command fails", async () => {
    core.searchStream = vi.fn(async () => {
      throw { failure: { message: "unknown entry type" } };
    });
    start("a");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    const s = sessions.get("tab-1")!;
    expect(s.status?.status).toBe("error");
    expect(s.status?.warnings).toEqual(["unknown entry type"]);
    expect(s.failure?.message).toBe("unknown entry type");
  });

  it("cancels, closes and shows collections", async () => {
    start("a");
    sessions.cancel("tab-1");
    expect(sessions.get("tab-1")!.status?.status).toBe("cancelled");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    expect(core.calls).toEqual(["stop tab-1"]);
    sessions.showCollection({ id: "tab-1", current_path: HOME }, "Picked", []);
    expect(sessions.get("tab-1")).toMatchObject({ collection: true, ranked: true, query: "Picked" });
    sessions.keepOnly([]);
    expect(sessions.get("tab-1")).toBeUndefined();
  });

  // The tab as the core gives it after each way of leaving the folder: the folder tree and the location
  // entry open another folder, a crumb an ancestor, Back the folder shown before; a folder listed again
  // is still the same folder.
  it.each([
    ["the folder tree", "local:///home/u/Pictures", false],
    ["the location entry", "local:///srv/share", false],
    ["a crumb", "local:///home", false],
    ["Back", "local:///home/u/Documents", false],
    ["listing the folder again", HOME, true],
  ])("a search in a tab that moved on through %s is over", async (_way, location, kept) => {
    start("report");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    streams.get("op-1")!.send(update("op-1", "running", [1]));
    const moved = { id: "tab-1", current_path: location };
    // The pane draws the moved tab before the window drops what it held for it.
    expect(sessions.of(moved) !== undefined).toBe(kept);
    sessions.keepOnly([moved, { id: "tab-2", current_path: HOME }]);
    expect(sessions.get("tab-1") !== undefined).toBe(kept);
    expect(core.calls.includes("stop tab-1")).toBe(!kept);
    // Going back to the folder does not bring the search back.
    expect(sessions.of({ id: "tab-1", current_path: HOME }) !== undefined).toBe(kept);
  });

  it("a search waiting to start when its tab closes never starts, and the tab is forgotten", async () => {
    start("a");
    await vi.advanceTimersByTimeAsync(START_DELAY - 10);
    sessions.keepOnly([]);
    expect(sessions.holds("tab-1")).toBe(false);
    await vi.advanceTimersByTimeAsync(START_DELAY);
    expect(core.calls.filter((c) => c.startsWith("search"))).toEqual([]);
  });
});
