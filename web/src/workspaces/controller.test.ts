import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { dismissNotice, notify } from "../failures/NoticeHost";

import { dialogState, finishConfirm } from "../menus/store";
import { PrefsStore, type Workspace, type WorkspaceOverview } from "../prefs/store";
import { TerminalsStore } from "../terminal/store";
import { windowTerminals } from "../terminal/window";
import { FakeShell } from "../test/fakeShell";
import { WorkspaceController } from "./controller";
import { workspaceAction } from "./actions";

vi.mock("../failures/NoticeHost", () => ({ notify: vi.fn(() => 41), dismissNotice: vi.fn(), reportError: vi.fn() }));

const ws = (id: string): Workspace => ({
  id,
  name: id.toUpperCase(),
  icon: "home",
  color: "blue",
  theme: { palette: "tovrel", style: "auto" },
  settings: {},
});

describe("the window's workspace actions", () => {
  let shell: FakeShell;
  let store: PrefsStore;
  let held: WorkspaceOverview;
  let states: unknown[];
  let controller: WorkspaceController;

  beforeEach(async () => {
    held = { workspaces: [ws("a"), ws("b")], active: "a", machineDefault: "b", view: {}, elsewhere: [] };
    const overview = () => ({ ...held, workspaces: [...held.workspaces] });
    shell = new FakeShell()
      .on("load_config", () => ({ directory: "/c", settings: {}, keymaps: { bindings: {}, vim: {} } }))
      .on("load_workspaces", overview)
      .on("launched_with_folder", () => false)
      .on("save_settings", () => null)
      .on("switch_workspace", (a) => {
        held = { ...held, active: (a.id as string | null) ?? null };
        return { state: { revision: 9, active: a.id }, overview: overview() };
      })
      .on("delete_workspace", (a) => {
        if (held.active === a.id)
          throw { kind: "other", service: null, message: "Switch to another workspace before deleting this one" };
        held = { ...held, workspaces: held.workspaces.filter((w) => w.id !== a.id) };
        return overview();
      })
      .on("create_workspace", (a) => ({ ...ws("n"), name: (a.draft as { name: string }).name }))
      .on("update_workspace", () => {
        throw { kind: "other", service: null, message: "cannot save" };
      });
    store = new PrefsStore({ storage: null, setScale: async () => null });
    await store.load();
    states = [];
    controller = new WorkspaceController(store, { replaceState: (s) => states.push(s) });
  });

  it("deletes the active workspace after switching quietly to the machine default", async () => {
    expect(await controller.remove("a")).toBe(true);
    const order = shell.calls.map((c) => c.command).filter((c) => c === "switch_workspace" || c === "delete_workspace");
    expect(order).toEqual(["switch_workspace", "delete_workspace"]);
    expect(shell.calls.find((c) => c.command === "switch_workspace")!.args.id).toBe("b");
    expect(store.getSnapshot().workspaces!.workspaces.map((w) => w.id)).toEqual(["b"]);
    expect(states).toHaveLength(1);
  });

  it("puts the old record back when an edit fails", async () => {
    expect(await controller.update("b", { name: "Renamed" })).toBe(false);
    expect(store.getSnapshot().workspaces!.workspaces.find((w) => w.id === "b")!.name).toBe("B");
  });

  it("creates from the dialog, then switches to the new workspace", async () => {
    controller.openDialog({ kind: "new" });
    expect(await controller.create({ name: " Fresh ", icon: "star", color: "red", from: "blank", copyOf: null })).toBe(true);
    expect(controller.getDialog()).toBeNull();
    const create = shell.calls.find((c) => c.command === "create_workspace")!;
    expect(create.args).toMatchObject({ captureTabs: false, draft: { name: "Fresh", icon: "star", color: "red" } });
    expect(shell.calls.at(-1)).toMatchObject({ command: "switch_workspace", args: { id: "n", reset: false } });
  });

  it("announces a new workspace with Undo and Customize…; a late Undo leaves the notice", async () => {
    vi.mocked(notify).mockClear();
    vi.mocked(dismissNotice).mockClear();
    await controller.create({ name: "Fresh", icon: "star", color: "red", from: "blank", copyOf: null });
    const notice = vi.mocked(notify).mock.calls.at(-1)![0];
    expect([notice.title, notice.action?.label, notice.action?.keepsOpen, notice.secondAction?.label]).toEqual([
      "Created Fresh",
      "Undo",
      true,
      "Customize\u2026",
    ]);
    notice.secondAction!.onClick();
    expect(controller.getDialog()).toEqual({ kind: "manager", select: "n" });
    // Another switch since: the undo does nothing and the notice stays.
    expect(await controller.switchTo("b", { quiet: true })).toBe(true);
    const switches = shell.count("switch_workspace");
    notice.action!.onClick();
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.count("switch_workspace")).toBe(switches);
    expect(dismissNotice).not.toHaveBeenCalled();
    // A plain switch offers no Customize… button, and its Undo goes back and hides the notice.
    await controller.switchTo("a");
    const plain = vi.mocked(notify).mock.calls.at(-1)![0];
    expect([plain.title, plain.secondAction]).toEqual(["Switched to A", undefined]);
    plain.action!.onClick();
    await vi.waitFor(() => expect(dismissNotice).toHaveBeenCalledWith(41));
    expect(shell.calls.at(-1)).toMatchObject({ command: "switch_workspace", args: { id: "b", reset: false } });
  });

  it("runs the keyboard actions: a numbered workspace, the dialogs and a reset", async () => {
    let menus = 0;
    const open = () => (menus += 1);
    expect(workspaceAction(controller, "workspace2", open, "a")).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.at(-1)).toMatchObject({ command: "switch_workspace", args: { id: "b" } });
    expect(workspaceAction(controller, "workspace3", open, "a")).toBe(false);
    expect(workspaceAction(controller, "workspaces", open, "a")).toBe(true);
    expect(menus).toBe(1);
    workspaceAction(controller, "manageWorkspaces", open, "a");
    expect(controller.getDialog()).toEqual({ kind: "manager", select: null });
    expect(workspaceAction(controller, "resetWorkspace", open, null)).toBe(false);
    expect(workspaceAction(controller, "copy", open, "a")).toBe(false);
  });
});

