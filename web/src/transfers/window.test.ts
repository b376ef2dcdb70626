import { describe, expect, it, vi } from "vitest";

import { VisibleEntries } from "../files/visible";
import { defaultPrefs, type Prefs } from "../prefs";
import type { WindowRenames } from "../rename";
import { BackendStore } from "../listing/backend";
import type { TabState } from "../state/types";
import { FakeShell, failure } from "../test/fakeShell";
import { file, pane, state, tab } from "../test/records";
import { setView, TabStateStore } from "../state/tabState";
import { TransfersStore } from "./store";
import { windowTransfers } from "./window";

const frames = { request: () => 0, cancel: () => undefined };
const settle = () => new Promise((r) => setTimeout(r, 0));
const update = { revision: 9, tabs: [], deltas: [], clipboard: null, undo_label: null };
const caps = {
  write: true,
  rename: true,
  trash: true,
  restore_trash: true,
  replace: true,
  open_external: true,
  preview: true,
  terminal: true,
  shell: true,
  permissions: true,
};
const mark = (operation: string, paths: string[]) => ({ revision: 4, clipboard: { operation, paths }, undo_label: null });

function setup(left: TabState, right: TabState, prefs: Partial<Prefs> = {}) {
  const shell = new FakeShell()
    .on("location_capabilities", () => caps)
    .on("mark_clipboard", (a) =>
      mark(
        String(a.operation),
        (a.fileNames as string[]).map((n) => `${left.current_path}/${n}`),
      ),
    )
    .on("import_native_clipboard", () => null)
    .on("paste_conflicts", () => ({ destination: left.current_path, conflicts: [], stream_loss: [] }))
    .on("paste_clipboard", () => ({ state: update, names: ["a.txt"], errors: [] }))
    .on("transfer_conflicts", () => ({ destination: right.current_path, conflicts: [], stream_loss: [] }))
    .on("transfer_items", () => ({ state: update, names: ["a.txt"], errors: [] }));
  const store = new BackendStore({ twoPanes: () => true, terminals: () => ({}), onError: () => undefined }, frames);
  store.setApp(state(3, pane("left", 2, [left]), pane("right", 2, [right])));
  const tabs = new TabStateStore();
  const visible = new VisibleEntries({
    showHidden: () => true,
    sortOf: () => ({ sortKey: "name", sortDesc: false, foldersFirst: true }),
    tags: () => new Map(),
    search: () => null,
  });
  const transfers = new TransfersStore();
  const applied: [string[], string | null][] = [];
  const renames = {
    flow: { applyOutcome: (o: { names: string[] }, tabId: string | null) => applied.push([o.names, tabId]) },
  } as unknown as WindowRenames;
  const focused: string[] = [];
  const ops = windowTransfers({
    store,
    tabs,
    visible,
    transfers,
    renames,
    prefs: () => ({ ...defaultPrefs(), split: true, ...prefs }),
    shortcut: (a) => (a === "paste" ? "Ctrl+V" : ""),
    connected: () => false,
    focusView: (side) => focused.push(side),
  });
  return { shell, store, tabs, transfers, ops, applied, focused };
}

const src = () => tab("tab-l", 2, { current_path: "local:///src", files: [file("/src/a.txt"), file("/src/b.txt")] });
const dst = () => tab("tab-r", 2, { current_path: "local:///dest", files: [] });

describe("clipboard marks and pastes", () => {
  it("a paste waits for the pending export of the mark, then imports and pastes it, selecting the result", async () => {
    const w = setup(src(), dst());
    let finishExport: (v: unknown) => void = () => undefined;
    w.shell.on("export_native_clipboard", () => new Promise((r) => (finishExport = r)));
    w.tabs.update((s) => setView(s, "tab-l", { selected: ["a.txt"], cursor: "a.txt" }));
    expect(w.ops.mark("left", "copy")).toBe(true);
    await settle();
    expect(w.store.app?.clipboard).toEqual({ operation: "copy", paths: ["local:///src/a.txt"] });
    expect(w.shell.calls.find((c) => c.command === "export_native_clipboard")?.args).toEqual({
      paneId: "left",
      tabId: "tab-l",
      fileNames: ["a.txt"],
      operation: "copy",
    });

    w.ops.paste("left");
    await settle();
    expect(w.shell.count("import_native_clipboard")).toBe(0);
    expect(w.shell.count("paste_conflicts")).toBe(0);
    finishExport(null);
    await settle();
    await settle();
    expect(w.shell.calls.map((c) => c.command).slice(-4)).toEqual([
      "import_native_clipboard",
      "paste_conflicts",
      "location_capabilities",
      "paste_clipboard",
    ]);
    const run = w.shell.calls.find((c) => c.command === "paste_clipboard")!.args;
    expect(run).toMatchObject({ paneId: "left", tabId: "tab-l", into: null, policy: "error" });
    expect(String(run.opId)).toMatch(/^paste-[0-9a-z]+-\d+$/);
    expect(w.applied).toEqual([[["a.txt"], "tab-l"]]);
    expect(w.focused).toEqual(["left"]);
  });

  it("pastes nothing when the system clipboard's list turned into no mark", async () => {
    const w = setup(src(), dst());
    w.shell.on("import_native_clipboard", () => ({ revision: 7, clipboard: null, undo_label: null }));
    w.ops.paste("left");
    await settle();
    await settle();
    expect(w.shell.count("paste_conflicts")).toBe(0);
    expect(w.shell.count("paste_clipboard")).toBe(0);
  });

  it("keeps its own mark when the core has no system clipboard, without reporting it", async () => {
    const w = setup(src(), dst());
    w.shell
      .on("export_native_clipboard", failure("other", "export_native_clipboard is not available in this build"))
      .on("import_native_clipboard", failure("other", "import_native_clipboard is not available in this build"));
    w.tabs.update((s) => setView(s, "tab-l", { selected: ["b.txt"], cursor: "b.txt" }));
    w.ops.mark("left", "cut");
    await settle();
    w.ops.paste("left");
    for (let i = 0; i < 4; i++) await settle();
    expect(w.shell.count("paste_clipboard")).toBe(1);
  });

  it("copy with nothing selected, and cut from a read-only folder, are not handled", () => {
    const w = setup(src(), dst());
    expect(w.ops.mark("left", "copy")).toBe(false);
    const ro = setup(
      tab("tab-l", 2, { current_path: "local:///ro", files: [file("/ro/a.txt")], capabilities: { ...caps, write: false } }),
      dst(),
    );
    ro.tabs.update((s) => setView(s, "tab-l", { selected: ["a.txt"], cursor: "a.txt" }));
    expect(ro.ops.mark("left", "cut")).toBe(false);
    expect(ro.ops.mark("left", "copy")).toBe(true);
  });
});

