import { afterEach, describe, expect, it } from "vitest";

import { dialogState, finishConfirm } from "../menus/store";
import type { TabState } from "../state/types";
import { FakeShell } from "../test/fakeShell";
import { TerminalsStore } from "./store";
import { windowTerminals } from "./window";

const settle = () => new Promise((r) => setTimeout(r, 0));

function setup(busy: boolean) {
  const shell = new FakeShell().on("terminal_busy", () => busy);
  const store = new TerminalsStore();
  const notices: string[] = [];
  const errors: unknown[] = [];
  // Tabs whose file view was given the focus.
  const viewFocus: string[] = [];
  const w = windowTerminals({
    store,
    notice: (t, m) => notices.push(`${t}: ${m}`),
    report: (e) => errors.push(e),
    focusView: (tabId) => viewFocus.push(tabId),
  });
  return { shell, store, w, notices, errors, viewFocus };
}

afterEach(() => {
  const open = dialogState().confirm;
  if (open) finishConfirm(open.id, false);
});

describe("ending programs in terminals", () => {
  it("goes on at once when no shell of the tabs runs a program", async () => {
    const { store, w, shell } = setup(false);
    store.live.set("t:terminal:1", { tabId: "t", sessionId: 4, remote: false });
    expect(await w.confirmEnd(["t"])).toBe(true);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([["terminal_busy", { id: 4 }]]);
  });

  it("asks with the window's words when one may, and follows the answer", async () => {
    const { store, w } = setup(true);
    store.live.set("t:terminal:1", { tabId: "t", sessionId: 4, remote: false });
    store.live.set("u:terminal:1", { tabId: "u", sessionId: 5, remote: false });
    const answer = w.confirmEnd(["t", "u"]);
    await settle();
    await settle();
    const open = dialogState().confirm!;
    expect([open.title, open.message, open.confirmLabel, open.danger]).toEqual([
      "End running programs?",
      "Programs may still be running in the terminals of these tabs. All of their shells and programs will end.",
      "End and continue",
      true,
    ]);
    finishConfirm(open.id, true);
    expect(await answer).toBe(true);
  });

  it("always asks for a tab whose terminal runs on an SSH host", async () => {
    const { store, w, shell } = setup(false);
    store.live.set("t:terminal:1", { tabId: "t", sessionId: 4, remote: true });
    const answer = w.confirmEnd(["t"]);
    await settle();
    const open = dialogState().confirm!;
    expect(open.message).toBe(
      "Programs may still be running in the terminals of this tab. All of their shells and programs will end.",
    );
    finishConfirm(open.id, false);
    expect(await answer).toBe(false);
    expect(shell.count("terminal_busy")).toBe(0);
  });

  it("asks before closing a busy terminal and keeps it when dismissed", async () => {
    const { store, w } = setup(true);
    store.open("t", "local:///");
    store.live.set("t:terminal:1", { tabId: "t", sessionId: 4, remote: false });
    const closing = w.closeTerminal("t", "t:terminal:1");
    await settle();
    await settle();
    const open = dialogState().confirm!;
    expect([open.title, open.message, open.confirmLabel]).toEqual([
      "Close terminal?",
      "A program may still be running in “Terminal 1”. Closing this terminal will end its shell and any running program.",
      "Close terminal",
    ]);
    finishConfirm(open.id, false);
    await closing;
    expect(store.tab("t").terminals).toHaveLength(1);
  });

  it("brings back the saved lists of tabs that exist", async () => {
    const { store, w, shell } = setup(false);
    shell.on("take_restored_terminals", () => ({
      t: { terminals: [{ name: "Terminal 1", named: false, folder: "local:///x" }], active: 0, shown: true, next_number: 3 },
      gone: { terminals: [{ name: "Terminal 1", named: false, folder: "local:///y" }], active: 0, shown: true, next_number: 1 },
      bad: { terminals: "no" },
    }));
    await w.restore(new Set(["t", "bad"]));
    expect([...store.getSnapshot().tabs.keys()]).toEqual(["t"]);
    expect(store.tab("t").terminalNumber).toBe(3);
  });
});

describe("the preview view of the bottom panel", () => {
  const tab = { id: "t", current_path: "local:///a", capabilities: { shell: false } } as unknown as TabState;
  it("comes back with the panel while the preview is in it, and leaves every panel when the preview moves out", () => {
    const { store, w } = setup(false);
    store.show("t", "preview", false);
    store.show("u", "preview", false);
    store.show("u", "info", false);
    w.togglePanel(tab);
    expect(store.tab("t").shown).toBeNull();
    w.togglePanel(tab);
    expect(store.tab("t").shown).toBe("preview");
    store.show("t", "preview", true);
    expect(store.tab("t").shown).toBeNull();
    store.show("t", "preview", false);
    store.clearPreviews();
    expect([store.tab("t").shown, store.tab("u").shown]).toEqual([null, "info"]);
    // Toggled back later, the panel shows the info view, not the preview that left it.
    w.togglePanel(tab);
    expect(store.tab("t").shown).toBe("info");
  });
});

describe("terminals following the tab", () => {
  const tabOf = (id: string) => ({ id, current_path: `local:///${id}`, capabilities: { shell: true } }) as unknown as TabState;

  it("after a tab switch from a terminal, focuses the new tab's terminal when its panel shows one, else its file view", () => {
    const { store, w, viewFocus } = setup(false);
    store.open("a", "local:///a");
    store.open("b", "local:///b", true);
    store.open("b", "local:///b", true);
    store.select("b", "b:terminal:1", false);
    store.open("c", "local:///c");
    store.show("c", "info", false);
    const before = store.getSnapshot().focus!.id;
    w.followTabSwitch(tabOf("b"));
    // The active terminal of b, shown, with a new focus request; nothing added.
    expect(store.getSnapshot().focus).toMatchObject({ tabId: "b", terminalId: "b:terminal:1" });
    expect(store.getSnapshot().focus!.id).toBeGreaterThan(before);
    expect(store.tab("b").terminals).toHaveLength(2);
    w.followTabSwitch(tabOf("c"));
    w.followTabSwitch(tabOf("d"));
    expect(viewFocus).toEqual(["c", "d"]);
    expect(store.tab("c").shown).toBe("info");
    expect(store.tab("d").terminals).toEqual([]);
  });

  it("gives the focus back to the file view when a panel that showed a terminal hides, or its last terminal closes", async () => {
    const { store, w, viewFocus } = setup(false);
    store.open("t", "local:///t");
    w.toggleTerminal(tabOf("t"));
    expect(store.tab("t").shown).toBeNull();
    store.show("t", "info", false);
    w.hide("t");
    expect(viewFocus).toEqual(["t"]);
    store.open("t", "local:///t");
    await w.closeTerminal("t", "t:terminal:1");
    expect(viewFocus).toEqual(["t", "t"]);
  });

  it("switches the placement, and gives a terminal no focus it did not have", () => {
    const { store, w } = setup(false);
    store.open("t", "local:///t");
    const focus = store.getSnapshot().focus;
    let flips = 0;
    w.togglePlacement(tabOf("t"), () => (flips += 1));
    expect(flips).toBe(1);
    expect(store.getSnapshot().focus).toBe(focus);
  });
});
