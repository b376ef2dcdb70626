import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { FakeShell, failure } from "../test/fakeShell";
import { LEGACY_PREFS_KEY, PrefsStore, routePatch, type Workspace, type WorkspaceOverview } from "./store";

class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

function workspace(id: string, settings: Record<string, unknown> = {}): Workspace {
  return { id, name: id, icon: "home", color: "blue", theme: { palette: "moss", style: "dark" }, settings };
}

function overview(active: string | null, workspaces: Workspace[], view: Record<string, unknown> = {}): WorkspaceOverview {
  return { workspaces, active, view, machineDefault: null, machine: "box", errors: [], elsewhere: [] };
}

const config = (settings: Record<string, unknown> = {}) => ({
  directory: "/home/u/.config/tovrel",
  settings: { schemaVersion: 1, ...settings },
  keymaps: { schemaVersion: 1, bindings: { copy: ["Ctrl+Insert"] }, vim: {} },
});

let shell: FakeShell;
let storage: MemoryStorage;
let scales: number[];

function makeStore() {
  return new PrefsStore({
    storage,
    setScale: async (p) => {
      scales.push(p);
    },
  });
}

beforeEach(() => {
  shell = new FakeShell();
  storage = new MemoryStorage();
  scales = [];
  shell
    .on("load_config", () => config())
    .on("load_workspaces", () => overview(null, []))
    .on("launched_with_folder", () => false)
    .on("save_settings", () => null)
    .on("save_workspace_view", () => null)
    .on("update_workspace", (a) => a.patch);
});

afterEach(() => {
  vi.useRealTimers();
});

const sent = (command: string) => shell.calls.filter((c) => c.command === command).map((c) => c.args);

describe("loading", () => {
  it("hands the legacy preferences to the core once and removes them", async () => {
    storage.items.set(LEGACY_PREFS_KEY, JSON.stringify({ viewMode: "list" }));
    shell.on("load_config", () => config({ viewMode: "list", uiScale: 120 }));
    const store = makeStore();
    await Promise.all([store.load(), store.load()]);
    expect(sent("load_config")).toEqual([{ legacyPrefs: { viewMode: "list" } }]);
    expect(storage.items.has(LEGACY_PREFS_KEY)).toBe(false);
    const snap = store.getSnapshot();
    expect(snap.loaded).toBe(true);
    expect(snap.prefs.viewMode).toBe("list");
    expect(snap.prefs).not.toHaveProperty("schemaVersion");
    expect(snap.keymaps.bindings.copy).toEqual(["Ctrl+Insert"]);
    expect(snap.keymaps.bindings.paste).toEqual(["Mod+v"]);
    expect(snap.configDirectory).toBe("/home/u/.config/tovrel");
    expect(snap.persistenceError).toBeNull();
    expect(scales).toEqual([120]);
  });

  it("sends no legacy preferences when the stored text is unreadable", async () => {
    storage.items.set(LEGACY_PREFS_KEY, "{not json");
    await makeStore().load();
    expect(sent("load_config")).toEqual([{ legacyPrefs: null }]);
  });

  it("keeps the legacy preferences and shows the error when the settings cannot be loaded", async () => {
    storage.items.set(LEGACY_PREFS_KEY, "{}");
    shell.on("load_config", failure("permission", "cannot read settings.json"));
    const store = makeStore();
    await store.load();
    const snap = store.getSnapshot();
    expect(snap.loaded).toBe(true);
    expect(snap.persistenceError).toBe("cannot read settings.json");
    expect(snap.prefs.palette).toBe("tovrel");
    expect(storage.items.has(LEGACY_PREFS_KEY)).toBe(true);
  });

  it("rejects keymaps that are not shortcut arrays", async () => {
    shell.on("load_config", () => ({ ...config(), keymaps: { bindings: { copy: "Mod+c" } } }));
    const store = makeStore();
    await store.load();
    expect(store.getSnapshot().persistenceError).toBe("Expected shortcut arrays from the backend");
  });

  it.each([
    ["a core without workspaces", "load_workspaces is not available in this build", null],
    [
      "a failure to read them",
      "cannot read workspaces.json: Permission denied (os error 13)",
      "Workspaces are unavailable: cannot read workspaces.json: Permission denied (os error 13)",
    ],
  ])("works without workspaces: %s", async (_case, message, shown) => {
    shell.on("load_workspaces", failure("other", message));
    shell.on("launched_with_folder", failure("other", "no"));
    const store = makeStore();
    await store.load();
    const snap = store.getSnapshot();
    expect(snap.persistenceError).toBe(shown);
    expect(snap.workspaces).toBeNull();
    expect(snap.prefs.split).toBe(false);
  });

  it("starts a window opened on a folder with one pane without changing the stored value", async () => {
    vi.useFakeTimers();
    shell.on("load_config", () => config({ split: true })).on("launched_with_folder", () => true);
    const store = makeStore();
    await store.load();
    expect(store.getSnapshot().prefs.split).toBe(false);
    expect(store.getSnapshot().globalPrefs.split).toBe(true);
    store.setPrefs({ split: true });
    expect(store.getSnapshot().prefs.split).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    await store.flushPrefs();
    expect(sent("save_settings")).toEqual([]);
  });

  it("keeps both panes for a folder launch inside a workspace", async () => {
    shell
      .on("load_config", () => config({ split: true }))
      .on("launched_with_folder", () => true)
      .on("load_workspaces", () => overview("w", [workspace("w")]));
    const store = makeStore();
    await store.load();
    expect(store.getSnapshot().prefs.split).toBe(true);
  });

  it("reports a failed interface scale", async () => {
    const store = new PrefsStore({ storage, setScale: () => Promise.reject(new Error("no zoom")) });
    await store.load();
    await vi.waitFor(() => expect(store.getSnapshot().scaleError).toBe("Interface scale: no zoom"));
  });
});

