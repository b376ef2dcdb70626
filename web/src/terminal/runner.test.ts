import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MenuEntry, MenuItem, MenuSubmenu } from "../menus/model";
import type { TabState } from "../state/types";
import { file, tab as tabRecord } from "../test/records";
import { PENDING_QUIET_MS, PendingCommands } from "./pending";
import { terminalRunner, type RunView } from "./runner";
import { TerminalsStore } from "./store";

const HOME = "local:///home/u";

function tabWith(shell = true): TabState {
  const t = tabRecord("t1", 1);
  return { ...t, capabilities: { ...t.capabilities, shell } };
}

interface Setup {
  // The tab's active terminal: its shell's folder, whether a program runs there, whether it is on SSH.
  terminal?: { folder: string; busy: boolean | Error; remote?: boolean; ended?: boolean };
  shell?: boolean;
  texts?: Record<string, string>;
  existing?: readonly string[];
}

function setup(s: Setup = {}) {
  const store = new TerminalsStore();
  const pending = new PendingCommands();
  const typed: string[] = [];
  const reported: string[] = [];
  const views = new Map<string, RunView>();
  const tab = tabWith(s.shell ?? true);
  if (s.terminal) {
    const id = store.open(tab.id, HOME);
    store.updateView(id, { folder: s.terminal.folder });
    store.live.set(id, { tabId: tab.id, sessionId: 7, remote: s.terminal.remote ?? false });
    views.set(id, {
      sessionId: s.terminal.ended ? null : 7,
      record: { path: HOME },
      type: (text) => {
        typed.push(text);
        return true;
      },
    });
    store.hide(tab.id);
  }
  const read: string[] = [];
  const runner = terminalRunner({
    store,
    pending,
    busy: async () => {
      const b = s.terminal?.busy;
      if (b instanceof Error) throw b;
      return b === true;
    },
    report: (e) => reported.push(e instanceof Error ? e.message : String(e)),
    view: (id) => views.get(id),
    readText: async (location) => {
      read.push(location);
      if (!(location in (s.texts ?? {}))) throw new Error("gone");
      return s.texts![location];
    },
    exist: async (locations) => locations.map((l) => (s.existing ?? []).includes(l)),
  });
  const terminals = () => store.tab(tab.id).terminals.map((r) => `${r.name} at ${r.path}`);
  // The waiting text of each terminal of the tab.
  const waiting = () =>
    store
      .tab(tab.id)
      .terminals.filter((r) => pending.has(r.id))
      .map((r) => r.name);
  return { store, pending, typed, reported, runner, tab, terminals, waiting, read };
}

describe("running a command in the tab's terminal", () => {
  it.each([
    {
      why: "no terminal yet: a new one in the folder, the command waiting for its shell",
      terminal: undefined,
      typed: [],
      terminals: ["Terminal 1 at local:///p/my app"],
      waiting: ["Terminal 1"],
    },
    {
      why: "an idle shell already there: the command alone",
      terminal: { folder: "local:///p/my app", busy: false },
      typed: ["make 'all'\r"],
      terminals: [`Terminal 1 at ${HOME}`],
      waiting: [],
    },
    {
      why: "an idle shell elsewhere: a change of folder first",
      terminal: { folder: HOME, busy: false },
      typed: ["cd -- '/p/my app' && make 'all'\r"],
      terminals: [`Terminal 1 at ${HOME}`],
      waiting: [],
    },
    {
      why: "a program running: a new terminal",
      terminal: { folder: HOME, busy: true },
      typed: [],
      terminals: [`Terminal 1 at ${HOME}`, "Terminal 2 at local:///p/my app"],
      waiting: ["Terminal 2"],
    },
    {
      why: "a shell on a server: a new terminal",
      terminal: { folder: "ssh://h/srv", busy: false, remote: true },
      typed: [],
      terminals: [`Terminal 1 at ${HOME}`, "Terminal 2 at local:///p/my app"],
      waiting: ["Terminal 2"],
    },
    {
      why: "an ended shell: a new terminal",
      terminal: { folder: HOME, busy: false, ended: true },
      typed: [],
      terminals: [`Terminal 1 at ${HOME}`, "Terminal 2 at local:///p/my app"],
      waiting: ["Terminal 2"],
    },
  ])("$why", async ({ terminal, typed, terminals, waiting }) => {
    const r = setup({ terminal });
    await r.runner.run(r.tab, "local:///p/my app", "make 'all'");
    expect(r.typed).toEqual(typed);
    expect(r.terminals()).toEqual(terminals);
    expect(r.waiting()).toEqual(waiting);
    expect(r.store.tab(r.tab.id).shown).toBe("terminal");
    expect(r.reported).toEqual([]);
  });

  it("never types a folder whose name holds control characters: it starts a terminal there instead", async () => {
    const r = setup({ terminal: { folder: HOME, busy: false } });
    await r.runner.run(r.tab, "local:///p/x\u0003rm -rf ~\r", "./run");
    expect(r.typed).toEqual([]);
    expect(r.terminals()).toEqual([`Terminal 1 at ${HOME}`, "Terminal 2 at local:///p/x\u0003rm -rf ~\r"]);
  });

  it("reports a failed question and types nothing", async () => {
    const r = setup({ terminal: { folder: HOME, busy: new Error("no such terminal") } });
    await r.runner.run(r.tab, "local:///p", "./run");
    expect([r.typed, r.terminals(), r.reported]).toEqual([[], [`Terminal 1 at ${HOME}`], ["no such terminal"]]);
  });

  it("opens nothing where the location has no shell", async () => {
    const r = setup({ shell: false });
    await r.runner.run(r.tab, "local:///p", "./run");
    expect(r.terminals()).toEqual([]);
  });
});

