import { afterEach, describe, expect, it } from "vitest";

import { dialogState, finishConfirm } from "../menus/store";
import { defaultPrefs, type Prefs } from "../prefs";
import { BackendStore } from "../listing/backend";
import { FakeShell } from "../test/fakeShell";
import { file, pane, state, tab } from "../test/records";
import type { AppUpdate, TabState } from "../state/types";
import { TabStateStore, setView } from "../state/tabState";
import { windowEmptyTrash } from "../sidebar/trash";
import { windowFileOps } from "./window";

const TRASH = "local:///home/u/.local/share/Trash/files";
const frames = { request: () => 0, cancel: () => undefined };
const settle = () => new Promise((r) => setTimeout(r, 0));

async function setup(shown: TabState, prefs: Partial<Prefs> = {}) {
  const shell = new FakeShell()
    .on("trash_items", () => ({
      state: { revision: 5, tabs: [], deltas: [], clipboard: null, undo_label: "Move 2 items to Trash" },
      names: [],
      errors: [],
    }))
    .on("delete_items", () => ({
      state: { revision: 5, tabs: [], deltas: [], clipboard: null, undo_label: null },
      names: [],
      errors: [],
    }))
    .on("sidebar", () => ({ places: [{ kind: "trash", name: "Trash", path: TRASH }] }))
    .on("templates", () => []);
  const store = new BackendStore({ twoPanes: () => false, terminals: () => ({}), onError: () => undefined }, frames);
  store.setApp(state(3, pane("left", 2, [shown]), pane("right", 2, [tab("tab-r", 2)])));
  await store.loadSidebar();
  const tabs = new TabStateStore();
  let undone = 0;
  const ops = windowFileOps({ store, tabs, prefs: () => ({ ...defaultPrefs(), ...prefs }), undo: () => (undone += 1) });
  return { shell, store, tabs, ops, undone: () => undone };
}

afterEach(() => {
  const open = dialogState().confirm;
  if (open) finishConfirm(open.id, false);
});

describe("the window's trash actions", () => {
  it("Delete trashes the listed part of the shown tab's selection and clears it after the confirmation", async () => {
    const shown = tab("tab-1", 2, { files: [file("/home/u/a"), file("/home/u/b"), file("/home/u/c")] });
    const w = await setup(shown, { confirmTrash: true });
    // "gone" was selected but is no longer listed.
    w.tabs.update((s) => setView(s, "tab-1", { selected: ["a", "gone", "c"], cursor: "c" }));
    w.ops.trashAction("left");
    const open = dialogState().confirm!;
    expect(open.title).toBe("Move to Trash?");
    expect(open.message).toBe("Move 2 items to the Trash?");
    expect(w.shell.count("trash_items")).toBe(0);
    finishConfirm(open.id, true);
    await settle();
    expect(w.shell.calls.find((c) => c.command === "trash_items")?.args).toEqual({
      paneId: "left",
      tabId: "tab-1",
      fileNames: ["a", "c"],
    });
    expect(w.tabs.view("tab-1")).toEqual({ selected: [], cursor: "c" });
    expect(w.store.app?.undo_label).toBe("Move 2 items to Trash");
  });

  it("Delete in the trash folder asks to delete permanently", async () => {
    const shown = tab("tab-1", 2, { current_path: TRASH, files: [file("/home/u/.local/share/Trash/files/a")] });
    const w = await setup(shown);
    w.tabs.update((s) => setView(s, "tab-1", { selected: ["a"], cursor: "a" }));
    w.ops.trashAction("left");
    await settle();
    const open = dialogState().confirm!;
    expect(open.title).toBe("Delete permanently?");
    finishConfirm(open.id, true);
    await settle();
    expect(w.shell.count("delete_items")).toBe(1);
    expect(w.shell.count("trash_items")).toBe(0);
  });

  it("Shift+Delete with nothing listed selected asks nothing", async () => {
    const w = await setup(tab("tab-1", 2, { files: [file("/home/u/a")] }));
    w.tabs.update((s) => setView(s, "tab-1", { selected: ["gone"], cursor: null }));
    w.ops.deleteForeverAction("left");
    await settle();
    expect(dialogState().confirm).toBeNull();
  });
});

describe("emptying the trash from the sidebar", () => {
  it("applies the answer of empty_trash once confirmed", async () => {
    const emptied = tab("tab-1", 9, { current_path: TRASH, files: [] });
    const w = await setup(tab("tab-1", 2, { current_path: TRASH, files: [file("/home/u/.local/share/Trash/files/a")] }));
    w.shell.on("empty_trash", (): AppUpdate => ({ revision: 6, tabs: [emptied], deltas: [], clipboard: null, undo_label: null }));
    const done = windowEmptyTrash(w.store, "Trash");
    const open = dialogState().confirm!;
    expect(open.confirmLabel).toBe("Empty Trash");
    finishConfirm(open.id, true);
    await done;
    expect(w.store.app?.left_pane.tabs[0].files).toEqual([]);
  });
});
