import { describe, expect, it } from "vitest";
import type { PromptRequest } from "../menus/store";
import { file, tab } from "../test/records";
import type { AppUpdate, TabState } from "../state/types";
import { RenameFlow, renameTarget, type RenameHost } from "./flow";
import { nameTaken, SLASH_REFUSED } from "./names";

function update(): AppUpdate {
  return { revision: 9, tabs: [], deltas: [], clipboard: null, undo_label: null } as AppUpdate;
}

const HOME = "local:///home/u";
const home = (names: string[], extra: Partial<TabState> = {}) =>
  tab("tab-1", 1, {
    current_path: HOME,
    files: names.map((n) => file(`/home/u/${n}`, { is_dir: n.startsWith("Untitled Folder") })),
    ...extra,
  });

interface Options {
  tab?: TabState;
  inTrash?: boolean;
  reply?: (command: string, args: Record<string, unknown>) => unknown;
  promptAnswer?: string | null;
  hits?: string[];
}

// A host that records what the flow did, in order.
function fakeHost(o: Options = {}) {
  const log: string[] = [];
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const errors: unknown[] = [];
  const prompts: PromptRequest[] = [];
  const selections: { tabId: string; names: readonly string[] }[] = [];
  const navigations: unknown[][] = [];
  let current: TabState | null = o.tab ?? home(["a.txt", "b.txt", "c.txt"]);
  const host: RenameHost = {
    call: (async (command: string, args: Record<string, unknown> = {}) => {
      log.push(`call ${command}`);
      calls.push({ command, args });
      return o.reply ? o.reply(command, args) : { state: update(), names: [], errors: [] };
    }) as RenameHost["call"],
    apply: () => log.push("apply"),
    reportError: (e) => (log.push("error"), errors.push(e)),
    reportItemErrors: (e) => log.push(`item errors ${e.join("|")}`),
    tab: (id) => (current && current.id === id ? current : null),
    shown: (t) => t.files.map((f) => ({ key: f.name, searchHit: (o.hits ?? []).includes(f.name) })),
    inTrash: () => o.inTrash ?? false,
    select: (tabId, names) => (log.push(`select ${names.join(",")}`), selections.push({ tabId, names })),
    clearFilters: (tabId) => log.push(`clear filters ${tabId}`),
    navigate: (...a) => (log.push("navigate"), navigations.push(a)),
    focusView: (side) => log.push(`focus ${side}`),
    prompt: async (r) => (prompts.push(r), o.promptAnswer ?? null),
  };
  const flow = new RenameFlow(host);
  return { flow, log, calls, errors, prompts, selections, navigations, setTab: (t: TabState | null) => (current = t) };
}

// Lets the command started by a commit finish.
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("new folders and documents", () => {
  it("a new folder takes the first free name, is selected and then renamed in place", async () => {
    const t = home(["Untitled Folder", "Untitled Folder 2", "x.txt"]);
    const h = fakeHost({ tab: t, reply: () => ({ state: update(), names: ["Untitled Folder 3"], errors: [] }) });
    await h.flow.newFolder("right", t);
    expect(h.calls).toEqual([
      { command: "create_directory", args: { paneId: "right", tabId: "tab-1", folderName: "Untitled Folder 3" } },
    ]);
    expect(h.log).toEqual([
      "call create_directory",
      "apply",
      "clear filters tab-1",
      "select Untitled Folder 3",
      "clear filters tab-1",
    ]);
    expect(h.flow.getSnapshot()).toEqual({
      tabId: "tab-1",
      name: "Untitled Folder 3",
      newFolder: true,
      paneId: "right",
      location: HOME,
    });
  });

  it("a new document without a template is an empty file named Untitled Document", async () => {
    const t = home(["Untitled Document"]);
    const h = fakeHost({ tab: t });
    await h.flow.newDocument("left", t);
    expect(h.calls[0]).toEqual({
      command: "create_file",
      args: { paneId: "left", tabId: "tab-1", fileName: "Untitled Document 2", template: null },
    });
    expect(h.flow.getSnapshot()).toMatchObject({ name: "Untitled Document 2", newFolder: false });
  });

  it.each([
    ["a read-only folder", home([], { capabilities: { ...home([]).capabilities, write: false } }), false],
    [
      "an unavailable folder",
      home([], { unavailable: { kind: "other", service: null, message: "gone" } as TabState["unavailable"] }),
      false,
    ],
    ["the trash", home([]), true],
  ])("nothing is created in %s", async (_, t, inTrash) => {
    const h = fakeHost({ tab: t, inTrash });
    await h.flow.newFolder("left", t);
    await h.flow.newDocument("left", t);
    expect(h.calls).toEqual([]);
    expect(h.flow.getSnapshot()).toBeNull();
  });

  it.each([
    [
      "a refusal of the core",
      () =>
        Promise.reject({
          kind: "other",
          service: null,
          message: "cannot create /home/u/Untitled Folder: File exists (os error 17)",
        }),
    ],
  ])("%s is reported and renaming does not start", async (_, reply) => {
    const h = fakeHost({ reply: reply as never });
    await h.flow.newFolder("left", home([]));
    expect(h.log).toEqual(["call create_directory", "error"]);
    expect(h.flow.getSnapshot()).toBeNull();
  });
});