describe("transfers to the other pane", () => {
  it("asks about conflicts and moves with the chosen policy; the source keeps selected what stayed", async () => {
    const w = setup(src(), dst());
    w.shell.on("transfer_conflicts", () => ({
      destination: "local:///dest",
      conflicts: [{ source: file("/src/a.txt"), destination: file("/dest/a.txt"), can_merge: false }],
      stream_loss: [],
      review: "review-3",
    }));
    w.tabs.update((s) => setView(s, "tab-l", { selected: ["a.txt", "b.txt"], cursor: "a.txt" }));
    w.ops.toOtherPane("left", "cut");
    await settle();
    await settle();
    const q = w.transfers.getSnapshot().question;
    expect(q?.kind).toBe("names");
    expect(q?.request).toMatchObject({ names: ["a.txt"], destination: "This computer \u203a /dest", canReplace: true });
    expect(w.shell.count("transfer_items")).toBe(0);
    w.transfers.answer(q!.id, "keep_both");
    await settle();
    await settle();
    expect(w.shell.calls.find((c) => c.command === "transfer_items")?.args).toMatchObject({
      paneId: "left",
      tabId: "tab-l",
      fileNames: ["a.txt", "b.txt"],
      destPath: "local:///dest",
      operation: "cut",
      policy: "keep_both",
      review: "review-3",
    });
    expect(w.applied).toEqual([[["a.txt"], "tab-r"]]);
    // Both are still listed in the mirror (the update carried no delta), so both stay selected.
    expect(w.tabs.view("tab-l").selected).toEqual(["a.txt", "b.txt"]);
  });

  it("does nothing when both panes show the same folder", async () => {
    const w = setup(src(), tab("tab-r", 2, { current_path: "local:///src", files: [] }));
    w.tabs.update((s) => setView(s, "tab-l", { selected: ["a.txt"], cursor: "a.txt" }));
    w.ops.toOtherPane("left", "copy");
    await settle();
    expect(w.shell.count("transfer_conflicts")).toBe(0);
  });
});

describe("drags and drops", () => {
  it("moves entries dropped onto a folder of the same disk, and copies files of other applications", async () => {
    const w = setup(src(), dst());
    w.shell
      .on("same_volume", () => true)
      .on("external_conflicts", () => ({ destination: "local:///dest", conflicts: [], stream_loss: [] }));
    w.shell.on("external_transfer", () => ({ state: update, names: ["x.png"], errors: [] }));
    const drag = w.ops.startDrag("left", ["a.txt"]);
    expect(drag?.canMove).toBe(true);
    expect(w.ops.canDrop("local:///src")).toBe(false);
    expect(w.ops.canDrop("local:///dest")).toBe(true);
    await w.ops.dropEntries("local:///dest", null);
    expect(w.shell.calls.find((c) => c.command === "transfer_items")?.args).toMatchObject({
      fileNames: ["a.txt"],
      operation: "cut",
      destPath: "local:///dest",
    });
    expect(String(w.shell.calls.find((c) => c.command === "transfer_items")?.args.opId)).toMatch(/^drop-/);

    vi.useFakeTimers();
    w.ops.endDrag();
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
    expect(w.ops.currentDrag()).toBeNull();
    await w.ops.nativeDrop(["/elsewhere/x.png"], "local:///dest");
    expect(w.shell.calls.find((c) => c.command === "external_transfer")?.args).toMatchObject({
      paths: ["/elsewhere/x.png"],
      destination: "local:///dest",
      policy: "error",
    });
    expect(String(w.shell.calls.find((c) => c.command === "external_transfer")?.args.opId)).toMatch(/^native-drop-/);
  });

  it("ignores drops from other applications onto a read-only folder", async () => {
    const w = setup(src(), tab("tab-r", 2, { current_path: "local:///ro", files: [], capabilities: { ...caps, write: false } }));
    await w.ops.nativeDrop(["/elsewhere/x.png"], "local:///ro");
    expect(w.shell.count("external_conflicts")).toBe(0);
  });
});
