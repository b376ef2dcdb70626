import { describe, expect, it, vi } from "vitest";

import type { ConfirmRequest } from "../menus/store";
import { tab } from "../test/records";
import type { AppUpdate, Capabilities, TabState } from "../state/types";
import {
  BUSY_NOTICE_DELAY_MS,
  cursorAfterRemoval,
  deleteForeverEnabled,
  deletePermanently,
  moveToTrash,
  restore,
  trashActionRuns,
  type FileOpsHost,
} from "./flows";
import { entriesLabel, inTrash, trashName, trashPlace, type TrashPlace } from "./labels";
import { emptyTrash } from "../sidebar/trash";

const TRASH: TrashPlace = { path: "local:///home/u/.local/share/Trash/files", name: "Trash" };

function update(undo_label: string | null = null): AppUpdate {
  return { revision: 9, tabs: [], deltas: [], clipboard: null, undo_label } as AppUpdate;
}

interface Options {
  confirmTrash?: boolean;
  answer?: boolean;
  trash?: TrashPlace | null;
  reply?: (command: string, args: Record<string, unknown>) => unknown;
}

// A host that records what the flow did, in order.
function fakeHost(o: Options = {}) {
  const log: string[] = [];
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const confirms: ConfirmRequest[] = [];
  const applied: unknown[] = [];
  const errors: unknown[] = [];
  const itemErrors: (readonly string[])[] = [];
  const notices: { message: string; undo: (() => void) | null }[] = [];
  let undone = 0;
  const host: FileOpsHost = {
    async call<T>(command: string, args: Record<string, unknown> = {}) {
      log.push(`call ${command}`);
      calls.push({ command, args });
      return (o.reply ? o.reply(command, args) : { state: update(), names: [], errors: [] }) as T;
    },
    apply: (s) => (log.push("apply"), applied.push(s)),
    clearSelection: (id) => log.push(`clear ${id}`),
    confirm: async (r) => (log.push("confirm"), confirms.push(r), o.answer ?? true),
    reportError: (e) => (log.push("error"), errors.push(e)),
    reportItemErrors: (e) => (log.push("item errors"), itemErrors.push(e)),
    undoNotice: (message, undo) => (log.push("notice"), notices.push({ message, undo })),
    undo: () => void (undone += 1),
    busyNotice: (m) => (log.push(`busy ${m}`), () => void log.push("busy over")),
    confirmTrash: () => o.confirmTrash ?? false,
    trash: () => (o.trash === undefined ? TRASH : o.trash),
  };
  return { host, log, calls, confirms, applied, errors, itemErrors, notices, undone: () => undone };
}

function caps(extra: Partial<Capabilities> = {}): Capabilities {
  return { ...tab("t", 1).capabilities, restore_trash: true, ...extra };
}

function home(extra: Partial<TabState> = {}): TabState {
  return tab("tab-1", 1, { current_path: "local:///home/u", capabilities: caps(), ...extra });
}

const chosen = (names: string[], t: TabState = home()) => ({ paneId: "left" as const, tab: t, names });

describe("names of the trash and of entries", () => {
  it.each([
    [["x.txt"], "item", "\u201cx.txt\u201d"],
    [["a", "b", "c"], "item", "3 items"],
    [["a"], "selected item", "\u201ca\u201d"],
    [["a", "b"], "selected item", "2 selected items"],
  ] as const)("%j worded with %s is %s", (names, noun, want) => {
    expect(entriesLabel(names, noun)).toBe(want);
  });

  it.each([
    ["no trash place", { places: [{ kind: "home", name: "Home", path: "local:///home/u" }] }, undefined, null, "Trash"],
    [
      "the place's name",
      { places: [{ kind: "trash", name: "Wastebasket", path: TRASH.path }] },
      undefined,
      TRASH.path,
      "Wastebasket",
    ],
    [
      "the user's own name",
      { places: [{ kind: "trash", name: "Trash", path: TRASH.path }] },
      { names: { [TRASH.path]: "Bin" } },
      TRASH.path,
      "Bin",
    ],
    ["a blank name", { places: [{ kind: "trash", name: "", path: TRASH.path }] }, undefined, TRASH.path, "Trash"],
    ["no sidebar data yet", null, undefined, null, "Trash"],
  ])("%s", (_, side, custom, path, name) => {
    const place = trashPlace(side, custom);
    expect(place?.path ?? null).toBe(path);
    expect(trashName(place)).toBe(name);
  });

  it.each([
    [TRASH.path, TRASH, true],
    [`${TRASH.path}/old folder`, TRASH, true],
    [`${TRASH.path}2`, TRASH, false],
    ["local:///home/u", TRASH, false],
    [TRASH.path, null, false],
  ])("%s in the trash: %s", (location, place, want) => {
    expect(inTrash(location, place)).toBe(want);
  });
});

