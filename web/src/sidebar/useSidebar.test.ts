import { describe, expect, it } from "vitest";

import { file, pane, state, tab } from "../test/records";
import type { AppState } from "../state/types";
import { activeFolderOf, followActiveFolder, tabLocationsKey } from "./useSidebar";

const at = "local:///data";
const files = (n: number, dirs: number[] = []) =>
  Array.from({ length: n }, (_, i) => file(`/data/f${i}`, { is_dir: dirs.includes(i) }));

// A listing streaming into the active tab: every snapshot is a new app state with a new tab record.
function app(entries: ReturnType<typeof files>, extra: Parameters<typeof tab>[2] = {}, revision = 1) {
  const t = tab("t1", revision, { current_path: at, crumbs: [{ path: at, name: "data" }], files: entries, ...extra });
  return state(revision, pane("left", revision, [t]), pane("right", revision, [tab("t2", revision)]));
}

describe("the sidebar's active folder", () => {
  it("stays the same object while only files come in, and changes when a folder, the location or the tab does", () => {
    const entries = files(3000, [5, 700]);
    const first = activeFolderOf(app(entries.slice(0, 1000)), null)!;
    expect(first.tab.files.map((f) => f.name)).toEqual(["f5", "f700"]);
    // More files in a new snapshot, the same crumbs written anew: nothing the sidebar shows changed.
    const more = app(entries.slice(0, 2000), { crumbs: [{ path: at, name: "data" }] }, 2);
    expect(activeFolderOf(more, first)).toBe(first);
    const cases: [string, ReturnType<typeof app>][] = [
      ["a folder came", app([...entries.slice(0, 2000), file("/data/sub", { is_dir: true })], {}, 3)],
      ["a folder went", app(entries.slice(0, 600), {}, 3)],
      [
        "a folder changed",
        app(
          entries.slice(0, 2000).map((e, i) => (i === 5 ? { ...e, child_count: 4 } : e)),
          {},
          3,
        ),
      ],
      ["another location", app(entries.slice(0, 2000), { current_path: "local:///other" }, 3)],
      ["other crumbs", app(entries.slice(0, 2000), { crumbs: [{ path: "local:///", name: "/" }] }, 3)],
      ["the other pane is active", { ...more, active_pane: "right" as const }],
    ];
    for (const [what, next] of cases) expect(activeFolderOf(next, first), what).not.toBe(first);
    expect(activeFolderOf(cases[0][1], first)!.tab.files.map((f) => f.name)).toEqual(["f5", "f700", "sub"]);
    expect(activeFolderOf(cases[5][1], first)!.tab.id).toBe("t2");
    expect(activeFolderOf(null, first)).toBeNull();
  });

  it("follows a move to another folder at the next frame, and folders of the same folder at once", () => {
    let snapshot: { app: AppState | null } = { app: app(files(10)) };
    const listeners = new Set<() => void>();
    const store = {
      subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
      getSnapshot: () => snapshot as never,
    };
    const set = (next: AppState) => {
      snapshot = { app: next };
      for (const l of [...listeners]) l();
    };
    const waiting = new Map<number, () => void>();
    let handle = 0;
    const frames = { request: (f: () => void) => (waiting.set(++handle, f), handle), cancel: (h: number) => waiting.delete(h) };
    const nextFrame = () => {
      const due = [...waiting.values()];
      waiting.clear();
      due.forEach((f) => f());
    };
    // What follows the folder (the tree's expansion) hears of it before the sidebar is told to draw.
    const heard: string[] = [];
    const followed = followActiveFolder(store, frames, (folder) => heard.push(`taken ${folder.tab.current_path}`));
    const first = followed.read()!;
    let notified = 0;
    const stop = followed.subscribe(() => {
      notified += 1;
      heard.push(`drawn ${followed.read()!.tab.current_path}`);
    });
    expect(first.tab.current_path).toBe(at);

    // A folder comes into the shown folder: at once.
    set(app(files(12, [11]), {}, 2));
    expect(notified).toBe(1);
    expect(followed.read()!.tab.files.map((f) => f.name)).toEqual(["f11"]);

    // Another folder, then its listing streaming in before the frame: the old folder stays until the
    // next frame, which shows the newest state.
    set(app(files(3), { current_path: "local:///other", crumbs: [{ path: "local:///other", name: "other" }] }, 3));
    set(app(files(5, [4]), { current_path: "local:///other", crumbs: [{ path: "local:///other", name: "other" }] }, 4));
    expect(notified).toBe(1);
    expect(followed.read()!.tab.current_path).toBe(at);
    nextFrame();
    expect(notified).toBe(2);
    expect(followed.read()!.tab.current_path).toBe("local:///other");
    expect(followed.read()!.tab.files.map((f) => f.name)).toEqual(["f4"]);
    expect(heard).toEqual([`taken ${at}`, `drawn ${at}`, "taken local:///other", "drawn local:///other"]);

    // A move still waiting when the sidebar goes is forgotten.
    set(app(files(3), {}, 5));
    stop();
    expect(waiting.size).toBe(0);
  });

  it("keys the tabs' server locations so that a streaming listing or a move between local folders leaves the key alone", () => {
    const a = app(files(10));
    const cases: [string, AppState, boolean][] = [
      ["more files streamed in", app(files(20), {}, 2), true],
      ["another local folder", app(files(10), { current_path: "local:///elsewhere" }, 2), true],
      ["a folder on a server", app(files(10), { current_path: "ssh://web/x" }, 2), false],
    ];
    for (const [what, next, same] of cases) expect(tabLocationsKey(next) === tabLocationsKey(a), what).toBe(same);
    expect(tabLocationsKey(a)).toBe("");
    const remote = app(files(10), { current_path: "ssh://web/x" });
    expect(tabLocationsKey(remote).split("\0").slice(0, -1)).toEqual(["ssh://web/x"]);
    expect(tabLocationsKey(app(files(10), { current_path: "ssh://web/y" }))).not.toBe(tabLocationsKey(remote));
  });
});
