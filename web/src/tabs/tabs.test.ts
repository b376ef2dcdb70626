import { describe, expect, it } from "vitest";

import type { Retry } from "../servers/connections";
import { tab } from "../test/records";
import { dropAt, insertionIndex, markerAt } from "./drag";
import { reconnects, tabFacts, tabLabel, tileStatus, tooltipLines, type TabServer } from "./labels";
import { atEnd, atStart, keyTarget, overflows, scrollStep, scrollToShow, widening } from "./strip";

const SSH: TabServer = { target: "alice@box", name: "box", connected: true, status: "connected" };
const noRetries = new Map<string, Retry>();

describe("tab drag index math", () => {
  // Four tabs, 100 px wide each: middles at 50, 150, 250, 350.
  const middles = [50, 150, 250, 350];
  it.each([
    // pointer x, own index (null: from the other pane), index, marker, drop
    [10, 1, 0, { index: 0, side: "before" }, { kind: "reorder", index: 0 }],
    [120, 1, 1, null, { kind: "none" }],
    // over the middle of the third: index 2 is the next one, nothing changes
    [240, 1, 2, null, { kind: "none" }],
    [260, 1, 3, { index: 3, side: "before" }, { kind: "reorder", index: 2 }],
    // right of the fourth's middle: to the end
    [360, 1, 4, { index: 3, side: "after" }, { kind: "reorder", index: 3 }],
    [360, 3, 4, null, { kind: "none" }],
    [200, null, 2, { index: 2, side: "before" }, { kind: "move-in", index: 2 }],
    [999, null, 4, { index: 3, side: "after" }, { kind: "move-in", index: 4 }],
  ] as const)("x=%d own=%s", (x, own, index, marker, drop) => {
    const i = insertionIndex(middles, x);
    expect(i).toBe(index);
    expect(markerAt(i, middles.length, own)).toEqual(marker);
    expect(dropAt(i, own)).toEqual(drop);
  });

  it("an empty strip takes a moved tab at 0 without a marker", () => {
    expect(insertionIndex([], 40)).toBe(0);
    expect(markerAt(0, 0, null)).toBeNull();
    expect(dropAt(0, null)).toEqual({ kind: "move-in", index: 0 });
  });
});

describe("tab labels and tooltips", () => {
  it.each([
    [
      "local tab in the home folder",
      tab("t1", 1, { current_path: "local:///home/u", title: "u" }),
      [] as TabServer[],
      noRetries,
      0,
      "Home",
      ["Home", "/home/u"],
      "connected",
    ],
    [
      "local tab in the trash",
      tab("t1", 1, { current_path: "local:///home/u/.local/share/Trash/files", title: "files" }),
      [] as TabServer[],
      noRetries,
      0,
      "Trash",
      ["Trash", "/home/u/.local/share/Trash/files"],
      "connected",
    ],
    [
      "local tab with three terminals",
      tab("t1", 1, { current_path: "local:///tmp", title: "tmp" }),
      [],
      noRetries,
      3,
      "tmp, 3 terminals",
      ["tmp", "/tmp", "3 terminals open"],
      "connected",
    ],
    [
      "connected ssh tab with one terminal",
      tab("t1", 1, { current_path: "ssh://alice@box/srv", title: "srv" }),
      [SSH],
      noRetries,
      1,
      "srv, on box, 1 terminal",
      ["srv · box", "ssh://alice@box/srv", "Connected over SSH", "1 terminal open"],
      "connected",
    ],
    [
      "lost ssh tab",
      tab("t1", 1, { current_path: "ssh://alice@box/srv", title: "srv" }),
      [{ ...SSH, connected: false, status: "lost" }],
      noRetries,
      0,
      "srv, on box, disconnected",
      ["srv · box", "ssh://alice@box/srv", "Connection lost · Click tab to reconnect"],
      "lost",
    ],
    [
      "failed server",
      tab("t1", 1, { current_path: "ssh://alice@box/srv", title: "srv" }),
      [{ ...SSH, connected: false, status: "failed" }],
      noRetries,
      0,
      "srv, on box, disconnected",
      ["srv · box", "ssh://alice@box/srv", "Connection failed · Click tab to reconnect"],
      "failed",
    ],
    [
      "unavailable tab on a connected server",
      tab("t1", 1, {
        current_path: "ssh://alice@box/srv",
        title: "srv",
        unavailable: { kind: "io", service: null, message: "x" } as never,
      }),
      [SSH],
      noRetries,
      0,
      "srv, on box, disconnected",
      ["srv · box", "ssh://alice@box/srv", "Connection lost · Click tab to reconnect"],
      "not_connected",
    ],
    [
      "connecting, server not connected yet",
      tab("t1", 1, { current_path: "ssh://alice@box/srv", title: "srv" }),
      [{ ...SSH, connected: false, status: "connecting" }],
      new Map<string, Retry>([["t1", { path: "ssh://alice@box/srv", error: null }]]),
      0,
      "srv, on box, connecting",
      ["srv · box", "ssh://alice@box/srv", "Connecting…"],
      "connecting",
    ],
    [
      "connecting on a connected server",
      tab("t1", 1, { current_path: "ssh://alice@box/srv", title: "srv" }),
      [SSH],
      new Map<string, Retry>([["t1", { path: "ssh://alice@box/srv", error: null }]]),
      0,
      "srv, on box, connecting",
      ["srv · box", "ssh://alice@box/srv", "Opening folder…"],
      "connected",
    ],
    [
      "server without an entry",
      tab("t1", 1, { current_path: "ssh://other/", title: "other" }),
      [],
      noRetries,
      0,
      "other, on other, disconnected",
      ["other · other", "ssh://other/", "Connection lost · Click tab to reconnect"],
      "not_connected",
    ],
  ] as const)("%s", (_name, t, servers, retries, terminals, label, lines, tile) => {
    const f = tabFacts(t, {
      homePath: "local:///home/u",
      trash: { path: "local:///home/u/.local/share/Trash/files", name: "Trash" },
      servers,
      retries,
      terminals: () => terminals,
    });
    expect(tabLabel(f)).toBe(label);
    expect(tooltipLines(f)).toEqual(lines);
    expect(tileStatus(f)).toBe(f.lost ? tile : "connected");
  });

  it("reconnects only lost tabs that are not connecting", () => {
    const t = tab("t1", 1, { current_path: "ssh://alice@box/srv" });
    const down = [{ ...SSH, connected: false, status: "lost" as const }];
    expect(reconnects(tabFacts(t, { servers: down, retries: noRetries }))).toBe(true);
    const retrying = new Map<string, Retry>([["t1", { path: t.current_path, error: null }]]);
    expect(reconnects(tabFacts(t, { servers: down, retries: retrying }))).toBe(false);
    expect(reconnects(tabFacts(t, { servers: [SSH], retries: noRetries }))).toBe(false);
    expect(reconnects(tabFacts(tab("t2", 1), { servers: [], retries: noRetries }))).toBe(false);
  });
});

