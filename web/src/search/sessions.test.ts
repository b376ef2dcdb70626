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
  let core: SearchCore & { calls: string[] };
  let sessions: SearchSessions;
  let n = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    n = 0;
    const calls: string[] = [];
    core = {
      calls,
      searchStream: vi.fn(async (_p, _t, q, op) => {
        calls.push(`search ${q.text} ${op}`);
        return {};
      }),
      stopSearch: vi.fn(async (t) => calls.push(`stop ${t}`)),
      cancelOperation: vi.fn(async (op) => calls.push(`cancel ${op}`)),
      opId: () => `op-${++n}`,
      ready: async () => undefined,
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

  it("takes events of the current operation only and ranks once at the end", async () => {
    start("a");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    sessions.take(update("old-op", "running", [99]));
    sessions.take(update("op-1", "running", [1, 5]));
    expect(sessions.get("tab-1")!.hits!.map((h) => h.score)).toEqual([1, 5]);
    expect(sessions.get("tab-1")!.busy).toBe(true);
    sessions.take(update("op-1", "complete", [3]));
    const s = sessions.get("tab-1")!;
    expect(s.hits!.map((h) => h.score)).toEqual([5, 3, 1]);
    expect(s.ranked).toBe(true);
    expect(s.busy).toBe(false);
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
    sessions.take(update("op-1", "running", [1]));
    const moved = { id: "tab-1", current_path: location };
    // The pane draws the moved tab before the window drops what it held for it.
    expect(sessions.of(moved) !== undefined).toBe(kept);
    sessions.keepOnly([moved, { id: "tab-2", current_path: HOME }]);
    expect(sessions.get("tab-1") !== undefined).toBe(kept);
    expect(core.calls.includes("stop tab-1")).toBe(!kept);
    // Going back to the folder does not bring the search back.
    expect(sessions.of({ id: "tab-1", current_path: HOME }) !== undefined).toBe(kept);
  });

  it("a search waiting to start when its tab closes never starts, though the tab is forgotten", async () => {
    let ready!: () => void;
    core.ready = () => new Promise<void>((r) => (ready = r));
    start("a");
    await vi.advanceTimersByTimeAsync(START_DELAY + 10);
    sessions.keepOnly([]);
    expect(sessions.holds("tab-1")).toBe(false);
    ready();
    await vi.advanceTimersByTimeAsync(10);
    expect(core.calls.filter((c) => c.startsWith("search"))).toEqual([]);
  });
});