describe("moving to the trash", () => {
  it("without the confirmation: trashes, applies, clears the selection, then offers undo", async () => {
    const answer = { state: update("Move \u201cx.txt\u201d to Trash"), names: [], errors: [] };
    const h = fakeHost({ reply: () => answer });
    await moveToTrash(h.host, chosen(["x.txt"]));
    expect(h.log).toEqual(["call trash_items", "apply", "clear tab-1", "notice"]);
    expect(h.calls[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["x.txt"] });
    expect(h.applied[0]).toBe(answer.state);
    expect(h.notices[0].message).toBe("\u201cx.txt\u201d moved to the Trash");
    h.notices[0].undo!();
    expect(h.undone()).toBe(1);
  });

  it("a trash that takes a while says so until it ends", async () => {
    vi.useFakeTimers();
    try {
      let answer!: (v: unknown) => void;
      const h = fakeHost({ reply: () => new Promise((r) => (answer = r)) });
      const done = moveToTrash(h.host, chosen(["a", "b", "c"]));
      await vi.advanceTimersByTimeAsync(BUSY_NOTICE_DELAY_MS + 10);
      expect(h.log).toEqual(["call trash_items", "busy Moving 3 items to the Trash…"]);
      answer({ state: update("Move 3 items to Trash"), names: [], errors: [] });
      await done;
      expect(h.log).toEqual([
        "call trash_items",
        "busy Moving 3 items to the Trash…",
        "apply",
        "clear tab-1",
        "busy over",
        "notice",
      ]);
      expect(h.notices[0].message).toBe("3 items moved to the Trash");
    } finally {
      vi.useRealTimers();
    }
  });

  it("with the confirmation on, asks first in the trash's own name", async () => {
    const h = fakeHost({ confirmTrash: true, trash: { path: TRASH.path, name: "Bin" } });
    await moveToTrash(h.host, chosen(["a", "b"]));
    expect(h.confirms).toEqual([{ title: "Move to Bin?", message: "Move 2 items to the Bin?", confirmLabel: "Move to Bin" }]);
    expect(h.log).toEqual(["confirm", "call trash_items", "apply", "clear tab-1", "notice"]);
    expect(h.notices[0].message).toBe("2 items moved to the Bin");
  });

  it("a declined confirmation changes nothing", async () => {
    const h = fakeHost({ confirmTrash: true, answer: false });
    await moveToTrash(h.host, chosen(["a"]));
    expect(h.log).toEqual(["confirm"]);
  });

  it.each([
    ["the tab restores and the state has an undo label", true, "Move 1 items", true],
    ["the tab cannot restore from the trash", false, "Move 1 items", false],
    ["the state has no undo label", true, null, false],
  ])("undo is offered only when %s", async (_, restoreTrash, label, offered) => {
    const h = fakeHost({ reply: () => ({ state: update(label), names: [], errors: [] }) });
    await moveToTrash(h.host, chosen(["a"], home({ capabilities: caps({ restore_trash: restoreTrash }) })));
    expect(h.notices.length).toBe(1);
    expect(h.notices[0].undo !== null).toBe(offered);
  });

  it("per-item errors are shown instead of the undo notice, after the outcome is applied", async () => {
    const errors = ["cannot trash /home/u/a: Permission denied (os error 13)"];
    const h = fakeHost({ reply: () => ({ state: update("Move 2 items to Trash"), names: [], errors }) });
    await moveToTrash(h.host, chosen(["a", "b"]));
    expect(h.log).toEqual(["call trash_items", "apply", "clear tab-1", "item errors"]);
    expect(h.itemErrors[0]).toEqual(errors);
  });

  it("a location without a trash reports why and runs nothing", async () => {
    const h = fakeHost({ confirmTrash: true, trash: { path: TRASH.path, name: "Bin" } });
    await moveToTrash(h.host, chosen(["a"], home({ current_path: "sftp://host/x", capabilities: caps({ trash: false }) })));
    expect(h.log).toEqual(["error"]);
    expect(h.errors[0]).toBe("This location has no Bin. Use Delete Permanently to delete these files.");
  });

  it("inside the trash folder it deletes permanently", async () => {
    const h = fakeHost({ confirmTrash: false });
    await moveToTrash(h.host, chosen(["old.txt"], home({ current_path: `${TRASH.path}/folder` })));
    expect(h.confirms[0]).toMatchObject({ title: "Delete permanently?", danger: true });
    expect(h.calls.map((c) => c.command)).toEqual(["delete_items"]);
  });

  it.each([
    [
      "a failure of the command",
      () => Promise.reject({ kind: "other", service: null, message: "trash_items is not available in this build" }),
    ],
    ["an answer that is not an object", () => "nonsense"],
  ])("%s is reported and nothing is applied or cleared", async (_, reply) => {
    const h = fakeHost({ reply: reply as never });
    await moveToTrash(h.host, chosen(["a"]));
    expect(h.log).toEqual(["call trash_items", "error"]);
  });

  it("nothing chosen, nothing happens", async () => {
    const h = fakeHost({ confirmTrash: true });
    await moveToTrash(h.host, chosen([]));
    expect(h.log).toEqual([]);
  });
});

