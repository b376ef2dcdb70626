import { describe, expect, it } from "vitest";

import { file, pane, state, tab } from "../test/records";
import {
  applyDelta,
  applyUpdate,
  mergeActiveTab,
  mergeClipboard,
  mergeState,
  replacePane,
  replaceTabs,
  resolvePane,
  visibleTabs,
} from "./merge";

const base = () => state(10, pane("left", 5, [tab("tab-1", 6), tab("tab-2", 3)]), pane("right", 4, [tab("tab-3", 4)]));

describe("merge by revision", () => {
  it("a stale tab leaves the mirror unchanged, a newer one replaces it", () => {
    const app = base();
    expect(replaceTabs(app, [tab("tab-1", 5, { title: "old" })])).toBe(app);
    expect(replaceTabs(app, [tab("tab-1", 6, { title: "same" })])).toBe(app);
    expect(replaceTabs(app, [tab("tab-9", 99)])).toBe(app);
    const next = replaceTabs(app, [tab("tab-1", 7, { title: "new" })]);
    expect(next.left_pane.tabs[0].title).toBe("new");
    expect(next.left_pane.tabs[1]).toBe(app.left_pane.tabs[1]);
    expect(next.right_pane).toBe(app.right_pane);
  });

  it("panes merge with the newer as base and the newer of each shared tab", () => {
    const app = base();
    const incoming = pane("left", 6, [tab("tab-1", 2, { title: "stale" }), tab("tab-4", 1)], "tab-4");
    const next = replacePane(app, incoming);
    expect(next.left_pane.tabs.map((t) => t.id)).toEqual(["tab-1", "tab-4"]);
    expect(next.left_pane.tabs[0]).toBe(app.left_pane.tabs[0]);
    expect(next.left_pane.active_tab_id).toBe("tab-4");
    expect(replacePane(app, pane("left", 5, [tab("tab-9", 1)]))).toBe(app);
  });

  it("a pane answer's references keep the held tabs, and name those held older or not at all", () => {
    const big = tab("tab-2", 3, { files: [file("/a"), file("/b")] });
    const app = state(10, pane("left", 5, [tab("tab-1", 6), big]), pane("right", 4, [tab("tab-3", 4)]));
    const ref = (id: string, revision: number) => ({ id, revision, listing: "held" as const });
    const cases = [
      // a reorder: every tab by reference, the held ones kept as they are
      { tabs: [ref("tab-2", 3), ref("tab-1", 6)], keeps: ["tab-2", "tab-1"], stale: [] },
      // a tab moved in from the other pane is found there
      { tabs: [ref("tab-1", 6), ref("tab-3", 4)], keeps: ["tab-1", "tab-3"], stale: [] },
      // a change the page has not seen yet: the held tab stays until the whole tab comes
      { tabs: [ref("tab-1", 6), ref("tab-2", 8)], keeps: ["tab-1", "tab-2"], stale: ["tab-2"] },
      // a tab the page never got stands in empty, below any revision the core sends
      { tabs: [ref("tab-1", 6), ref("tab-7", 2)], keeps: ["tab-1"], stale: ["tab-7"] },
      // a tab the command changed is written whole and merged by revision as before
      { tabs: [tab("tab-1", 11, { title: "new" }), ref("tab-2", 3)], keeps: ["tab-2"], stale: [] },
    ];
    for (const c of cases) {
      const { pane: resolved, stale } = resolvePane(app, pane("left", 11, c.tabs as never, "tab-1"));
      expect(stale).toEqual(c.stale);
      const next = replacePane(app, resolved);
      expect(next.left_pane.tabs.map((t) => t.id)).toEqual(c.tabs.map((t) => t.id));
      for (const id of c.keeps) {
        const held = [...app.left_pane.tabs, ...app.right_pane.tabs].find((t) => t.id === id);
        expect(next.left_pane.tabs.find((t) => t.id === id)).toBe(held);
      }
    }
    const standIn = resolvePane(app, pane("left", 11, [ref("tab-7", 2)] as never)).pane.tabs[0];
    expect(standIn).toMatchObject({ id: "tab-7", revision: 0, loading: true, files: [] });
    expect(
      replaceTabs(state(12, pane("left", 11, [standIn]), app.right_pane), [tab("tab-7", 2)]).left_pane.tabs[0].revision,
    ).toBe(2);
    // an answer without references is taken as it stands
    const whole = pane("left", 11, [tab("tab-1", 11)]);
    expect(resolvePane(app, whole).pane).toBe(whole);
  });

  it("a whole state keeps the page's active pane and active tab", () => {
    const held = { ...base(), active_pane: "right" as const };
    const incoming = state(11, pane("left", 6, [tab("tab-1", 6), tab("tab-2", 3)], "tab-2"), pane("right", 4, [tab("tab-3", 4)]));
    const next = mergeState({ ...held, left_pane: { ...held.left_pane, active_tab_id: "tab-1" } }, incoming);
    expect(next.revision).toBe(11);
    expect(next.active_pane).toBe("right");
    expect(next.left_pane.active_tab_id).toBe("tab-1");
    expect(mergeState(null, incoming)).toBe(incoming);
    // The held active tab is gone: the incoming one stays.
    const gone = mergeState(held, state(12, pane("left", 7, [tab("tab-5", 1)]), pane("right", 4, [tab("tab-3", 4)])));
    expect(gone.left_pane.active_tab_id).toBe("tab-5");
  });

  it("set_active_tab's pane needs a newer revision and a known tab", () => {
    const app = base();
    expect(mergeActiveTab(app, pane("left", 5, app.left_pane.tabs, "tab-2"))).toBe(app);
    expect(mergeActiveTab(app, pane("left", 6, app.left_pane.tabs, "tab-9"))).toBe(app);
    expect(mergeActiveTab(app, pane("left", 6, app.left_pane.tabs, "tab-2")).left_pane.active_tab_id).toBe("tab-2");
  });

  it("clipboard changes need a newer revision", () => {
    const app = base();
    const mark = { operation: "cut" as const, paths: ["local:///a"] };
    expect(mergeClipboard(app, { revision: 10, clipboard: mark, undo_label: "x" })).toBe(app);
    const next = mergeClipboard(app, { revision: 11, clipboard: mark, undo_label: "Undo paste" });
    expect(next.clipboard).toBe(mark);
    expect(next.undo_label).toBe("Undo paste");
  });

  it("visible tabs: the active pane's shown tab, then the other pane's", () => {
    const app = { ...base(), active_pane: "right" as const };
    expect(visibleTabs(app, true).map((t) => t.id)).toEqual(["tab-3", "tab-1"]);
    expect(visibleTabs(app, false).map((t) => t.id)).toEqual(["tab-3"]);
  });
});

