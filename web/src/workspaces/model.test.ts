import { describe, expect, it, vi } from "vitest";

import { defaultPrefs, type Prefs } from "../prefs/defaults";
import type { Workspace, WorkspaceOverview } from "../prefs/store";
import {
  copyName,
  draftOf,
  droppedOrder,
  fallbackWorkspace,
  firstFreeColor,
  initialForm,
  movedOrder,
  removeSavedTab,
  takenNote,
  workspaceMenu,
  workspaceNotes,
} from "./model";
import type { MenuItem } from "../menus/model";

const ws = (id: string, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  name: id.toUpperCase(),
  icon: "home",
  color: "blue",
  theme: { palette: "fjord", style: "dark" },
  settings: { zoom: 2 },
  layout: { panes: { left: { tabs: [{ path: "/x" }], active: 0 } }, view: { split: true } },
  startup: "layout",
  ...extra,
});
const overview = (o: Partial<WorkspaceOverview> = {}): WorkspaceOverview => ({
  workspaces: [ws("a"), ws("b"), ws("c")],
  active: "a",
  machineDefault: null,
  machine: "box/ann",
  view: { split: false, sidebarWidth: 250 },
  elsewhere: [],
  ...o,
});

describe("the workspace a window falls back to", () => {
  it.each([
    ["the first free", overview(), "a", "b"],
    ["the machine default", overview({ machineDefault: "c" }), "a", "c"],
    ["not one held elsewhere", overview({ elsewhere: ["b"] }), "a", "c"],
    ["a default held elsewhere is passed over", overview({ machineDefault: "c", elsewhere: ["c"] }), "a", "b"],
    ["none when nothing is left", overview({ workspaces: [ws("a")] }), "a", null],
  ])("%s", (_name, o, leaving, expected) => {
    expect(fallbackWorkspace(o, leaving)).toBe(expected);
  });
});

describe("the New Workspace dialog", () => {
  it("starts with the first colour no workspace uses, gray aside, else blue", () => {
    expect(firstFreeColor([ws("a", { color: "blue" }), ws("b", { color: "indigo" })])).toBe("violet");
    const all = ["blue", "indigo", "violet", "grape", "pink", "red", "orange", "yellow", "lime", "green", "teal", "cyan", "gray"];
    expect(firstFreeColor(all.map((color, i) => ws(`w${i}`, { color })))).toBe("blue");
    expect(firstFreeColor(all.slice(0, 12).map((color, i) => ws(`w${i}`, { color })))).toBe("blue");
    expect(initialForm(overview())).toMatchObject({ name: "", icon: "briefcase", color: "indigo", from: "window", copyOf: "a" });
  });

  it("suggests a free name while accepting the taken one", () => {
    const list = [ws("a", { name: "photos" }), ws("b", { name: "Photos 2" })];
    expect(takenNote("Photos", list)).toBe("Another workspace is called “Photos”. Try “Photos 3”.");
    expect(takenNote("Music", list)).toBeNull();
    expect(takenNote("  ", list)).toBeNull();
  });

  it("makes the draft of each starting point", () => {
    const global: Prefs = { ...defaultPrefs(), palette: "moss", theme: "light", split: true, sidebarWidth: 200 } as Prefs;
    const form = { name: "  New  ", icon: "star", color: "red", copyOf: "b" };
    expect(draftOf({ ...form, from: "window" }, overview(), global)).toEqual({
      draft: {
        name: "New",
        icon: "star",
        color: "red",
        theme: { palette: "fjord", style: "dark" },
        settings: { zoom: 2 },
        startup: "layout",
        layout: { panes: null, view: { split: false, sidebarWidth: 250 } },
      },
      captureTabs: true,
    });
    const loose = draftOf({ ...form, from: "window" }, overview({ active: null }), global)!;
    expect(loose.draft.theme).toEqual({ palette: "moss", style: "light" });
    expect((loose.draft.layout as { view: Record<string, unknown> }).view).toMatchObject({ split: true, sidebarWidth: 200 });
    expect(draftOf({ ...form, from: "blank" }, overview(), global)).toEqual({
      draft: {
        name: "New",
        icon: "star",
        color: "red",
        theme: { palette: "moss", style: "light" },
        settings: {},
        startup: "resume",
        layout: { panes: null, view: {} },
      },
      captureTabs: false,
    });
    const copy = draftOf({ ...form, from: "copy" }, overview(), global)!;
    expect(copy.captureTabs).toBe(false);
    expect(copy.draft.layout).toEqual(ws("b").layout);
    expect(draftOf({ ...form, from: "copy", copyOf: null }, overview(), global)).toBeNull();
    expect(draftOf({ ...form, name: " ", from: "blank" }, overview(), global)).toBeNull();
  });
});