describe("routing changes", () => {
  const ws = workspace("w", { showHidden: true });
  it.each([
    [
      null,
      { showHidden: true, splitRatio: 0.3, palette: "dune" },
      { global: { showHidden: true, splitRatio: 0.3, palette: "dune" } },
    ],
    [ws, { uiScale: 110 }, { global: { uiScale: 110 } }],
    [ws, { palette: "dune", theme: "light" }, { theme: { palette: "dune", style: "light" } }],
    [ws, { splitRatio: 0.3, paneViews: {} }, { view: { splitRatio: 0.3, paneViews: {} } }],
    [ws, { showHidden: false }, { settings: { showHidden: false } }],
    [ws, { sortKey: "size" }, { global: { sortKey: "size" } }],
  ])("%#", (w, patch, expected) => {
    expect(routePatch(patch, w)).toEqual({ global: {}, theme: {}, settings: {}, view: {}, ...expected });
  });
});

describe("writing changes", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("coalesces changes for 160 ms into one settings write", async () => {
    const store = makeStore();
    await store.load();
    store.setPrefs({ viewMode: "list" });
    await vi.advanceTimersByTimeAsync(100);
    store.setPrefs((p) => ({ zoom: p.zoom + 1 }));
    await vi.advanceTimersByTimeAsync(159);
    expect(sent("save_settings")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await store.flushPrefs();
    expect(sent("save_settings")).toEqual([{ patch: { viewMode: "list", zoom: 3 } }]);
    expect(store.getSnapshot().prefs.zoom).toBe(3);
  });

  it("sends each key of an active workspace where it is stored", async () => {
    shell.on("load_workspaces", () =>
      overview("w", [workspace("w", { showHidden: false }), workspace("x")], { splitRatio: 0.5 }),
    );
    const store = makeStore();
    await store.load();
    expect(store.getSnapshot().prefs.palette).toBe("moss");
    expect(store.getSnapshot().prefs.theme).toBe("dark");
    store.setPrefs({ showHidden: true, sortKey: "size", splitRatio: 0.25, palette: "dune" });
    const snap = store.getSnapshot();
    expect(snap.prefs).toMatchObject({ showHidden: true, sortKey: "size", splitRatio: 0.25, palette: "dune" });
    expect(snap.globalPrefs.showHidden).toBe(false);
    expect(snap.globalPrefs.palette).toBe("tovrel");
    expect(snap.activeWorkspace?.settings).toEqual({ showHidden: true });
    await vi.advanceTimersByTimeAsync(160);
    await store.flushPrefs();
    expect(sent("save_settings")).toEqual([{ patch: { sortKey: "size" } }]);
    expect(sent("save_workspace_view")).toEqual([{ patch: { splitRatio: 0.25 } }]);
    expect(sent("update_workspace")).toEqual([
      { id: "w", patch: { theme: { palette: "dune", style: "dark" }, settings: { showHidden: true } } },
    ]);
  });

  it("keeps a failed write pending under newer values and sends it with the next change", async () => {
    let fail = true;
    shell.on("save_settings", () => (fail ? Promise.reject({ kind: "permission", service: null, message: "disk full" }) : null));
    const store = makeStore();
    await store.load();
    store.setPrefs({ viewMode: "list", zoom: 4 });
    await store.flushPrefs();
    expect(store.getSnapshot().persistenceError).toBe("disk full");
    fail = false;
    store.setPrefs({ showHidden: true, zoom: 1 });
    await vi.advanceTimersByTimeAsync(160);
    await store.flushPrefs();
    expect(sent("save_settings").at(-1)).toEqual({ patch: { viewMode: "list", zoom: 1, showHidden: true } });
    expect(store.getSnapshot().persistenceError).toBeNull();
  });

  it("collects the errors of every failed target and retries the workspace", async () => {
    shell
      .on("load_workspaces", () => overview("w", [workspace("w")]))
      .on("save_workspace_view", failure("other", "view failed"))
      .on("update_workspace", failure("other", "workspace failed"));
    const store = makeStore();
    await store.load();
    store.setPrefs({ sidebar: false, palette: "ember" });
    await store.flushPrefs();
    expect(store.getSnapshot().persistenceError).toBe("view failed\nworkspace failed");
    expect(store.pendingWrites).toEqual({ global: {}, view: { sidebar: false }, workspace: "w" });
  });

  it("serializes flushes: a second one waits for the first", async () => {
    let release!: () => void;
    const order: string[] = [];
    shell.on("save_settings", (a) => {
      order.push(`start ${JSON.stringify(a.patch)}`);
      return new Promise<null>((r) => {
        release = () => {
          order.push("end");
          r(null);
        };
      });
    });
    const store = makeStore();
    await store.load();
    store.setPrefs({ zoom: 0 });
    const first = store.flushPrefs();
    await vi.advanceTimersByTimeAsync(0);
    store.setPrefs({ zoom: 5 });
    const second = store.flushPrefs();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['start {"zoom":0}']);
    release();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    release();
    await second;
    expect(order).toEqual(['start {"zoom":0}', "end", 'start {"zoom":5}', "end"]);
  });

  it("sets the interface scale when it changes", async () => {
    const store = makeStore();
    await store.load();
    store.setPrefs({ uiScale: 130 });
    store.setPrefs({ viewMode: "list" });
    expect(scales).toEqual([100, 130]);
  });
});