describe("deltas", () => {
  const held = tab("tab-1", 5, { files: [file("/a"), file("/b"), file("/c")] });

  it("removes by path, replaces in place and appends the rest in order", () => {
    const next = applyDelta(held, {
      tab: tab("tab-1", 6, { title: "after" }),
      base_revision: 5,
      upserted: [file("/z"), file("/b", { size: 9 }), file("/y")],
      removed: ["/a"],
    });
    expect(next.files.map((f) => f.path)).toEqual(["/b", "/c", "/z", "/y"]);
    expect(next.files[0].size).toBe(9);
    expect(next.title).toBe("after");
  });

  it("an update applies fitting deltas and asks for the others whole", () => {
    const app = state(10, pane("left", 5, [held, tab("tab-2", 4)]), pane("right", 4, [tab("tab-3", 4)]));
    const { app: next, waiting } = applyUpdate(
      app,
      {
        revision: 12,
        tabs: [tab("tab-3", 5, { title: "whole" })],
        deltas: [
          { tab: tab("tab-1", 6), base_revision: 5, upserted: [file("/d")], removed: [] },
          { tab: tab("tab-2", 6), base_revision: 3, upserted: [], removed: [] },
          { tab: tab("tab-9", 6), base_revision: 5, upserted: [], removed: [] },
        ],
        clipboard: null,
        undo_label: "Undo",
      },
      new Set(),
    );
    expect(next.left_pane.tabs[0].files.map((f) => f.path)).toEqual(["/a", "/b", "/c", "/d"]);
    expect(next.left_pane.tabs[1]).toBe(app.left_pane.tabs[1]);
    expect(next.right_pane.tabs[0].title).toBe("whole");
    expect([...waiting]).toEqual(["tab-2"]);
    expect(next.revision).toBe(12);
    expect(next.undo_label).toBe("Undo");
  });

  it("a delta the held tab already has is skipped", () => {
    const app = state(10, pane("left", 5, [held]), pane("right", 4, [tab("tab-3", 4)]));
    const waiting = new Set<string>();
    const r = applyUpdate(
      app,
      {
        revision: 9,
        tabs: [],
        deltas: [{ tab: tab("tab-1", 5), base_revision: 4, upserted: [], removed: [] }],
        clipboard: null,
        undo_label: null,
      },
      waiting,
    );
    expect(r.app).toBe(app);
    expect(r.waiting).toBe(waiting);
  });
});
