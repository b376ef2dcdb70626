import { describe, expect, it } from "vitest";

import { clampPanelHeight } from "./BottomPanel";
import { TerminalsStore } from "./store";

describe("terminals of a tab", () => {
  it("opens once, adds with new numbers and never reuses one", () => {
    const s = new TerminalsStore();
    s.open("t", "local:///a");
    s.open("t", "local:///a");
    expect(s.tab("t").terminals.map((r) => r.name)).toEqual(["Terminal 1"]);
    s.open("t", "local:///a", true);
    expect(s.tab("t").terminals.map((r) => r.name)).toEqual(["Terminal 1", "Terminal 2"]);
    s.close("t", "t:terminal:2");
    s.open("t", "local:///a", true);
    expect(s.tab("t").terminals.map((r) => r.name)).toEqual(["Terminal 1", "Terminal 3"]);
    expect(s.tab("t").shown).toBe("terminal");
  });

  it("closing the active middle terminal activates the next; the last one hides the panel", () => {
    const s = new TerminalsStore();
    for (let i = 0; i < 3; i += 1) s.open("t", "local:///", true);
    s.select("t", "t:terminal:2", false);
    s.close("t", "t:terminal:2");
    expect(s.tab("t").activeTerminalId).toBe("t:terminal:3");
    s.close("t", "t:terminal:3");
    s.close("t", "t:terminal:1");
    expect(s.tab("t").shown).toBeNull();
    expect(s.getSnapshot().focus?.terminalId).toBeNull();
  });

  it("restores saved lists and saves them in the same form", () => {
    const s = new TerminalsStore();
    s.restore(
      new Map([
        [
          "t",
          {
            terminals: [
              { name: "Terminal 1", named: false, folder: "local:///a", scrollback: "old text" },
              { name: "build", named: true, folder: "ssh://h/~" },
            ],
            active: 5,
            shown: true,
            next_number: 1,
          },
        ],
      ]),
    );
    const t = s.tab("t");
    expect(t.activeTerminalId).toBe("t:terminal:2");
    expect(t.terminalNumber).toBe(2);
    expect(t.shown).toBe("terminal");
    expect(t.terminals.every((r) => r.restored)).toBe(true);
    expect(s.restoredScrollback.get("t:terminal:1")).toBe("old text");
    s.updateView("t:terminal:1", { folder: "local:///b" });
    expect(s.snapshot()).toEqual({
      t: {
        terminals: [
          { name: "Terminal 1", named: false, folder: "local:///b" },
          { name: "build", named: true, folder: "ssh://h/~" },
        ],
        active: 1,
        shown: true,
        next_number: 2,
      },
    });
    expect(s.snapshot(() => null).t.terminals[0].scrollback).toBe("old text");
  });

  it("asks before ending programs: always for SSH, else when a shell is busy", async () => {
    const s = new TerminalsStore();
    s.live.set("a:terminal:1", { tabId: "a", sessionId: 1, remote: false });
    s.live.set("b:terminal:1", { tabId: "b", sessionId: 2, remote: true });
    expect(await s.mayEndPrograms(["a"], async () => false)).toBe(false);
    expect(await s.mayEndPrograms(["a"], async (id) => id === 1)).toBe(true);
    expect(await s.mayEndPrograms(["b"], async () => false)).toBe(true);
    expect(await s.mayEndPrograms(["c"], async () => true)).toBe(false);
  });
});

describe("the panel's height", () => {
  it("stays between 120 and the container less 160, 120 winning", () => {
    expect(clampPanelHeight(1000, 800)).toBe(640);
    expect(clampPanelHeight(50, 800)).toBe(120);
    expect(clampPanelHeight(300, 200)).toBe(120);
    expect(clampPanelHeight(260.4, 800)).toBe(260);
  });
});
