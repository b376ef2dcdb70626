import { describe, expect, test, vi } from "vitest";

import type { MenuEntry, MenuItem } from "../menus/model";
import { file, tab } from "../test/records";
import { childrenEntries, historyMenu, locationButtonMenu, locationMenu, tabMenu } from "./bars";

const labels = (entries: MenuEntry[]) => entries.map((e) => (e.type === "separator" ? "—" : e.label));
const item = (entries: MenuEntry[], label: string) =>
  entries.find((e) => e.type !== "separator" && e.label === label) as MenuItem;

describe("menus of the bars", () => {
  test("history: nearest first, at most 15, the k-th goes k steps", () => {
    const back = Array.from({ length: 20 }, (_, i) => `local:///d${i}`);
    const go = vi.fn();
    const entries = historyMenu(tab("t", 1, { back }), false, go);
    expect(entries).toHaveLength(15);
    expect(labels(entries).slice(0, 2)).toEqual(["/d19", "/d18"]);
    item(entries, "/d17").onClick!({ newTab: false });
    expect(go).toHaveBeenCalledWith(3);
    expect(historyMenu(tab("t", 1, { forward: ["local:///f"] }), true, go).map((e) => (e as MenuItem).label)).toEqual(["/f"]);
  });

  test("a crumb's folders: no files, no hidden ones but the next crumb's, by name, the next one current", () => {
    const go = vi.fn();
    const folders = [
      file("/r/b10", { is_dir: true }),
      file("/r/.cache", { is_dir: true, hidden: true }),
      file("/r/.next", { is_dir: true, hidden: true }),
      file("/r/b9", { is_dir: true }),
      file("/r/a.txt"),
      file("/r/Alpha", { is_dir: true }),
    ];
    const entries = childrenEntries(folders, { name: ".next", path: "/r/.next" }, false, go);
    expect(labels(entries)).toEqual([".next", "Alpha", "b9", "b10"]);
    expect((entries[0] as MenuItem).current).toBe(true);
    (entries[1] as MenuItem).onClick!({ newTab: true });
    expect(go).toHaveBeenCalledWith("/r/Alpha", { newTab: true });
    expect(labels(childrenEntries(folders, null, true, go))).toContain(".cache");
  });

  test("a crumb's menu and a tab's menu", () => {
    const run = { open: vi.fn(), copy: vi.fn() };
    const local = locationMenu("local:///home/u/docs", run, { bookmarked: false, toggle: vi.fn() });
    expect(labels(local)).toEqual(["Open", "Open in New Tab", "Open in Other Pane", "—", "Copy Path", "—", "Add to Bookmarks"]);
    item(local, "Copy Path").onClick!({ newTab: false });
    expect(run.copy).toHaveBeenCalledWith("/home/u/docs", "path");
    expect(labels(locationMenu("ssh://me@host/~/x", run, null))).toContain("Copy scp Address");

    const handlers = {
      newTab: vi.fn(),
      reopenTab: vi.fn(),
      openInOtherPane: vi.fn(),
      moveToOtherPane: vi.fn(),
      closeTab: vi.fn(),
      closeOtherTabs: vi.fn(),
      setCompactTabs: vi.fn(),
      setServerName: vi.fn(),
    };
    const ctx = {
      tab: tab("t", 1),
      several: false,
      remote: false,
      compactTabs: false,
      serverName: false,
      shortcut: () => "",
      bookmark: null,
    };
    expect(labels(tabMenu(ctx, handlers))).not.toContain("Close Other Tabs");
    const several = tabMenu({ ...ctx, several: true }, handlers);
    item(several, "Close Other Tabs").onClick!({ newTab: false });
    expect(handlers.closeOtherTabs).toHaveBeenCalled();
    item(several, "Compact Tabs").onClick!({ newTab: false });
    expect(handlers.setCompactTabs).toHaveBeenCalledWith(true);
  });

  test("the location button's menu", () => {
    const go = vi.fn();
    const entries = locationButtonMenu(
      {
        computer: { current: true, path: "computer:///" },
        network: null,
        servers: [{ name: "box", path: "ssh://box/", current: false }],
        rootsOf: "this computer",
        roots: [
          { name: "Home", path: "local:///home/u", current: true },
          { name: "File System", path: "local:///", current: false },
        ],
      },
      go,
    );
    expect(labels(entries)).toEqual(["This computer", "box", "—", "On this computer", "Home", "File System"]);
    item(entries, "box").onClick!({ newTab: true });
    expect(go).toHaveBeenCalledWith("ssh://box/", { newTab: true });
    const none = locationButtonMenu(
      { computer: { current: false, path: null }, network: null, servers: [], rootsOf: "x", roots: [] },
      go,
    );
    expect((none[0] as MenuItem).disabled).toBe(true);
  });
});