describe("the waiting command", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("is typed once, after the shell has been quiet, into the same session only", () => {
    const p = new PendingCommands();
    const typed: string[] = [];
    let session: number | null = 1;
    const type = (t: string) => typed.push(t) > 0;
    p.add("a", "make\r");
    p.add("a", "ls\r");
    p.output("a", 1, () => session, type);
    vi.advanceTimersByTime(PENDING_QUIET_MS - 1);
    p.output("a", 1, () => session, type);
    vi.advanceTimersByTime(PENDING_QUIET_MS - 1);
    expect(typed).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(typed).toEqual(["make\rls\r"]);
    p.output("a", 1, () => session, type);
    vi.advanceTimersByTime(PENDING_QUIET_MS);
    expect(typed).toHaveLength(1);

    p.add("b", "x\r");
    p.output("b", 1, () => session, type);
    session = 2;
    vi.advanceTimersByTime(PENDING_QUIET_MS);
    expect(typed).toHaveLength(1);

    p.add("c", "y\r");
    p.output("c", 2, () => session, type);
    p.drop("c");
    vi.advanceTimersByTime(PENDING_QUIET_MS);
    expect([typed, p.has("c")]).toEqual([["make\rls\r"], false]);
  });
});

describe("the Run in Terminal entry", () => {
  const script = file("local:///p/go.sh", { mode: 0o755 });
  const item = (e: MenuEntry | null) => e as MenuItem;
  const sub = (e: MenuEntry | null) => e as MenuSubmenu;

  it.each([
    { why: "an executable", entry: script, shell: true, kind: "item", disabled: false },
    { why: "a script run by its interpreter", entry: file("local:///p/t.py"), shell: true, kind: "item", disabled: false },
    { why: "a Makefile", entry: file("local:///p/Makefile"), shell: true, kind: "submenu", disabled: false },
    { why: "without a shell", entry: script, shell: false, kind: "item", disabled: true },
    { why: "on a server", entry: file("ssh://h/p/go.sh", { mode: 0o755 }), shell: true, kind: "item", disabled: true },
    { why: "a text file", entry: file("local:///p/notes.txt"), shell: true, kind: null, disabled: false },
    { why: "a folder", entry: file("local:///p/bin", { is_dir: true, mode: 0o755 }), shell: true, kind: null, disabled: false },
    { why: "a server's home", entry: file("ssh://h/~", { mode: 0o755 }), shell: true, kind: null, disabled: false },
  ])("$why", ({ entry, shell, kind, disabled }) => {
    const e = setup({ shell }).runner.menuEntry(tabWith(shell), entry);
    expect(e === null ? null : (e.type ?? "item")).toBe(kind);
    if (e) expect([item(e).label, !!item(e).disabled]).toEqual(["Run in Terminal", disabled]);
  });

  it("runs the file in its folder", async () => {
    const r = setup({ terminal: { folder: HOME, busy: false } });
    item(r.runner.menuEntry(r.tab, script)).onClick!({ newTab: false });
    await vi.waitFor(() => expect(r.typed).toEqual(["cd -- /p && ./go.sh\r"]));
  });

  it("lists a project's targets from its text, and runs the one chosen in the file's folder", async () => {
    const r = setup({
      terminal: { folder: "local:///p/web", busy: false },
      texts: { "local:///p/web/package.json": '{"scripts":{"dev":"vite","test it":"vitest"}}' },
      existing: ["local:///p/web/yarn.lock"],
    });
    const entries = (await sub(r.runner.menuEntry(r.tab, file("local:///p/web/package.json"))).items) as MenuItem[];
    expect(entries.map((e) => e.label)).toEqual(["yarn run dev", "yarn run test it"]);
    entries[1].onClick!({ newTab: false });
    await vi.waitFor(() => expect(r.typed).toEqual(["yarn run 'test it'\r"]));
  });

  it("fails the submenu when the file cannot be read", async () => {
    const r = setup();
    await expect(sub(r.runner.menuEntry(r.tab, file("local:///p/Makefile"))).items).rejects.toThrow("gone");
  });
});