describe("the workspace menu and list", () => {
  it("lists the workspaces with their shortcuts, marks the current one and disables those held elsewhere", () => {
    const actions = {
      shortcut: (a: string) => (a === "workspace1" ? "Ctrl+Alt+1" : a === "workspace2" ? "Ctrl+Alt+2" : ""),
      switchTo: vi.fn(),
      openInWindow: vi.fn(),
      newWorkspace: vi.fn(),
      reset: vi.fn(),
      manage: vi.fn(),
      nameMode: false,
      toggleNameMode: vi.fn(),
    };
    const entries = workspaceMenu(overview({ elsewhere: ["c"] }), actions);
    const items = entries.filter((e): e is MenuItem => !("type" in e) || e.type === "item");
    expect(items.map((i) => i.label)).toEqual([
      "A",
      "B",
      "C",
      "New Workspace…",
      "Reopen Saved Layout",
      "Manage Workspaces…",
      "Show Name in Title Bar",
    ]);
    expect(items[0]).toMatchObject({ checked: true, current: true, shortcut: "Ctrl+Alt+1" });
    expect(items[2]).toMatchObject({ disabled: true, shortcut: "In another window" });
    expect(items[2].aside).toMatchObject({ label: "Already open in another window", disabled: true });
    items[1].onClick!({ newTab: false });
    items[1].onClick!({ newTab: true });
    expect(actions.switchTo).toHaveBeenCalledWith("b");
    expect(actions.openInWindow).toHaveBeenCalledWith("b");
    const none = workspaceMenu(overview({ active: null }), actions)
      .filter((e) => "label" in e)
      .map((e) => (e as MenuItem).label);
    expect(none).not.toContain("Reopen Saved Layout");
  });

  it("notes each workspace's state and moves one step at a time, never past the ends", () => {
    expect(workspaceNotes(overview({ machineDefault: "a" }), "a")).toBe("Current · Opens at startup");
    expect(workspaceNotes(overview({ elsewhere: ["b"] }), "b")).toBe("In another window");
    const list = overview().workspaces;
    expect(movedOrder(list, "a", -1)).toBeNull();
    expect(movedOrder(list, "c", 1)).toBeNull();
    expect(movedOrder(list, "b", -1)).toEqual(["b", "a", "c"]);
  });
});

describe("the saved layout in the manager", () => {
  const panes = (left: number, leftActive: number, right: number) => ({
    left: { tabs: Array.from({ length: left }, (_, i) => ({ path: `/l${i}` })), active: leftActive },
    right: { tabs: Array.from({ length: right }, (_, i) => ({ path: `/r${i}` })), active: 0 },
    active: "left",
  });
  it.each([
    ["an earlier tab keeps the active one", panes(3, 2, 1), 0, 1],
    ["the active tab gives way to the one after it", panes(3, 1, 1), 1, 1],
    ["the last active tab gives way to the one before", panes(3, 2, 1), 2, 1],
    ["a later tab changes nothing", panes(3, 0, 1), 2, 0],
  ])("%s", (_name, p, index, active) => {
    expect(removeSavedTab(p, "left", index)!.left.active).toBe(active);
  });
  it("saves nothing once both panes are empty, and names a duplicate freely", () => {
    expect(removeSavedTab(panes(1, 0, 0), "left", 0)).toBeNull();
    expect(removeSavedTab(panes(1, 0, 1), "left", 0)!.left.tabs).toEqual([]);
    expect(copyName("A", [ws("a", { name: "A" }), ws("b", { name: "A copy" })])).toBe("A copy 2");
  });
});

describe("dropping a workspace in the manager's list", () => {
  it.each([
    ["c", "a", ["c", "a", "b"]],
    ["a", "c", ["b", "a", "c"]],
    ["a", "a", null],
    ["x", "a", null],
  ])("%s on %s", (moved, target, expected) => {
    expect(droppedOrder(overview().workspaces, moved, target)).toEqual(expected);
  });
});
