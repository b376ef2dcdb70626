import { describe, expect, it } from "vitest";

import {
  bandSelect,
  contextMenu,
  dragStart,
  EMPTY,
  invert,
  moveTo,
  press,
  release,
  selectAll,
  toggleCursor,
  type Model,
} from "./selection";

const keys = ["a", "b", "c", "d", "e", "f", "g", "h"];
const none = { shift: false, ctrl: false };
const shift = { shift: true, ctrl: false };
const ctrl = { shift: false, ctrl: true };
const both = { shift: true, ctrl: true };

describe("presses", () => {
  it("Shift after Ctrl-toggling two entries extends from the last toggled one (the anchor)", () => {
    let m = press(EMPTY, keys, "b", ctrl);
    m = press(m, keys, "g", ctrl);
    m = press(m, keys, "d", shift);
    expect(m.selected).toEqual(["d", "e", "f", "g"]);
    expect(m.cursor).toBe("d");
    m = press(m, keys, "h", both);
    expect(m.selected).toEqual(["d", "e", "f", "g", "h"]);
  });

  it.each([
    ["a plain press on an unselected entry selects only it", { selected: ["a", "b"], cursor: "b" }, "e", none, ["e"], "e"],
    ["Ctrl toggles off a selected entry", { selected: ["a", "b"], cursor: "b" }, "a", ctrl, ["b"], "a"],
    ["Shift without an anchor starts at the cursor", { selected: [], cursor: "c" }, "a", shift, ["a", "b", "c"], "a"],
    [
      "Shift without anchor or cursor starts at the first entry",
      { selected: [], cursor: null },
      "c",
      shift,
      ["a", "b", "c"],
      "c",
    ],
  ] as const)("%s", (_name, start, key, mods, selected, cursor) => {
    const m = press({ ...EMPTY, selected: start.selected, cursor: start.cursor }, keys, key, mods);
    expect(m.selected).toEqual(selected);
    expect(m.cursor).toBe(cursor);
  });

  it("a press on a selected entry keeps the selection until the click narrows it", () => {
    const held: Model = { ...EMPTY, selected: ["a", "b", "c"], cursor: "a" };
    const m = press(held, keys, "b", none);
    expect(m.selected).toEqual(["a", "b", "c"]);
    expect(m.cursor).toBe("b");
    expect(release(m, "b", none).selected).toEqual(["b"]);
    // A drag instead keeps the whole selection.
    expect(dragStart(m, "b").selected).toEqual(["a", "b", "c"]);
    expect(dragStart(m, "h").selected).toEqual(["h"]);
  });
});

describe("keyboard", () => {
  it.each([
    ["plain moves select the target", none, ["e"]],
    ["Shift extends from the anchor", shift, ["b", "c", "d", "e"]],
    ["Ctrl moves the cursor alone", ctrl, ["b"]],
    ["Ctrl+Shift adds the range", both, ["b", "c", "d", "e"]],
  ] as const)("%s", (_name, mods, selected) => {
    const m = moveTo(press(EMPTY, keys, "b", none), keys, "e", mods);
    expect(m.selected).toEqual(selected);
    expect(m.cursor).toBe("e");
  });

  it("Ctrl+Space toggles the cursor entry after a Ctrl move", () => {
    let m = press(EMPTY, keys, "b", none);
    m = moveTo(m, keys, "d", ctrl);
    m = toggleCursor(m);
    expect(m.selected).toEqual(["b", "d"]);
    expect(toggleCursor(m).selected).toEqual(["b"]);
  });

  it("a context menu selects an unselected entry; on empty space it clears but keeps the cursor", () => {
    const held: Model = { ...EMPTY, selected: ["a", "b"], cursor: "b" };
    expect(contextMenu(held, "a")).toBe(held);
    expect(contextMenu(held, "f").selected).toEqual(["f"]);
    expect(contextMenu(held, null)).toMatchObject({ selected: [], cursor: "b" });
  });
});

describe("rubber band", () => {
  // One column of rows 10 pixels high.
  const rectOf = (i: number) => ({ x: 0, y: i * 10, width: 100, height: 9 });
  const held = { selected: ["h"], cursor: "h" };

  it.each([
    ["a 2-pixel band selects nothing and keeps the selection", false, { x0: 5, y0: 5, x1: 7, y1: 6 }, ["h"], "h"],
    ["a band selects anew without modifiers", false, { x0: 5, y0: 15, x1: 50, y1: 35 }, ["b", "c", "d"], "d"],
    ["a band with a modifier adds to the held selection", true, { x0: 5, y0: 35, x1: 50, y1: 15 }, ["h", "b", "c", "d"], "d"],
    ["a band over nothing keeps the cursor", false, { x0: 200, y0: 0, x1: 300, y1: 50 }, [], "h"],
  ] as const)("%s", (_name, additive, band, selected, cursor) => {
    expect(bandSelect(held, additive, band, keys, rectOf)).toEqual({ selected, cursor });
  });
});

describe("select all and invert", () => {
  const shown = ["a", "b", "c", "d"];
  it.each([
    {
      why: "select all keeps the cursor",
      fn: selectAll,
      sel: { selected: ["b"], cursor: "c" },
      want: { selected: shown, cursor: "c" },
    },
    {
      why: "select all without a cursor puts it on the first entry",
      fn: selectAll,
      sel: { selected: [], cursor: null },
      want: { selected: shown, cursor: "a" },
    },
    {
      why: "invert keeps the shown order and the cursor",
      fn: invert,
      sel: { selected: ["c", "a"], cursor: "a" },
      want: { selected: ["b", "d"], cursor: "a" },
    },
    {
      why: "invert of everything is nothing",
      fn: invert,
      sel: { selected: shown, cursor: null },
      want: { selected: [], cursor: null },
    },
  ])("$why", ({ fn, sel, want }) => {
    expect(fn(sel, shown)).toEqual(want);
  });
});
