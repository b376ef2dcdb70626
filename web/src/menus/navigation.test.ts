import { describe, expect, it } from "vitest";

import { normaliseEntries, shortcutText, shownEntries, type ItemsState, type MenuEntry } from "./model";
import {
  initialActive,
  menuKey,
  NO_TYPE_AHEAD,
  placeMenu,
  stepEnabled,
  submenuOrigin,
  typeAhead,
  type TypeAhead,
} from "./navigation";

const item = (label: string, extra: Partial<MenuEntry> = {}): MenuEntry => ({ label, ...extra }) as MenuEntry;
const sep: MenuEntry = { type: "separator" };
const group = (label: string): MenuEntry => ({ type: "label", label });

// 0 label, 1 Open, 2 separator, 3 Copy (disabled), 4 Cut, 5 submenu Sort, 6 Paste
const menu: MenuEntry[] = [
  group("Edit"),
  item("Open"),
  sep,
  item("Copy", { disabled: true }),
  item("Cut"),
  { type: "submenu", label: "Sort", items: [] },
  item("Paste"),
];

describe("stepping over enabled entries", () => {
  it.each([
    [-1, 1, 1],
    [-1, -1, 6],
    [1, 1, 4],
    [4, -1, 1],
    [6, 1, 1],
    [1, -1, 6],
  ] as const)("from %i by %i lands on %i", (from, dir, to) => {
    expect(stepEnabled(menu, from, dir)).toBe(to);
  });

  it("finds nothing in a menu without enabled entries", () => {
    expect(stepEnabled([sep, group("x"), item("a", { disabled: true })], -1, 1)).toBe(-1);
  });

  it.each([
    [menu, true, 1],
    [menu, false, -1],
    [[item("A"), item("B", { current: true }), item("C")], true, 1],
    [[item("A"), item("B", { current: true, disabled: true }), item("C")], true, 0],
  ] as const)("initial active entry %#", (entries, autofocus, expected) => {
    expect(initialActive(entries, autofocus)).toBe(expected);
  });
});

describe("type-ahead", () => {
  const entries = [item("Save"), item("Sort"), item("Select"), item("Open")];
  const type = (keys: [string, number][], start = 0) => {
    let state: TypeAhead = NO_TYPE_AHEAD;
    let active = start;
    for (const [key, at] of keys) {
      const r = typeAhead(entries, active, state, key, at);
      state = r.state;
      active = r.index;
    }
    return active;
  };

  it.each([
    ["s from Save goes to the next s", [["s", 0]], 1],
    [
      "s s goes on to Select",
      [
        ["s", 0],
        ["s", 200],
      ],
      2,
    ],
    [
      "s e from Save ends on Select",
      [
        ["s", 0],
        ["e", 200],
      ],
      2,
    ],
    [
      "s s s wraps around to Save",
      [
        ["s", 0],
        ["s", 100],
        ["s", 200],
      ],
      0,
    ],
    ["upper case matches", [["O", 0]], 3],
    [
      "a pause starts over",
      [
        ["s", 0],
        ["o", 1000],
      ],
      3,
    ],
    ["no match keeps the active entry", [["x", 0]], 0],
  ] as [string, [string, number][], number][])("%s", (_name, keys, expected) => {
    expect(type(keys)).toBe(expected);
  });

  it("skips disabled entries", () => {
    const list = [item("Save"), item("Sort", { disabled: true }), item("Select")];
    expect(typeAhead(list, 0, NO_TYPE_AHEAD, "s", 0).index).toBe(2);
  });
});

