import { describe, expect, it } from "vitest";

import type { MenuEntry, MenuItem } from "../menus/model";
import { clampListWidth, DRAG_START_PX, dragIndex, listWidthForKey, terminalMenu, type TerminalMenuRequest } from "./list";
import { TerminalsStore } from "./store";

describe("the terminal list's width", () => {
  it.each([
    { width: 300, body: 1000, want: 300 },
    // At most 480, and at most the body less 240 for the terminal.
    { width: 900, body: 1000, want: 480 },
    { width: 400, body: 600, want: 360 },
    // Never below 120, even when the body is too narrow for both.
    { width: 50, body: 1000, want: 120 },
    { width: 300, body: 200, want: 120 },
    { width: 200.6, body: 1000, want: 201 },
  ])("$width in a body of $body is $want", ({ width, body, want }) => {
    expect(clampListWidth(width, body)).toBe(want);
  });

  it.each([
    { key: "Home", shift: false, width: 300, want: 180 },
    { key: "ArrowLeft", shift: false, width: 200, want: 220 },
    { key: "ArrowLeft", shift: true, width: 200, want: 260 },
    { key: "ArrowRight", shift: false, width: 200, want: 180 },
    { key: "ArrowRight", shift: true, width: 150, want: 120 },
    { key: "ArrowLeft", shift: true, width: 470, want: 480 },
    { key: "ArrowUp", shift: false, width: 200, want: null },
  ])("$key (Shift $shift) from $width gives $want", ({ key, shift, width, want }) => {
    expect(listWidthForKey(width, key, shift, 1200)).toBe(want);
  });
});

describe("dragging a terminal in the list", () => {
  // Rows of 24 pixels from y = 0: middles 12, 36, 60.
  const middles = (ids: string[], except: string) =>
    ids
      .map((id, i) => ({ id, middle: 12 + 24 * i }))
      .filter((r) => r.id !== except)
      .map((r) => r.middle);
  // Drags the row `id` to the pointer's y as the list does: nothing before it moved 4 pixels.
  function drag(store: TerminalsStore, id: string, from: number, to: number) {
    if (Math.abs(to - from) < DRAG_START_PX) return;
    const ids = store.tab("t").terminals.map((r) => r.id);
    store.move("t", id, dragIndex(middles(ids, id), to));
  }
  const order = (s: TerminalsStore) => s.tab("t").terminals.map((r) => r.name);
  const three = () => {
    const s = new TerminalsStore();
    for (let i = 0; i < 3; i += 1) s.open("t", "local:///", true);
    return s;
  };

  it("moves nothing for a press that moved less than 4 pixels", () => {
    const s = three();
    drag(s, "t:terminal:2", 36, 39);
    expect(order(s)).toEqual(["Terminal 1", "Terminal 2", "Terminal 3"]);
  });

  it("moves the second of three to the end once the pointer passes the third's middle", () => {
    const s = three();
    drag(s, "t:terminal:2", 36, 59);
    expect(order(s)).toEqual(["Terminal 1", "Terminal 2", "Terminal 3"]);
    drag(s, "t:terminal:2", 36, 61);
    expect(order(s)).toEqual(["Terminal 1", "Terminal 3", "Terminal 2"]);
    // And back to the top above the first's middle; the active terminal stays the one it was.
    drag(s, "t:terminal:2", 60, 5);
    expect(order(s)).toEqual(["Terminal 2", "Terminal 1", "Terminal 3"]);
    expect(s.tab("t").activeTerminalId).toBe("t:terminal:3");
  });

  it("moving clamps to the list, and an unknown terminal or the same place changes nothing", () => {
    const s = three();
    let changes = 0;
    s.subscribe(() => (changes += 1));
    s.move("t", "t:terminal:1", 1);
    s.move("t", "t:terminal:1", 99);
    expect(order(s)).toEqual(["Terminal 2", "Terminal 3", "Terminal 1"]);
    s.move("t", "t:terminal:1", -5);
    expect(order(s)).toEqual(["Terminal 1", "Terminal 2", "Terminal 3"]);
    const before = changes;
    s.move("t", "t:terminal:1", 0);
    s.move("t", "t:terminal:9", 0);
    expect(changes).toBe(before);
  });
});

describe("the terminal menu", () => {
  const calls: string[] = [];
  const request = (extra: Partial<TerminalMenuRequest>): TerminalMenuRequest => ({
    index: 1,
    count: 3,
    active: true,
    exited: false,
    canCreate: true,
    shortcut: (a) => ({ terminalShowFolder: "Ctrl+Alt+O", newTerminal: "Ctrl+Shift+J" })[a] ?? "",
    rename: () => calls.push("rename"),
    move: (i) => calls.push(`move ${i}`),
    showFolder: () => calls.push("show"),
    changeFolder: () => calls.push("change"),
    create: () => calls.push("create"),
    close: () => calls.push("close"),
    ...extra,
  });
  const items = (entries: MenuEntry[]) =>
    entries.map((e) =>
      "label" in e
        ? `${e.label}${(e as MenuItem).shortcut ? ` [${(e as MenuItem).shortcut}]` : ""}${(e as MenuItem).disabled ? " (off)" : ""}`
        : "—",
    );

  it("lists the entries of the active middle terminal with the window's shortcuts", () => {
    expect(items(terminalMenu(request({})))).toEqual([
      "Rename… [F2]",
      "Move up",
      "Move down",
      "—",
      "Show folder in pane [Ctrl+Alt+O]",
      "Change to pane folder",
      "—",
      "New terminal [Ctrl+Shift+J]",
      "—",
      "Close terminal [Delete]",
    ]);
    expect((terminalMenu(request({})).at(-1) as MenuItem).danger).toBe(true);
  });

  it.each([
    { why: "the first cannot move up", extra: { index: 0, active: false }, off: ["Move up"] },
    { why: "the last cannot move down", extra: { index: 2 }, off: ["Move down"] },
    { why: "an ended session cannot change folder", extra: { exited: true }, off: ["Change to pane folder"] },
    { why: "no shell, no new terminal", extra: { canCreate: false }, off: ["New terminal"] },
  ])("$why", ({ extra, off }) => {
    const disabled = terminalMenu(request(extra))
      .filter((e): e is MenuItem => "label" in e && !!(e as MenuItem).disabled)
      .map((e) => e.label);
    expect(disabled).toEqual(off);
  });

  it("shows folder shortcuts only for the active terminal, and its moves go one place", () => {
    const other = terminalMenu(request({ active: false }));
    expect(items(other)[4]).toBe("Show folder in pane");
    calls.length = 0;
    for (const e of other)
      if ("onClick" in e && (e.label === "Move up" || e.label === "Move down")) e.onClick?.({ newTab: false });
    expect(calls).toEqual(["move 0", "move 2"]);
  });
});
