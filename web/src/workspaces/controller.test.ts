import { beforeEach, describe, expect, it } from "vitest";

import { PrefsStore, type Workspace, type WorkspaceOverview } from "../prefs/store";
import { FakeShell } from "../test/fakeShell";
import { WorkspaceController } from "./controller";
import { workspaceAction } from "./actions";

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