describe("committing a rename in place", () => {
  const start = (h: ReturnType<typeof fakeHost>, name = "b.txt", newFolder = false) =>
    h.flow.start("left", home(["a.txt", "b.txt", "c.txt"]), name, newFolder);

  it("Enter renames the entry, ends renaming, gives the view the focus and selects the new name", async () => {
    const h = fakeHost({ reply: () => ({ state: update(), names: ["todo.txt"], errors: [] }) });
    start(h);
    h.log.length = 0;
    expect(h.flow.commit("  todo.txt ")).toBe(true);
    expect(h.flow.getSnapshot()).toBeNull();
    await settle();
    expect(h.calls).toEqual([
      { command: "rename_item", args: { paneId: "left", tabId: "tab-1", fileName: "b.txt", newName: "todo.txt" } },
    ]);
    expect(h.log).toEqual(["focus left", "call rename_item", "apply", "clear filters tab-1", "select todo.txt"]);
  });

  it.each([
    [1, "c.txt"],
    [-1, "a.txt"],
  ] as const)("Tab in direction %i renames and continues with %s, which stays the selection", async (direction, next) => {
    const h = fakeHost({ reply: () => ({ state: update(), names: ["todo.txt"], errors: [] }) });
    start(h);
    h.log.length = 0;
    h.flow.commit("todo.txt", direction);
    expect(h.flow.getSnapshot()).toMatchObject({ name: next, newFolder: false });
    await settle();
    expect(h.log).toEqual([`select ${next}`, "call rename_item", "apply"]);
  });

  it("Tab on the last entry ends renaming", async () => {
    const h = fakeHost();
    start(h, "c.txt");
    h.flow.commit("d.txt", 1);
    expect(h.flow.getSnapshot()).toBeNull();
    expect(h.log).toContain("focus left");
  });

  it.each([
    ["a slash", "a/b", SLASH_REFUSED],
    ["the name of another entry", " c.txt ", nameTaken("c.txt")],
  ])("a name with %s is refused before any command and renaming stays", async (_, typed, error) => {
    const h = fakeHost();
    start(h);
    expect(h.flow.commit(typed)).toBe(false);
    await settle();
    // The refusal is told under the editor, not as a failure of the window.
    expect(h.errors).toEqual([]);
    expect(h.calls).toEqual([]);
    expect(h.flow.getSnapshot()).toMatchObject({ name: "b.txt", refused: error });
    h.flow.edited();
    expect(h.flow.getSnapshot()).toMatchObject({ name: "b.txt", refused: null });
  });

  it("a path typed for a just-created folder makes the chain and opens its folder with the last name selected", async () => {
    const reply = () => ({ outcome: { state: update(), names: ["a"], errors: [] }, folder: "local:///home/u/a/b", name: "c" });
    const h = fakeHost({ reply });
    start(h, "Untitled Folder", true);
    h.log.length = 0;
    expect(h.flow.commit("a/b/c", 1)).toBe(true);
    expect(h.flow.getSnapshot()).toBeNull();
    await settle();
    expect(h.calls).toEqual([
      {
        command: "create_folder_path",
        args: { paneId: "left", tabId: "tab-1", placeholder: "Untitled Folder", folderPath: "a/b/c" },
      },
    ]);
    expect(h.navigations).toEqual([["left", "tab-1", "local:///home/u/a/b", "c"]]);
    expect(h.log).toEqual(["focus left", "call create_folder_path", "apply", "navigate"]);
  });

  it("a path of one segment selects the folder where it is", async () => {
    const h = fakeHost({ reply: () => ({ outcome: { state: update(), names: ["a"], errors: [] }, folder: null, name: "a" }) });
    start(h, "Untitled Folder", true);
    h.flow.commit("a/");
    await settle();
    expect(h.navigations).toEqual([]);
    expect(h.selections.at(-1)).toEqual({ tabId: "tab-1", names: ["a"] });
  });

  it("in a folder that became read-only renaming just ends", async () => {
    const h = fakeHost();
    start(h);
    h.setTab(home(["a.txt", "b.txt"], { capabilities: { ...home([]).capabilities, write: false } }));
    expect(h.flow.commit("todo.txt")).toBe(true);
    await settle();
    expect(h.calls).toEqual([]);
    expect(h.flow.getSnapshot()).toBeNull();
  });

  it.each([
    ["a refusal of the core", () => Promise.reject({ kind: "other", service: null, message: "invalid name: .." }), ["error"]],
    [
      "per-item errors",
      () => ({ state: update(), names: ["x"], errors: ["one", "two"] }),
      ["apply", "clear filters tab-1", "select x", "item errors one|two"],
    ],
  ])("%s are shown", async (_, reply, tail) => {
    const h = fakeHost({ reply: reply as never });
    start(h);
    h.log.length = 0;
    h.flow.commit("x");
    await settle();
    expect(h.log).toEqual(["focus left", "call rename_item", ...tail]);
  });

  it("an empty or unchanged name cancels, and cancelling with Shift+Tab continues upwards", () => {
    const h = fakeHost();
    start(h);
    h.flow.commit("  ", -1);
    expect(h.flow.getSnapshot()).toMatchObject({ name: "a.txt" });
    h.flow.commit("a.txt", 0);
    expect(h.flow.getSnapshot()).toBeNull();
    expect(h.calls).toEqual([]);
  });

  it("Escape changes nothing and gives the view the focus", () => {
    const h = fakeHost();
    start(h);
    h.log.length = 0;
    h.flow.cancel();
    expect(h.flow.getSnapshot()).toBeNull();
    expect(h.log).toEqual(["focus left"]);
  });

  it("continuing stops at a search hit", () => {
    const h = fakeHost({ hits: ["c.txt"] });
    start(h);
    h.flow.cancel(1);
    expect(h.flow.getSnapshot()).toBeNull();
  });

  it("renaming stops when its tab shows another folder or is gone", () => {
    const h = fakeHost();
    start(h);
    h.flow.follow();
    expect(h.flow.getSnapshot()).not.toBeNull();
    h.setTab(home(["a.txt"], { current_path: "local:///tmp" }));
    h.flow.follow();
    expect(h.flow.getSnapshot()).toBeNull();
    start(h);
    h.setTab(null);
    h.flow.follow();
    expect(h.flow.getSnapshot()).toBeNull();
  });
});