describe("keymap changes", () => {
  it("sends patches one after another and takes the answer over the defaults", async () => {
    const answers: ((v: unknown) => void)[] = [];
    shell.on("save_keymaps", () => new Promise((r) => answers.push(r)));
    const store = makeStore();
    await store.load();
    const a = store.updateKeymaps({ bindings: { copy: ["F7"] } });
    const b = store.updateKeymaps({ bindings: { cut: null } });
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    answers[0]({ bindings: { copy: ["F7"] }, vim: {} });
    await a;
    expect(store.getSnapshot().keymaps.bindings.copy).toEqual(["F7"]);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]({ bindings: {}, vim: { moveDown: [] } });
    const final = await b;
    expect(final.bindings.copy).toEqual(["Mod+c"]);
    expect(final.vim.moveDown).toEqual([]);
    expect(sent("save_keymaps")).toEqual([{ patch: { bindings: { copy: ["F7"] } } }, { patch: { bindings: { cut: null } } }]);
  });

  it("fails the caller and keeps the keymaps when the write fails; later patches still go out", async () => {
    shell.on("save_keymaps", failure("permission", "read-only"));
    const store = makeStore();
    await store.load();
    const before = store.getSnapshot().keymaps;
    await expect(store.updateKeymaps({ bindings: { copy: ["F7"] } })).rejects.toThrow("read-only");
    expect(store.getSnapshot().keymaps).toBe(before);
    shell.on("save_keymaps", () => ({ bindings: { copy: ["F8"] }, vim: {} }));
    expect((await store.updateKeymaps({ bindings: { copy: ["F8"] } })).bindings.copy).toEqual(["F8"]);
  });
});

describe("overview updates", () => {
  it("keeps the held live view unless reset, and a reset forgets window-only values", async () => {
    shell
      .on("launched_with_folder", () => true)
      .on("load_config", () => config({ split: true }))
      .on("load_workspaces", () => overview(null, [workspace("w")], { splitRatio: 0.4 }));
    const store = makeStore();
    await store.load();
    expect(store.getSnapshot().prefs.split).toBe(false);
    store.applyOverview(overview("w", [workspace("w")], { splitRatio: 0.7 }));
    expect(store.getSnapshot().workspaces?.view).toEqual({ splitRatio: 0.4 });
    expect(store.getSnapshot().prefs.split).toBe(false);
    store.applyOverview(overview("w", [workspace("w")], { splitRatio: 0.7 }), true);
    expect(store.getSnapshot().prefs.splitRatio).toBe(0.7);
    expect(store.getSnapshot().prefs.split).toBe(true);
  });

  it("replaces or appends a workspace definition", async () => {
    shell.on("load_workspaces", () => overview("w", [workspace("w")]));
    const store = makeStore();
    await store.load();
    store.applyWorkspace({ ...workspace("w"), theme: { palette: "ember", style: "light" } });
    store.applyWorkspace(workspace("n"));
    const snap = store.getSnapshot();
    expect(snap.workspaces?.workspaces.map((w) => w.id)).toEqual(["w", "n"]);
    expect(snap.prefs.palette).toBe("ember");
  });
});
