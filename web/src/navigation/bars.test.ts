import { describe, expect, test, vi } from "vitest";

import type { MenuEntry, MenuItem } from "../menus/model";
import { file, tab } from "../test/records";
import {
  childrenEntries,
  historyMenu,
  locationButtonMenu,
  locationMenu,
  serverMenu,
  sidebarItemMenu,
  tabMenu,
  type ServerMenuContext,
  type ServerMenuHandlers,
} from "./bars";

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
    const connect = vi.fn();
    const withConnect = locationButtonMenu(
      { computer: { current: true, path: "computer:///" }, network: null, servers: [], rootsOf: "x", roots: [] },
      go,
      connect,
    );
    expect(labels(withConnect)).toEqual(["This computer", "—", "Connect to Server…"]);
    item(withConnect, "Connect to Server…").onClick!({ newTab: false });
    expect(connect).toHaveBeenCalled();
  });

  test.each([
    { why: "a local folder", location: "local:///home/u/docs", shell: true, want: "enabled" },
    { why: "a folder of an SSH host", location: "ssh://me@box/srv", shell: true, want: "enabled" },
    { why: "a place without a shell", location: "local:///home/u/docs", shell: false, want: "disabled" },
    { why: "the trash", location: "local:///home/u/.local/share/Trash/files", shell: true, want: "absent" },
    { why: "a folder in the trash", location: "local:///home/u/.local/share/Trash/files/old", shell: true, want: "absent" },
    {
      why: "a folder beside the trash's name",
      location: "local:///home/u/.local/share/Trash/filesystem",
      shell: true,
      want: "enabled",
    },
    { why: "another kind of server", location: "sftp://box/srv", shell: true, want: "absent" },
    { why: "the computer's overview", location: "computer:///", shell: true, want: "absent" },
  ])("a crumb's Open in Terminal Here: $why", ({ location, shell, want }) => {
    const open = vi.fn();
    const terminal = { shell, trash: "local:///home/u/.local/share/Trash/files", open };
    const entries = locationMenu(location, { open: vi.fn(), copy: vi.fn() }, null, terminal);
    const here = item(entries, "Open in Terminal Here");
    expect(here ? (here.disabled ? "disabled" : "enabled") : "absent").toBe(want);
    if (here) {
      expect(labels(entries).slice(0, 5)).toEqual([
        "Open",
        "Open in New Tab",
        "Open in Other Pane",
        "Open in Terminal Here",
        "—",
      ]);
      here.onClick!({ newTab: false });
      expect(open).toHaveBeenCalledWith(location);
    }
  });

  test("a tab's Open in Terminal Here: after the moves, disabled without a shell", () => {
    const terminalHere = vi.fn();
    const run = {
      newTab: vi.fn(),
      reopenTab: vi.fn(),
      openInOtherPane: vi.fn(),
      moveToOtherPane: vi.fn(),
      closeTab: vi.fn(),
      closeOtherTabs: vi.fn(),
      setCompactTabs: vi.fn(),
      setServerName: vi.fn(),
      terminalHere,
    };
    const ctx = { tab: tab("t", 1), several: false, remote: false, compactTabs: false, serverName: false, shortcut: () => "" };
    const bookmark = { bookmarked: true, toggle: vi.fn() };
    const entries = tabMenu({ ...ctx, bookmark, shell: true }, run);
    expect(labels(entries).slice(0, 8)).toEqual([
      "New Tab",
      "Duplicate Tab",
      "Reopen Closed Tab",
      "Open in Other Pane",
      "Move to Other Pane",
      "Open in Terminal Here",
      "Remove from Bookmarks",
      "—",
    ]);
    item(entries, "Open in Terminal Here").onClick!({ newTab: false });
    expect(terminalHere).toHaveBeenCalled();
    expect(item(tabMenu({ ...ctx, bookmark: null, shell: false }, run), "Open in Terminal Here").disabled).toBe(true);
  });

  describe("a sidebar entry's menu", () => {
    const TRASH = "local:///home/u/.local/share/Trash/files";
    const base = {
      bookmark: null,
      trash: TRASH,
      emptyTrash: null,
      gvfs: false,
      unmountable: false,
      server: false,
    };
    const OPEN = ["Open", "Open in New Tab", "Open in Other Pane"];
    test.each([
      {
        why: "a bookmark of a local folder",
        c: { ...base, location: "local:///home/u/docs", kind: "place" as const },
        want: [
          ...OPEN,
          "Open in Terminal Here",
          "—",
          "Copy Path",
          "—",
          "Rename…",
          "Icon and Color…",
          "Remove from Bookmarks",
          "—",
          "Clean Folder…",
        ],
      },
      {
        why: "the trash place that can be restored from",
        c: { ...base, location: TRASH, kind: "place" as const, emptyTrash: "Trash" },
        want: [...OPEN, "—", "Copy Path", "—", "Rename…", "Icon and Color…", "Remove from Bookmarks", "—", "Empty Trash"],
      },
      {
        why: "a bookmark on an SSH server",
        c: { ...base, location: "ssh://me@box/srv", kind: "place" as const, server: true },
        want: [
          ...OPEN,
          "Open in Terminal Here",
          "—",
          "Copy Path",
          "Copy scp Address",
          "—",
          "Rename…",
          "Icon and Color…",
          "Remove from Bookmarks",
          "—",
          "Clean Folder…",
          "Disconnect",
        ],
      },
      {
        why: "a removable volume",
        c: {
          ...base,
          location: "local:///media/u/STICK",
          kind: "volume" as const,
          unmountable: true,
          bookmark: { bookmarked: false, toggle: vi.fn(), shortcut: "Ctrl+D" },
        },
        want: [
          ...OPEN,
          "Open in Terminal Here",
          "—",
          "Copy Path",
          "—",
          "Add to Bookmarks",
          "—",
          "Clean Folder…",
          "Unmount",
          "Eject",
        ],
      },
      {
        why: "a phone mounted through GVfs",
        c: { ...base, location: "local:///run/user/1000/gvfs/mtp:host=P", kind: "volume" as const, gvfs: true },
        want: [...OPEN, "Open in Terminal Here", "—", "Copy Path", "—", "Clean Folder…", "Reconnect"],
      },
      {
        why: "the computer",
        c: { ...base, location: "computer:///", kind: "computer" as const },
        want: [...OPEN, "—", "Copy Path"],
      },
    ])("$why", ({ c, want }) => {
      const calls: string[] = [];
      const run = {
        open: (l: string, how: string) => calls.push(`open ${how} ${l}`),
        copy: (t: string) => calls.push(`copy ${t}`),
        terminalHere: (l: string) => calls.push(`terminal ${l}`),
        cleanFolder: (l: string) => calls.push(`clean ${l}`),
        rename: () => calls.push("rename"),
        style: () => calls.push("style"),
        remove: () => calls.push("remove"),
        emptyTrash: () => calls.push("empty"),
        reconnect: () => calls.push("reconnect"),
        unmount: (eject: boolean) => calls.push(eject ? "eject" : "unmount"),
        disconnect: () => calls.push("disconnect"),
      };
      const entries = sidebarItemMenu(c, run);
      expect(labels(entries)).toEqual(want);
      for (const label of ["Unmount", "Eject", "Reconnect", "Icon and Color…", "Disconnect"])
        if (want.includes(label)) item(entries, label).onClick!({ newTab: false });
      const expected = [
        ["Unmount", "unmount"],
        ["Eject", "eject"],
        ["Reconnect", "reconnect"],
        ["Icon and Color…", "style"],
        ["Disconnect", "disconnect"],
      ]
        .filter(([label]) => want.includes(label))
        .map(([, call]) => call);
      expect(calls).toEqual(expected);
    });
  });

  describe("a server's menu", () => {
    const handlers = (): ServerMenuHandlers => ({
      openLastFolder: vi.fn(),
      openInNewTab: vi.fn(),
      openInOtherPane: vi.fn(),
      openStartingFolder: vi.fn(),
      copy: vi.fn(),
      edit: vi.fn(),
      cancelConnecting: vi.fn(),
      disconnect: vi.fn(),
      remove: vi.fn(),
      removeFromSidebar: vi.fn(),
    });
    const server = (over: Partial<ServerMenuContext>): ServerMenuContext => ({
      target: "me@web",
      name: "Web",
      status: "not_connected",
      saved: true,
      path: "ssh://me@web/~/src",
      tabs: 0,
      ...over,
    });
    const opening = ["Open Last Folder", "Open in New Tab", "Open in Other Pane", "Open Starting Folder", "—"];
    // The SSH server "Web" in a state: its heading, then the entries every server has, then `tail`.
    const web = (state: string, ...tail: string[]) => [
      `Web · ${state}`,
      "Web · SSH / SFTP",
      ...opening,
      "Copy Path",
      "Copy scp Address",
      "—",
      ...tail,
    ];

    test.each<[string, Partial<ServerMenuContext>, string[]]>([
      ["saved SSH, not connected", {}, web("Not connected", "Edit Saved Server…", "Remove Saved Server")],
      [
        "saved SSH, connected in three tabs",
        { status: "connected", tabs: 3 },
        web("Connected", "Edit Saved Server…", "Disconnect Server (3 tabs)", "Remove Saved Server"),
      ],
      [
        "Drive, connecting, saved",
        { target: "gdrive:me@x.org", name: "me@x.org", path: "gdrive://me@x.org/My Drive", status: "connecting", tabs: 1 },
        [
          "me@x.org · Connecting…",
          "me@x.org · Google Drive",
          ...opening,
          "Copy Path",
          "—",
          "Edit Saved Server…",
          "Cancel Connection Attempts",
          "Remove and Sign Out",
        ],
      ],
      [
        "unsaved, connected in one tab",
        { saved: false, status: "connected", tabs: 1 },
        web("Connected", "Save Server…", "Disconnect Server", "Remove from Sidebar (Close 1 Tab)"),
      ],
      [
        "unsaved, lost, in two tabs",
        { saved: false, status: "lost", tabs: 2 },
        web("Connection lost", "Save Server…", "Remove from Sidebar (Close 2 Tabs)"),
      ],
      [
        "unsaved, failed, no tab",
        { saved: false, status: "failed" },
        web("Connection failed", "Save Server…", "Remove from Sidebar"),
      ],
    ])("%s", (_, over, expected) => {
      expect(labels(serverMenu(server(over), handlers()))).toEqual(expected);
    });

    test("entries run their handlers; the copies are the path and the scp address", () => {
      const run = handlers();
      const entries = serverMenu(server({ status: "connected", saved: false }), run);
      for (const label of ["Open Last Folder", "Save Server…", "Disconnect Server", "Remove from Sidebar"])
        item(entries, label).onClick!({ newTab: false });
      expect(run.openLastFolder).toHaveBeenCalledOnce();
      expect(run.edit).toHaveBeenCalledOnce();
      expect(run.disconnect).toHaveBeenCalledOnce();
      expect(run.removeFromSidebar).toHaveBeenCalledOnce();
      item(entries, "Copy Path").onClick!({ newTab: false });
      item(entries, "Copy scp Address").onClick!({ newTab: false });
      expect(run.copy).toHaveBeenNthCalledWith(1, "ssh://me@web/~/src", "path");
      expect(run.copy).toHaveBeenNthCalledWith(2, "me@web:~/src", "scp address");
    });
  });
});