describe("terminals on a workspace switch", () => {
  const saved = (folder: string, scrollback?: string) => ({
    terminals: [{ name: "Build", named: true, folder, ...(scrollback ? { scrollback } : {}) }],
    active: 0,
    shown: true,
    next_number: 2,
  });

  async function setup(busy: boolean) {
    let held: WorkspaceOverview = { workspaces: [ws("a"), ws("b")], active: "a", machineDefault: null, view: {}, elsewhere: [] };
    const overview = () => ({ ...held, workspaces: [...held.workspaces] });
    const shell = new FakeShell()
      .on("load_config", () => ({ directory: "/c", settings: {}, keymaps: { bindings: {}, vim: {} } }))
      .on("load_workspaces", overview)
      .on("launched_with_folder", () => false)
      .on("save_settings", () => null)
      .on("terminal_busy", () => busy)
      .on("switch_workspace", (a) => {
        held = { ...held, active: (a.id as string | null) ?? null };
        return { state: { revision: 9 }, overview: overview() };
      })
      .on("take_restored_terminals", () => ({ "tab-new": saved("local:///b", "b$ ls") }));
    const prefs = new PrefsStore({ storage: null, setScale: async () => null });
    await prefs.load();
    const terminals = new TerminalsStore();
    const terms = windowTerminals({ store: terminals, notice: () => undefined, report: () => undefined });
    // The window's tab "tab-old" has one terminal, brought back with its output by the last session.
    terminals.restore(new Map([["tab-old", saved("local:///a", "a$ make")]]));
    terminals.ready = true;
    terminals.live.set("tab-old:terminal:1", { tabId: "tab-old", sessionId: 7, remote: false });
    let tabIds = ["tab-old"];
    const shells = terms.forSwitch(() => tabIds);
    const controller = new WorkspaceController(prefs, {
      ...shells,
      replaceState: () => {
        shells.switched();
        tabIds = ["tab-new"];
      },
    });
    return { shell, terminals, terms, controller, tabIds: () => tabIds };
  }

  afterEach(() => {
    const open = dialogState().confirm;
    if (open) finishConfirm(open.id, false);
  });

  const confirmation = async () => {
    for (let i = 0; i < 10 && !dialogState().confirm; i += 1) await new Promise((r) => setTimeout(r, 0));
    return dialogState().confirm!;
  };

  it("asks before the shells end; a refusal switches nothing", async () => {
    const { shell, controller, terminals } = await setup(true);
    const switching = controller.switchTo("b", { quiet: true });
    const open = await confirmation();
    expect([open.title, open.confirmLabel]).toEqual(["End running programs?", "End and continue"]);
    finishConfirm(open.id, false);
    expect(await switching).toBe(false);
    expect(shell.count("switch_workspace")).toBe(0);
    expect(terminals.ready).toBe(true);
  });

  it("sends the terminals with their output, then takes back the new tabs' lists", async () => {
    const { shell, controller, terminals, terms, tabIds } = await setup(true);
    const switching = controller.switchTo("b", { quiet: true });
    finishConfirm((await confirmation()).id, true);
    expect(await switching).toBe(true);
    expect(shell.calls.find((c) => c.command === "switch_workspace")!.args).toEqual({
      id: "b",
      reset: false,
      terminals: { "tab-old": saved("local:///a", "a$ make") },
    });
    // Until the new tabs' lists are back, a save keeps the lists the switch installed.
    expect(terminals.ready).toBe(false);
    expect(terms.forSwitch(tabIds).terminals()).toBeNull();
    const live = new Set(tabIds());
    terms.retain(live);
    await terms.restore(live);
    terminals.ready = true;
    expect([...terminals.getSnapshot().tabs.keys()]).toEqual(["tab-new"]);
    expect(terms.snapshot(true)).toEqual({ "tab-new": saved("local:///b", "b$ ls") });
  });

  it("switches without asking while no shell runs a program", async () => {
    const { shell, controller } = await setup(false);
    expect(await controller.switchTo("b", { quiet: true })).toBe(true);
    expect(dialogState().confirm).toBeNull();
    expect(shell.count("switch_workspace")).toBe(1);
  });
});