describe("the rename action", () => {
  it("renames in place and clears the tab's filters first", async () => {
    const h = fakeHost();
    await h.flow.rename("left", home(["a.txt"]), { key: "a.txt", name: "a.txt", searchHit: false });
    expect(h.log).toEqual(["clear filters tab-1"]);
    expect(h.flow.getSnapshot()).toMatchObject({ name: "a.txt", newFolder: false });
  });

  it.each([
    [
      "a new name renames the hit by its key",
      "b.txt",
      [{ command: "rename_item", args: { paneId: "left", tabId: "tab-1", fileName: "/x/a.txt", newName: "b.txt" } }],
    ],
    ["a dismissed prompt changes nothing", null, []],
    ["a name with a slash is refused", "x/y", []],
  ])("a search hit goes through a prompt: %s", async (_, answer, calls) => {
    const h = fakeHost({ promptAnswer: answer });
    await h.flow.rename("left", home(["a.txt"]), { key: "/x/a.txt", name: "a.txt", searchHit: true });
    expect(h.prompts[0]).toMatchObject({ title: "Rename", label: "New name", confirmLabel: "Rename", initial: "a.txt" });
    expect(h.calls).toEqual(calls);
    expect(h.flow.getSnapshot()).toBeNull();
    expect(h.errors).toEqual(answer === "x/y" ? [SLASH_REFUSED] : []);
  });

  it.each([
    ["one selected in a writable folder", home([]), ["a"], false, true],
    ["nothing selected", home([]), [], false, false],
    ["the trash", home([]), ["a"], true, false],
    [
      "a location that cannot rename",
      home([], { capabilities: { ...home([]).capabilities, rename: false } }),
      ["a"],
      false,
      false,
    ],
    ["a read-only folder", home([], { capabilities: { ...home([]).capabilities, write: false } }), ["a"], false, false],
  ])("enabled with %s: %s", (_, t, selected, inTrash, want) => {
    expect(fakeHost({ inTrash }).flow.canRename(t, selected)).toBe(want);
  });

  it.each([
    [["a"], null, "a"],
    [["a", "b"], "b", "b"],
    [["a", "b"], "c", "a"],
    [[], "c", null],
  ] as const)("of the selection %j with the cursor %s it renames %s", (selected, cursor, want) => {
    expect(renameTarget(selected, cursor)).toBe(want);
  });
});
