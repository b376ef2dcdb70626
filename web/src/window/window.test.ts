import { describe, expect, it } from "vitest";

import { file, tab } from "../test/records";
import { route } from "./keyboard";
import { dragRatio, keyRatio, wheelZoom, zoomBy, type WheelSum } from "./layout";
import type { Bindings } from "../prefs";
import { activeTitle, offlineText, panelToggleTitle, statusText, windowTitle } from "./status";
import type { Workspace } from "../prefs";
import { CloseFlow } from "./closeFlow";
import { EMPTY_TAB_STATE, ghostsAfter, landed, prune, selectWhenAvailable, setView } from "../state/tabState";

const crumbs = (...paths: string[]) => paths.map((p) => ({ name: p.split("/").pop() || "/", path: `local://${p}` }));

describe("splitter", () => {
  it("a 600-pixel pane area cannot be dragged beyond 220 pixels from either side", () => {
    expect(dragRatio(0, 0, 600)).toBeCloseTo(220 / 600);
    expect(dragRatio(600, 0, 600)).toBeCloseTo(1 - 220 / 600);
    expect(dragRatio(400, 100, 1000)).toBeCloseTo(0.3);
    expect(dragRatio(0, 0, 3000)).toBeCloseTo(0.15);
  });

  it.each([
    ["ArrowLeft", false, 0.5, 0.48],
    ["ArrowRight", true, 0.5, 0.6],
    ["ArrowLeft", true, 0.2, 0.15],
    ["ArrowRight", true, 0.8, 0.85],
    ["Home", false, 0.3, 0.5],
    ["Enter", false, 0.7, 0.5],
    ["a", false, 0.7, null],
  ] as const)("%s (shift %s) from %d gives %s", (key, shift, from, to) => {
    const r = keyRatio(from, key, { shift, ctrl: false, alt: false, meta: false });
    if (to === null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(to);
  });

  it("keys with Ctrl pass through", () => {
    expect(keyRatio(0.5, "ArrowLeft", { shift: false, ctrl: true, alt: false, meta: false })).toBeNull();
  });
});

describe("zoom", () => {
  it("stays within 0 and 5", () => {
    expect([zoomBy(5, 1), zoomBy(0, -1), zoomBy(2, 1)]).toEqual([5, 0, 3]);
  });

  it("three notches of line deltas zoom three steps; alternating directions never zoom", () => {
    let held: WheelSum = { pane: null, sum: 0 };
    let steps = 0;
    for (let i = 0; i < 3; i++) {
      const r = wheelZoom(held, "left", -3, true);
      held = r.next;
      steps += r.steps;
    }
    expect(steps).toBe(3);
    held = { pane: null, sum: 0 };
    steps = 0;
    for (const d of [30, -30, 30, -30, 30]) {
      const r = wheelZoom(held, "left", d, false);
      held = r.next;
      steps += r.steps;
    }
    expect(steps).toBe(0);
    // Another pane restarts the sum.
    const r1 = wheelZoom({ pane: null, sum: 0 }, "left", 30, false);
    expect(wheelZoom(r1.next, "right", 30, false).steps).toBe(0);
  });
});

describe("per-tab window state", () => {
  it("going up twice keeps the two deeper crumbs as ghosts; an unrelated folder clears them", () => {
    const deep = crumbs("/", "/a", "/a/b", "/a/b/c");
    expect(ghostsAfter(deep, [], "local:///a/b").map((c) => c.path)).toEqual(["local:///a/b/c"]);
    const up1 = ghostsAfter(deep, [], "local:///a/b");
    expect(ghostsAfter(crumbs("/", "/a", "/a/b"), up1, "local:///a").map((c) => c.path)).toEqual([
      "local:///a/b",
      "local:///a/b/c",
    ]);
    expect(ghostsAfter(crumbs("/", "/a"), [], "local:///x")).toEqual([]);
  });

  it("landing selects the named entry when the listing holds it, else clears the selection", () => {
    let s = setView(EMPTY_TAB_STATE, "t1", { selected: ["x"], cursor: "x" });
    const t = tab("t1", 2, { current_path: "local:///a", files: [file("/a/b", { is_dir: true })] });
    s = landed(s, null, t, "b");
    expect(s.views.get("t1")).toEqual({ selected: ["b"], cursor: "b" });
    s = landed(s, null, t, "gone");
    expect(s.views.get("t1")).toEqual({ selected: [], cursor: null });
  });

  it("an equal selection keeps the held list; pruning drops gone tabs", () => {
    const s1 = setView(EMPTY_TAB_STATE, "t1", { selected: ["a", "b"], cursor: "a" });
    const s2 = setView(s1, "t1", { selected: ["a", "b"], cursor: "b" });
    expect(s2.views.get("t1")!.selected).toBe(s1.views.get("t1")!.selected);
    expect(setView(s2, "t1", { selected: ["a", "b"], cursor: "b" })).toBe(s2);
    expect(prune(s2, new Set(["t1"]))).toBe(s2);
    expect(prune(s2, new Set(["t2"])).views.size).toBe(0);
  });

  it("handed-over names are selected only when the tab has no cursor and no selection", () => {
    const s = selectWhenAvailable(EMPTY_TAB_STATE, "t", ["n1", "n2"]);
    expect(s.views.get("t")).toEqual({ selected: ["n1", "n2"], cursor: "n1" });
    expect(selectWhenAvailable(s, "t", ["z"])).toBe(s);
  });
});

describe("status bar", () => {
  const files = [
    file("/d/a", { is_dir: true, child_count: 3 }),
    file("/d/b", { size: 1500 }),
    file("/d/c", { size: 500 }),
    file("/d/.h1", { hidden: true }),
    file("/d/.h2", { hidden: true }),
  ];
  const visible = files.filter((f) => !f.hidden);
  const base = { visible, files, showHidden: false, coreSearch: false, searchActive: false };

  it.each([
    [[], "3 items (2 hidden)"],
    [["a"], "\u201ca\u201d selected (containing 3 items)"],
    [["b"], "\u201cb\u201d selected (1.5 kB)"],
    [["a", "b", "c"], "1 folder selected, 2 other items selected (2.0 kB)"],
  ] as const)("selection %j reads %s", (selected, text) => {
    expect(statusText({ ...base, selected })).toBe(text);
  });

  it("the hidden count follows a listing that grows, as a recount of each listing says", () => {
    let listing = files;
    for (const more of [
      [file("/d/.h3", { hidden: true })],
      [file("/d/d")],
      [file("/d/.h4", { hidden: true }), file("/d/.h5", { hidden: true })],
    ]) {
      expect(statusText({ ...base, files: listing, selected: [] })).toBe(
        `3 items (${listing.filter((f) => f.hidden).length} hidden)`,
      );
      listing = [...listing, ...more];
    }
    expect(statusText({ ...base, files: listing, selected: [] })).toBe("3 items (5 hidden)");
  });

  it("search results count selected results only", () => {
    expect(statusText({ ...base, coreSearch: true, selected: [] })).toBe("");
    expect(statusText({ ...base, coreSearch: true, selected: ["x", "y"] })).toBe("2 results selected");
  });

  it("the window title", () => {
    expect(windowTitle("Home", null, null)).toBe("Home \u2014 Tovrel");
    expect(windowTitle("src", "S3", "Work")).toBe("src \u2014 S3 \u2014 Work \u2014 Tovrel");
  });

  const spaces = (names: string[], active: string | null) => ({
    workspaces: names.map((name) => ({ id: name.toLowerCase(), name }) as Workspace),
    active,
    view: {},
  });
  it.each([
    ["a local folder", "local:///home/u/Pictures", null, "Pictures \u2014 Tovrel"],
    ["an SSH folder", "ssh://web/home/u/Pictures", null, "Pictures \u2014 web \u2014 Tovrel"],
    [
      "an SSH folder in the second of two workspaces",
      "ssh://web/srv",
      spaces(["Home", "Work"], "work"),
      "Pictures \u2014 web \u2014 Work \u2014 Tovrel",
    ],
    ["a folder in the only workspace", "local:///srv", spaces(["Home"], "home"), "Pictures \u2014 Tovrel"],
    ["a folder with no workspace active", "local:///srv", spaces(["Home", "Work"], null), "Pictures \u2014 Tovrel"],
  ])("the window title of %s", (_what, location, overview, title) => {
    expect(activeTitle("Pictures", location, overview)).toBe(title);
  });
});

describe("key routing", () => {
  const base = {
    key: "x",
    ctrl: false,
    alt: false,
    meta: false,
    composing: false,
    menuOpen: false,
    blocked: false,
    inTerminal: false,
    inSearchField: false,
    inEditable: false,
    inView: false,
  };
  it.each([
    ["a composition is ignored", { action: "open", composing: true, inView: true }, "ignore"],
    ["Escape closes an open menu", { action: "dismiss", key: "Escape", menuOpen: true }, "close-menu"],
    ["other keys are left to an open menu", { action: "moveDown", key: "ArrowDown", menuOpen: true }, "ignore"],
    ["a dialog blocks everything", { action: "back", alt: true, blocked: true }, "ignore"],
    ["newTab from a terminal does nothing", { action: "newTab", ctrl: true, inTerminal: true }, "ignore"],
    ["nextTab from a terminal runs", { action: "nextTab", ctrl: true, inTerminal: true }, "run"],
    ["a global action with Ctrl runs inside an input", { action: "location", ctrl: true, inEditable: true }, "run"],
    ["a plain key in an input stays there", { action: "parent", key: "Backspace", inEditable: true }, "ignore"],
    ["Backspace outside the view does nothing", { action: "parent", key: "Backspace" }, "ignore"],
    ["Backspace in the view goes up", { action: "parent", key: "Backspace", inView: true }, "run"],
    ["Alt+ArrowUp goes up from anywhere", { action: "parent", key: "ArrowUp", alt: true }, "run"],
    ["view-only actions need the view", { action: "selectAll", key: "a", ctrl: true }, "ignore"],
    ["F2 is view-only", { action: "rename", key: "F2" }, "ignore"],
    ["F3 runs anywhere", { action: "split", key: "F3" }, "run"],
    ["a search field runs only the search actions", { action: "viewList", key: "2", ctrl: true, inSearchField: true }, "ignore"],
    ["... and those with Ctrl", { action: "search", key: "f", ctrl: true, inSearchField: true }, "run"],
  ] as const)("%s", (_name, patch, expected) => {
    expect(route({ ...base, ...patch })).toBe(expected);
  });
});

describe("close flow", () => {
  function steps(fail: { flush?: string; save?: boolean } = {}) {
    const calls: string[] = [];
    const reported: unknown[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const flow = new CloseFlow({
      flushSettings: async () => {
        calls.push("flush");
        await gate;
        return fail.flush ?? null;
      },
      saveSession: async () => {
        calls.push("save");
        if (fail.save) throw new Error("disk full");
      },
      destroy: async () => void calls.push("destroy"),
      report: (e) => reported.push(e),
    });
    return { flow, calls, reported, release };
  }

  it("writes settings, saves the session, then destroys; a second request joins the first", async () => {
    const s = steps();
    const a = s.flow.request();
    const b = s.flow.request();
    expect(a).toBe(b);
    s.release();
    expect(await a).toBe(true);
    expect(s.calls).toEqual(["flush", "save", "destroy"]);
  });

  it.each([
    ["settings not written", { flush: "cannot write settings.json" }, ["flush"]],
    ["session not saved", { save: true }, ["flush", "save"]],
  ] as const)("%s: reported, the window stays, and a later request runs again", async (_, fail, calls) => {
    const s = steps(fail);
    s.release();
    expect(await s.flow.request()).toBe(false);
    expect(s.calls).toEqual(calls);
    expect(s.reported).toHaveLength(1);
    await s.flow.request();
    expect(s.calls.length).toBe(calls.length * 2);
  });
});

describe("the status bar's server and panel words", () => {
  it.each([
    { loadedAt: null, now: 5_000, want: "Offline" },
    { loadedAt: 0, now: 59_999, want: "Offline, last loaded just now" },
    { loadedAt: 0, now: 5 * 60_000 + 59_000, want: "Offline, last loaded 5 min ago" },
    { loadedAt: 0, now: 3 * 3_600_000 + 1, want: "Offline, last loaded 3 hr ago" },
    { loadedAt: 0, now: 49 * 3_600_000, want: "Offline, last loaded 2 d ago" },
  ])("$want", ({ loadedAt, now, want }) => {
    expect(offlineText(loadedAt, now)).toBe(want);
  });

  it.each([
    {
      shown: false,
      bindings: { terminalPanel: ["Mod+j"], infoPanel: ["Mod+i"] },
      want: "Show bottom panel \u00b7 Terminal Ctrl+J, Info Ctrl+I",
    },
    { shown: true, bindings: { terminalPanel: ["Mod+j"], infoPanel: [] }, want: "Hide bottom panel \u00b7 Terminal Ctrl+J" },
    { shown: false, bindings: {}, want: "Show bottom panel" },
  ])("$want", ({ shown, bindings, want }) => {
    expect(panelToggleTitle(shown, bindings as Bindings)).toBe(want);
  });
});
