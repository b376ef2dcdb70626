import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FakeShell } from "../test/fakeShell";
import { file, pane, state, tab } from "../test/records";
import { BackendStore, FS_CHANGED_MS } from "./backend";
import type { AppState, AppUpdate } from "../state/types";

let frames: (() => void)[] = [];
const frameApi = { request: (cb: () => void) => frames.push(cb), cancel: () => undefined };

function makeStore(errors: unknown[] = []) {
  return new BackendStore({ twoPanes: () => true, terminals: () => ({}), onError: (e) => errors.push(e) }, frameApi);
}

const home = "local:///home/u";
const docs = "local:///home/u/Docs";

function first(): AppState {
  return state(
    3,
    pane("left", 2, [tab("tab-1", 2, { current_path: home, files: [file("/home/u/a")] })]),
    pane("right", 2, [tab("tab-2", 2, { current_path: docs })]),
  );
}

beforeEach(() => {
  frames = [];
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("the state holder", () => {
  it("a failing init_state leaves no mirror and shows the failure", async () => {
    new FakeShell().on("init_state", () =>
      Promise.reject({ kind: "other", service: null, message: "init_state is not available in this build" }),
    );
    const store = makeStore();
    await store.init();
    expect(store.getSnapshot().app).toBeNull();
    expect(store.getSnapshot().fatal).toBe("init_state is not available in this build");
  });

  it("tag labels that come back the same leave the snapshot alone", () => {
    const store = makeStore();
    const seen = vi.fn();
    store.subscribe(seen);
    const cases: [Record<string, string[]>, boolean][] = [
      [{}, false],
      [{ "local:///home/u/a": ["red"] }, true],
      [{ "local:///home/u/a": ["red"] }, false],
      [{ "local:///home/u/a": ["red", "blue"] }, true],
      [{ "local:///home/u/b": ["red", "blue"] }, true],
      [{}, true],
    ];
    for (const [labels, changes] of cases) {
      const before = store.getSnapshot();
      store.setTagLabels(labels);
      expect(store.getSnapshot() !== before, JSON.stringify(labels)).toBe(changes);
      expect(store.getSnapshot().tagLabels).toEqual(labels);
    }
    expect(seen).toHaveBeenCalledTimes(4);
  });

  it("an answer to init_state after the user chose the other pane keeps the user's choice", async () => {
    let answer!: (s: AppState) => void;
    new FakeShell().on("init_state", () => new Promise((r) => (answer = r)));
    const store = makeStore();
    const done = store.init();
    store.setApp({ ...first(), active_pane: "right" });
    answer({ ...first(), revision: 4 });
    await done;
    expect(store.app?.active_pane).toBe("right");
    expect(store.app?.revision).toBe(4);
  });

  it("changed folders are refreshed together, once their tabs finished loading", async () => {
    const shell = new FakeShell().on("refresh_dirs", () => ({
      revision: 5,
      tabs: [],
      deltas: [],
      clipboard: null,
      undo_label: null,
    }));
    const store = makeStore();
    store.setApp(first());
    store.fsChanged(["local:///elsewhere"]);
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.count("refresh_dirs")).toBe(0);

    store.fsChanged([home]);
    await vi.advanceTimersByTimeAsync(60);
    store.fsChanged([docs]);
    await vi.advanceTimersByTimeAsync(FS_CHANGED_MS);
    expect(shell.calls.filter((c) => c.command === "refresh_dirs").map((c) => c.args)).toEqual([{ dirs: [home, docs] }]);

    // A loading tab's folder waits in 120 ms steps, and is dropped when the tab leaves it.
    store.replaceTab(tab("tab-1", 3, { current_path: home, loading: true }));
    store.fsChanged([home]);
    await vi.advanceTimersByTimeAsync(FS_CHANGED_MS * 3);
    expect(shell.count("refresh_dirs")).toBe(1);
    store.replaceTab(tab("tab-1", 4, { current_path: home, loading: false }));
    await vi.advanceTimersByTimeAsync(FS_CHANGED_MS);
    expect(shell.count("refresh_dirs")).toBe(2);

    store.replaceTab(tab("tab-1", 5, { current_path: home, loading: true }));
    store.fsChanged([home]);
    store.replaceTab(tab("tab-1", 6, { current_path: "local:///tmp", loading: true }));
    await vi.advanceTimersByTimeAsync(FS_CHANGED_MS * 3);
    expect(shell.count("refresh_dirs")).toBe(2);
  });

  it("a pane answer referring to tabs the mirror lacks at that revision asks for them whole", async () => {
    const shell = new FakeShell().on("tab_listing", (args) =>
      tab((args as { tabId: string }).tabId, 7, { current_path: docs, files: [file("/home/u/Docs/x")] }),
    );
    const store = makeStore();
    store.setApp(first());
    const held = store.app!.left_pane.tabs[0];
    store.replacePane({
      id: "left",
      revision: 8,
      tabs: [
        { id: "tab-9", revision: 7, listing: "held" },
        { id: "tab-1", revision: 2, listing: "held" },
      ],
      active_tab_id: "tab-1",
    });
    expect(store.app!.left_pane.tabs[1]).toBe(held);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.filter((c) => c.command === "tab_listing").map((c) => c.args)).toEqual([{ tabId: "tab-9" }]);
    expect(store.app!.left_pane.tabs[0].files.map((f) => f.path)).toEqual(["/home/u/Docs/x"]);
    expect(store.app!.left_pane.tabs[1]).toBe(held);
  });

  it("ten focus events during a sidebar load cause exactly one more load", async () => {
    let release!: () => void;
    const shell = new FakeShell()
      .on("sidebar", () => new Promise((r) => (release = () => r({ places: [] }))))
      .on("templates", () => []);
    const store = makeStore();
    const running = store.loadSidebar();
    for (let i = 0; i < 10; i++) void store.loadSidebar();
    release();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await running;
    expect(shell.count("sidebar")).toBe(2);
    expect(store.getSnapshot().side).toEqual({ places: [] });
  });

  it("a delta that does not fit fetches the tab whole", async () => {
    const shell = new FakeShell().on("tab_listing", () => tab("tab-1", 9, { current_path: home, files: [file("/home/u/z")] }));
    const store = makeStore();
    store.setApp(first());
    const update: AppUpdate = {
      revision: 6,
      tabs: [],
      deltas: [{ tab: tab("tab-1", 5, { current_path: home }), base_revision: 4, upserted: [], removed: [] }],
      clipboard: null,
      undo_label: null,
    };
    store.applySnapshot(update);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls.filter((c) => c.command === "tab_listing").map((c) => c.args)).toEqual([{ tabId: "tab-1" }]);
    expect(store.app?.left_pane.tabs[0].files.map((f) => f.path)).toEqual(["/home/u/z"]);
  });

  it("visible tabs that wait for their listing are listed in the next frame", async () => {
    const shell = new FakeShell().on("load_tab", (args) => ({
      tab: tab(args.tabId as string, 7, { current_path: docs, files: [file("/home/u/Docs/x")] }),
      updates: 0,
      streamed: false,
    }));
    const store = makeStore();
    const app = first();
    app.right_pane.tabs[0] = tab("tab-2", 2, { current_path: docs, needs_listing: true });
    store.setApp(app);
    expect(shell.count("load_tab")).toBe(0);
    frames.splice(0).forEach((f) => f());
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.count("load_tab")).toBe(1);
    expect(store.app?.right_pane.tabs[0].files).toHaveLength(1);
  });

  it("handed-over folders: first those the inbox kept, then the events", async () => {
    const shell = new FakeShell()
      .on("init_state", () => Promise.reject("later"))
      .on("sidebar", () => ({}))
      .on("templates", () => [])
      .on("take_opened_folders", () => [{ path: "/early", select: [] }])
      .on("new_tab", (args) => pane(args.paneId as "left", 1, [tab("tab-7", 1, { current_path: `local://${args.path}` })]));
    const store = makeStore();
    store.start();
    await vi.advanceTimersByTimeAsync(0);
    shell.emit("open-folder", { path: "/late", select: ["a.txt"] });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot().handedOver.map((f) => f.path)).toEqual(["/early", "/late"]);
    expect(shell.calls.filter((c) => c.command === "new_tab").map((c) => c.args)).toEqual([
      { paneId: "left", path: "/early" },
      { paneId: "left", path: "/late" },
    ]);
    store.stop();
  });

  it("the session is saved 300 ms after the last change of tabs", async () => {
    const shell = new FakeShell().on("save_session", () => null);
    const store = makeStore();
    store.setApp(first());
    store.replaceTab(tab("tab-1", 3, { current_path: docs }));
    await vi.advanceTimersByTimeAsync(200);
    store.replaceTab(tab("tab-1", 4, { current_path: home }));
    await vi.advanceTimersByTimeAsync(299);
    expect(shell.count("save_session")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls.filter((c) => c.command === "save_session").map((c) => c.args)).toEqual([{ terminals: {} }]);
  });
});