describe("strip geometry", () => {
  it("overflow and scroll ends tolerate 1 pixel", () => {
    expect(overflows(401, 400)).toBe(false);
    expect(overflows(402, 400)).toBe(true);
    expect(atStart(1)).toBe(true);
    expect(atStart(2)).toBe(false);
    expect(atEnd(99, 500, 400)).toBe(true);
    expect(atEnd(98, 500, 400)).toBe(false);
    expect(scrollStep(100)).toBe(160);
    expect(scrollStep(500)).toBe(400);
  });

  it.each([
    // scrollLeft, clientWidth, tabLeft, tabWidth, expected
    [0, 300, 100, 100, 0],
    [0, 300, 250, 100, 50],
    [200, 300, 100, 100, 100],
    [0, 300, 400, 500, 400],
  ])("scrollToShow(%d, %d, %d, %d) = %d", (sl, cw, left, width, want) => {
    expect(scrollToShow(sl, cw, left, width)).toBe(want);
  });

  it.each([
    // title scroll/client, tab, list, expected
    [200, 100, { left: 0, width: 120 }, { left: 0, width: 600 }, { extra: 56, shift: 0 }],
    [130, 100, { left: 0, width: 120 }, { left: 0, width: 600 }, { extra: 30, shift: 0 }],
    [200, 100, { left: 0, width: 580 }, { left: 0, width: 600 }, { extra: 20, shift: 0 }],
    [200, 100, { left: 500, width: 100 }, { left: 0, width: 600 }, { extra: 56, shift: 56 }],
    [100, 100, { left: 0, width: 120 }, { left: 0, width: 600 }, null],
    [200, 100, { left: 0, width: 600 }, { left: 0, width: 600 }, null],
  ])("widening %#", (sw, cw, t, l, want) => {
    expect(widening(sw, cw, t, l)).toEqual(want);
  });

  const none = { ctrlKey: false, metaKey: false, altKey: false };
  it.each([
    ["ArrowLeft", 0, 3, 2],
    ["ArrowRight", 2, 3, 0],
    ["ArrowRight", 0, 3, 1],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["Enter", 0, 3, null],
  ])("%s from %d of %d", (key, i, n, want) => {
    expect(keyTarget(key, i, n, none)).toBe(want);
  });

  it("a modifier keeps the tab", () => {
    expect(keyTarget("ArrowLeft", 1, 3, { ...none, ctrlKey: true })).toBeNull();
  });
});