describe("menuKey", () => {
  const ctx = (active: number, isSubmenu = false, typed: TypeAhead = NO_TYPE_AHEAD, now = 10_000) => ({
    entries: menu,
    active,
    typeAhead: typed,
    now,
    isSubmenu,
  });

  it.each([
    [{ key: "ArrowDown" }, ctx(1), { type: "move", index: 4 }],
    [{ key: "ArrowUp" }, ctx(1), { type: "move", index: 6 }],
    [{ key: "Home" }, ctx(6), { type: "move", index: 1 }],
    [{ key: "End" }, ctx(1), { type: "move", index: 6 }],
    [{ key: "Enter" }, ctx(4), { type: "activate", index: 4, newTab: false }],
    [{ key: "Enter", ctrlKey: true }, ctx(4), { type: "activate", index: 4, newTab: true }],
    [{ key: "Enter", metaKey: true }, ctx(4), { type: "activate", index: 4, newTab: true }],
    [{ key: "Enter" }, ctx(-1), { type: "none" }],
    [{ key: " " }, ctx(4), { type: "activate", index: 4, newTab: false }],
    [{ key: "ArrowRight" }, ctx(5), { type: "openSubmenu", index: 5 }],
    [{ key: "ArrowRight" }, ctx(4), { type: "sibling", direction: 1 }],
    [{ key: "ArrowLeft" }, ctx(4), { type: "sibling", direction: -1 }],
    [{ key: "ArrowLeft" }, ctx(4, true), { type: "closeSubmenu" }],
    [{ key: "Escape" }, ctx(4, true), { type: "closeSubmenu" }],
    [{ key: "Escape" }, ctx(4), { type: "close" }],
    [{ key: "p" }, ctx(1), { type: "move", index: 6 }],
  ] as const)("%j", (event, context, action) => {
    const result = menuKey(event, context);
    expect(result.handled).toBe(true);
    expect(result.action).toEqual(action);
  });

  it("continues the type-ahead with a blank after recent letters, and activates after a pause", () => {
    const entries = [item("New Folder"), item("New File"), item("Newer")];
    const at = (active: number, typed: TypeAhead, now: number) => ({ entries, active, typeAhead: typed, now, isSubmenu: false });
    const blank = menuKey({ key: " " }, at(2, { text: "new", at: 0 }, 300));
    expect(blank.action).toEqual({ type: "move", index: 0 });
    expect(blank.typeAhead.text).toBe("new ");
    const f = menuKey({ key: "f" }, at(0, blank.typeAhead, 500));
    expect(f.action).toEqual({ type: "move", index: 0 });
    const i = menuKey({ key: "i" }, at(0, f.typeAhead, 600));
    expect(i.action).toEqual({ type: "move", index: 1 });
    expect(menuKey({ key: " " }, at(1, i.typeAhead, 1400)).action).toEqual({ type: "activate", index: 1, newTab: false });
  });

  it("leaves keys with modifiers and other keys to the page", () => {
    for (const event of [{ key: "c", ctrlKey: true }, { key: "a", altKey: true }, { key: "Tab" }, { key: "F2" }]) {
      expect(menuKey(event, ctx(1)).handled).toBe(false);
    }
  });
});

describe("placeMenu", () => {
  const view = { viewportWidth: 1000, viewportHeight: 800, width: 200, height: 300 };
  it.each([
    ["fits where it was asked", { x: 100, y: 100 }, { left: 100, top: 100 }],
    // Opened 10 px from the right edge: to the left of the pointer, at least 6 px from the edge.
    ["near the right edge", { x: 990, y: 100 }, { left: 794, top: 100 }],
    ["aligned to its end", { x: 500, y: 100, alignEnd: true }, { left: 300, top: 100 }],
    ["aligned to its end near the left edge", { x: 50, y: 100, alignEnd: true }, { left: 6, top: 100 }],
    ["above", { x: 100, y: 500, above: true }, { left: 100, top: 200 }],
    ["above near the top", { x: 100, y: 100, above: true }, { left: 100, top: 6 }],
    ["near the bottom", { x: 100, y: 700 }, { left: 100, top: 494 }],
    ["taller than the window", { x: 100, y: 100, height: 900 }, { left: 100, top: 6 }],
    ["a submenu that flips", { x: 902, y: 100, flipX: 698 }, { left: 498, top: 100 }],
  ])("%s", (_name, at, expected) => {
    expect(placeMenu({ ...view, ...at })).toEqual(expected);
  });

  it("flips a submenu of the rightmost menu to the left of its row", () => {
    const row = { left: 780, right: 990, top: 120 };
    const origin = submenuOrigin(row);
    expect(origin).toEqual({ x: 992, y: 115, flipX: 778 });
    expect(placeMenu({ ...view, ...origin })).toEqual({ left: 578, top: 115 });
  });
});

describe("entries", () => {
  it("normalises separators and absent entries", () => {
    const list = normaliseEntries([sep, null, item("A"), sep, undefined, sep, false, item("B"), sep, sep]);
    expect(list.map((e) => (e.type === "separator" ? "-" : e.label))).toEqual(["A", "-", "B"]);
    expect(normaliseEntries([sep, null, sep])).toEqual([]);
  });

  it.each([
    ["Ctrl+C / Ctrl+Insert", "Ctrl+C"],
    ["F2", "F2"],
    [undefined, ""],
  ])("shortcut %s", (shortcut, shown) => {
    expect(shortcutText(shortcut)).toBe(shown);
  });

  it.each<[ItemsState, string | undefined, string]>([
    [{ state: "loading" }, undefined, "Loading…"],
    [{ state: "ready", entries: [] }, "No recent folders", "No recent folders"],
    [{ state: "ready", entries: [] }, undefined, "Nothing available"],
    [{ state: "failed" }, "No recent folders", "Not available"],
  ])("async items %j", (state, emptyLabel, label) => {
    expect(shownEntries(state, emptyLabel)).toEqual([{ label, disabled: true }]);
  });
});
