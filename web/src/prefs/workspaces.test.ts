import { beforeEach, describe, expect, it } from "vitest";

import { FakeShell } from "../test/fakeShell";
import { PrefsStore, type Workspace } from "./store";
import { uniqueName, WorkspaceSwitcher, type SwitchHooks, type SwitchReport } from "./workspaces";

describe("unique names", () => {
  it.each([
    ["Work", [], "Work"],
    ["Work", ["Home"], "Work"],
    ["Work", ["work"], "Work 2"],
    ["Work", ["Work", "WORK 2", "Work 3"], "Work 4"],
    ["Work", ["Work", "Work 3"], "Work 2"],
    ["Straße", ["STRASSE"], "Straße"],
  ])("%s among %j is %s", (name, taken, expected) => {
    expect(uniqueName(name, taken)).toBe(expected);
  });
});

const ws = (id: string): Workspace => ({
  id,
  name: id.toUpperCase(),
  icon: "home",
  color: "blue",
  theme: { palette: "tovrel", style: "auto" },
  settings: {},
});
const overview = (active: string | null) => ({ workspaces: [ws("a"), ws("b")], active, view: {} });

describe("switching workspaces", () => {
  let shell: FakeShell;
  let store: PrefsStore;
  let reports: SwitchReport[];
  let states: unknown[];
  let confirm: boolean;
  let hooks: SwitchHooks;

  beforeEach(async () => {
    shell = new FakeShell()
      .on("load_config", () => ({ directory: "/c", settings: {}, keymaps: { bindings: {}, vim: {} } }))
      .on("load_workspaces", () => overview("a"))
      .on("launched_with_folder", () => false)
      .on("save_settings", () => null)
      .on("switch_workspace", (a) => ({ state: { revision: 9 }, overview: overview(a.id as string | null) }));
    store = new PrefsStore({ storage: null, setScale: async () => null });
    await store.load();
    reports = [];
    states = [];
    confirm = true;
    hooks = {
      confirmEndShells: async () => confirm,
      terminals: () => ({ t1: { terminals: [] } }),
      replaceState: (s) => states.push(s),
      report: (r) => reports.push(r),
      reportError: (e) => reports.push({ workspace: null, undo: undefined, error: e } as SwitchReport),
    };
  });

  it("flushes, switches, applies the answer and offers an undo that switches back quietly", async () => {
    const switcher = new WorkspaceSwitcher(store, hooks);
    store.setPrefs({ zoom: 0 });
    expect(await switcher.switchTo("b")).toBe(true);
    expect(shell.calls.map((c) => c.command).slice(-2)).toEqual(["save_settings", "switch_workspace"]);
    expect(shell.calls.at(-1)!.args).toEqual({ id: "b", reset: false, terminals: { t1: { terminals: [] } } });
    expect(store.activeId).toBe("b");
    expect(states).toEqual([{ revision: 9 }]);
    expect(reports).toHaveLength(1);
    expect(reports[0].workspace?.id).toBe("b");
    expect(await reports[0].undo!()).toBe(true);
    expect(store.activeId).toBe("a");
    expect(reports).toHaveLength(1);
    expect(await reports[0].undo!()).toBe(false);
  });

  it("refuses while another switch runs, when shells are not ended, and does nothing for the active one", async () => {
    const switcher = new WorkspaceSwitcher(store, hooks);
    expect(await switcher.switchTo("a")).toBe(true);
    confirm = false;
    expect(await switcher.switchTo("b")).toBe(false);
    confirm = true;
    const first = switcher.switchTo("b");
    expect(await switcher.switchTo("b")).toBe(false);
    expect(await first).toBe(true);
    expect(shell.count("switch_workspace")).toBe(1);
  });

  it("resets without an undo and reports failures", async () => {
    const switcher = new WorkspaceSwitcher(store, hooks);
    expect(await switcher.switchTo("a", { reset: true })).toBe(true);
    expect(reports[0].undo).toBeUndefined();
    shell.on("switch_workspace", () => Promise.reject({ kind: "other", service: null, message: "locked" }));
    expect(await switcher.switchTo("b")).toBe(false);
    expect(switcher.switching).toBe(false);
    expect(String((reports[1] as unknown as { error: unknown }).error)).toBe("locked");
  });
});