describe("deleting permanently", () => {
  it.each([
    [["x.txt"], "\u201cx.txt\u201d will be deleted immediately. This cannot be undone."],
    [["a", "b", "c"], "3 selected items will be deleted immediately. This cannot be undone."],
  ])("asks with a danger confirmation for %j", async (names, message) => {
    const h = fakeHost();
    await deletePermanently(h.host, chosen(names));
    expect(h.confirms).toEqual([{ title: "Delete permanently?", message, confirmLabel: "Delete", danger: true }]);
    expect(h.calls).toEqual([{ command: "delete_items", args: { paneId: "left", tabId: "tab-1", fileNames: names } }]);
    expect(h.log).toEqual(["confirm", "call delete_items", "apply", "clear tab-1", "item errors"]);
    expect(h.itemErrors[0]).toEqual([]);
    expect(h.notices).toEqual([]);
  });

  it.each([
    ["declined", ["a"], home(), false],
    ["without write", ["a"], home({ capabilities: caps({ write: false }) }), true],
    ["with nothing chosen", [], home(), true],
  ])("%s: nothing is deleted", async (_, names, t, answer) => {
    const h = fakeHost({ answer });
    await deletePermanently(h.host, chosen(names, t));
    expect(h.calls).toEqual([]);
  });

  it("per-item errors are shown", async () => {
    const h = fakeHost({ reply: () => ({ state: update(), names: [], errors: ["cannot delete /a: busy"] }) });
    await deletePermanently(h.host, chosen(["a", "b"]));
    expect(h.itemErrors).toEqual([["cannot delete /a: busy"]]);
  });
});

describe("emptying the trash", () => {
  it("asks with a danger confirmation, then applies the whole answer", async () => {
    const answer = update();
    const h = fakeHost({ reply: () => answer });
    await emptyTrash(h.host, "Bin");
    expect(h.confirms).toEqual([
      {
        title: "Empty the Bin?",
        message: "All items in the Bin will be permanently deleted.",
        confirmLabel: "Empty Bin",
        danger: true,
      },
    ]);
    expect(h.calls).toEqual([{ command: "empty_trash", args: {} }]);
    expect(h.applied).toEqual([answer]);
  });

  it("declined, the trash stays", async () => {
    const h = fakeHost({ answer: false });
    await emptyTrash(h.host, "Trash");
    expect(h.calls).toEqual([]);
  });

  it("a failure is reported", async () => {
    const h = fakeHost({ reply: () => Promise.reject({ kind: "other", service: null, message: "cannot empty trash: busy" }) });
    await emptyTrash(h.host, "Trash");
    expect(h.log).toEqual(["confirm", "call empty_trash", "error"]);
  });
});

describe("restoring from the trash", () => {
  it("restores the chosen entries and applies the outcome", async () => {
    const h = fakeHost();
    const said: string[] = [];
    await restore({ ...h.host, notice: (m) => said.push(m) }, chosen(["a"], home({ current_path: TRASH.path })));
    expect(h.calls).toEqual([{ command: "restore_items", args: { paneId: "left", tabId: "tab-1", fileNames: ["a"] } }]);
    expect(h.log).toEqual(["call restore_items", "apply", "clear tab-1"]);
    expect(said).toEqual(["\u201ca\u201d restored"]);
    // per-item errors instead of the notice
    const failing = fakeHost({ reply: () => ({ state: update(), names: [], errors: ["b: gone"] }) });
    const none: string[] = [];
    await restore({ ...failing.host, notice: (m) => none.push(m) }, chosen(["a", "b"], home({ current_path: TRASH.path })));
    expect(failing.itemErrors).toEqual([["b: gone"]]);
    expect(none).toEqual([]);
  });
});

describe("the trash and deleteForever actions", () => {
  const ro = caps({ write: false });
  const noTrash = caps({ trash: false });
  const gone = { kind: "other", service: null, message: "gone" } as TabState["unavailable"];
  it.each([
    ["a selection in a folder with a trash", home(), ["a"], false, "trash", true],
    ["nothing selected", home(), [], false, null, false],
    ["the trash folder", home(), ["a"], true, "deleteForever", true],
    ["a location without a trash", home({ capabilities: noTrash }), ["a"], false, "deleteForever", true],
    ["a read-only location without a trash", home({ capabilities: { ...noTrash, write: false } }), ["a"], false, null, false],
    ["a read-only location with a trash", home({ capabilities: ro }), ["a"], false, "trash", false],
    ["an unavailable folder", home({ unavailable: gone }), ["a"], false, null, false],
  ] as const)("%s", (_, t, selected, isTrash, runs, deletes) => {
    const c = { tab: t, selected, inTrash: isTrash };
    expect(trashActionRuns(c)).toBe(runs);
    expect(deleteForeverEnabled(c)).toBe(deletes);
  });
});

describe("the cursor after entries leave", () => {
  it.each([
    [["a", "b", "c", "d"], ["b"], "c"],
    [["a", "b", "c", "d"], ["b", "d"], "c"],
    [["a", "b", "c", "d"], ["c", "d"], "b"],
    [["a", "b"], ["a", "b"], null],
    [["a", "b"], ["x"], null],
  ] as const)("%j without %j: %s", (keys, removed, want) => {
    expect(cursorAfterRemoval(keys, removed)).toBe(want);
  });
});
