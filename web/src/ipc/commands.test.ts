import { describe, expect, it } from "vitest";

import { FakeShell } from "../test/fakeShell";
import { searchStream } from "./commands";
import { callCommand, cancelNavigation, goHistory, sidebar, type SearchUpdate } from "./commands.gen";

// Every source file of the page, by its path relative to this folder.
const sources = import.meta.glob<string>("../**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });

// The places where the page sends a command or subscribes to an event without its generated wrapper:
// invoke() called or imported, or listen() called with an event's name, anywhere but the generated module
// and the client itself.
function bareCalls(files: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [path, text] of Object.entries(files)) {
    if (path.endsWith(".test.ts") || path === "./invoke.ts" || path === "./commands.gen.ts") continue;
    text.split("\n").forEach((line, i) => {
      const code = line.replace(/\/\/.*$/, "");
      if (
        /\binvoke\s*(<[^>]*>)?\s*\(/.test(code) ||
        /import\s*\{[^}]*\binvoke\b[^}]*\}/.test(code) ||
        /(^|[^.\w])listen\s*(<[^>]*>)?\s*\(\s*["'`]/.test(code)
      ) {
        found.push(`${path}:${i + 1}: ${line.trim()}`);
      }
    });
  }
  return found;
}

describe("commands", () => {
  it("the page calls commands and subscribes to events only through the generated wrappers", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(50);
    expect(bareCalls(sources)).toEqual([]);
  });

  it("the check finds a bare call, a typed one and an import, but not the wrappers or comments", () => {
    const files = {
      "../a/one.ts": 'const x = await invoke("undo");',
      "../a/two.tsx": '  return invoke<PaneState>("new_tab", { paneId, path });',
      "../a/three.ts": 'import { Channel, invoke } from "../ipc/invoke";',
      "../a/four.ts": '// the core through invoke("x")\nawait core.undo();\nconst s = invoked("x");',
      "../a/five.ts": 'const sub = listen<DragDrop>("drag-drop", (p) => drop(p));',
      "../a/six.ts": "t.unlisten(id);\nreturn t.listen(event, handler);\nlisten(event: string, l: Listener): number;",
      "./commands.gen.ts": 'export const undo = () => invoke<UndoOutcome>("undo");',
    };
    expect(bareCalls(files).map((f) => f.split(":")[0])).toEqual([
      "../a/one.ts",
      "../a/two.tsx",
      "../a/three.ts",
      "../a/five.ts",
    ]);
  });

  it("wrappers send their command with the arguments as given, and none when it has none", async () => {
    const shell = new FakeShell()
      .on("cancel_navigation", () => ({ id: "tab-1" }))
      .on("sidebar", () => null)
      .on("go_history", () => 1);
    await cancelNavigation({ tabId: "tab-1", path: "local:///a", requestId: "r-1" });
    await sidebar();
    await goHistory({ paneId: "left", tabId: "tab-1", forward: false });
    await callCommand("empty_trash").catch(() => undefined);
    expect(shell.calls).toEqual([
      { command: "cancel_navigation", args: { tabId: "tab-1", path: "local:///a", requestId: "r-1" } },
      { command: "sidebar", args: {} },
      { command: "go_history", args: { paneId: "left", tabId: "tab-1", forward: false } },
      { command: "empty_trash", args: {} },
    ]);
  });

  it("a search's last update, which its answer holds, comes after every update its channel carried", async () => {
    const shell = new FakeShell();
    const u = (status: string, score: number) => ({ op_id: "s-1", status, hits: [{ score }] }) as unknown as SearchUpdate;
    let channel: unknown;
    shell.on("search_stream", (args) => {
      channel = args.onUpdate;
      shell.send(channel, u("running", 1));
      // The second update is still on its way when the answer comes.
      return { last: u("complete", 3), updates: 2 };
    });
    const seen: number[] = [];
    let ended = false;
    const running = searchStream({ paneId: "left", tabId: "tab-1", query: {} as never, opId: "s-1" }, (update) =>
      seen.push(update.hits[0].score),
    ).then((last) => ((ended = true), last));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([1]);
    expect(ended).toBe(false);
    shell.send(channel, u("running", 2));
    expect((await running).status).toBe("complete");
    expect(seen).toEqual([1, 2, 3]);
    // The channel is closed once the search has ended.
    expect(shell.channels.size).toBe(0);
  });
});
