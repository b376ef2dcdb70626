import { describe, expect, it } from "vitest";

import type { ShownEntry } from "../files/visible";
import type { AppChoice, AppInfo } from "../ipc/commands.gen";
import { NOT_AVAILABLE_LABEL, type MenuEntry, type MenuItem, type MenuSubmenu } from "../menus/model";
import type { TabState } from "../state/types";
import { file, tab as tabRecord } from "../test/records";
import {
  NOT_LOCAL_MESSAGE,
  openEntries,
  openEntry,
  openFiles,
  openWithSubmenu,
  type BrowseHost,
  type OpenHost,
  type OpenHow,
  type OpenWithRequest,
} from "./open";
import { dialogTitle, shownApps } from "./openWithModel";

const app = (id: string, extra: Partial<AppInfo> = {}): AppInfo => ({
  id,
  name: id.replace(".desktop", ""),
  icon: null,
  recommended: false,
  default: false,
  ...extra,
});

function host(choice: AppChoice | Error = { apps: [], can_set_default: true }) {
  const calls: string[] = [];
  const errors: string[] = [];
  const dialogs: OpenWithRequest[] = [];
  const h: OpenHost = {
    openItems: async (a) => {
      calls.push(`open_items ${a.fileNames.join(",")}`);
      if (a.fileNames.includes("broken.txt")) throw new Error("cannot open broken.txt: cannot start x: No such file");
      return null;
    },
    openWithApps: async () => {
      if (choice instanceof Error) throw choice;
      return choice;
    },
    openWith: async (a) => {
      calls.push(`open_with ${a.appId} ${a.fileNames.join(",")} default=${a.makeDefault} remember=${a.remember}`);
      return null;
    },
    reportError: (e) => errors.push(e instanceof Error ? e.message : String(e)),
    showOpenWith: (r) => dialogs.push(r),
  };
  return { h, calls, errors, dialogs };
}

const doc = (name: string): ShownEntry => file(`/home/u/${name}`);
const tabWith = (openExternal = true): TabState => {
  const t = tabRecord("t1", 1);
  return { ...t, capabilities: { ...t.capabilities, open_external: openExternal } };
};

describe("openFiles", () => {
  it("opens several files in one request and reports a failure", async () => {
    const { h, calls, errors } = host();
    await openFiles(h, "left", tabWith(), [doc("a.txt"), doc("b.png")]);
    await openFiles(h, "left", tabWith(), [doc("broken.txt")]);
    expect(calls).toEqual(["open_items a.txt,b.png", "open_items broken.txt"]);
    expect(errors).toEqual(["cannot open broken.txt: cannot start x: No such file"]);
  });

  it("asks to copy remote files first and starts nothing", async () => {
    const { h, calls, errors } = host();
    await openFiles(h, "left", tabWith(false), [doc("a.txt")]);
    expect(calls).toEqual([]);
    expect(errors).toEqual([NOT_LOCAL_MESSAGE]);
  });
});

describe("opening entries in the window", () => {
  // A window whose listings read every zip archive except "broken.zip".
  function browser(calls: string[]): BrowseHost {
    return {
      canBrowse: async (location) => {
        calls.push(`can_browse ${location}`);
        if (location.includes("fails.zip")) throw new Error("gone");
        return !location.includes("broken.zip");
      },
      navigate: (location) => calls.push(`navigate ${location}`),
      openLocation: (location, how) => calls.push(`${how} ${location}`),
    };
  }
  const at = (name: string, extra: Partial<ShownEntry> = {}): ShownEntry => file(`local:///home/u/${name}`, extra);
  const dir = (name: string) => at(name, { is_dir: true });

  it.each<{ why: string; entries: ShownEntry[]; how: OpenHow; want: string[] }>([
    {
      why: "a zip archive opens in the tab",
      entries: [at("bundle.zip")],
      how: "default",
      want: ["can_browse zip:///home/u/bundle.zip::/", "navigate zip:///home/u/bundle.zip::/"],
    },
    {
      why: "an archive named in capitals is one too",
      entries: [at("OLD.ZIP")],
      how: "other-pane",
      want: ["can_browse zip:///home/u/OLD.ZIP::/", "other-pane zip:///home/u/OLD.ZIP::/"],
    },
    {
      why: "an archive that cannot be read goes to the desktop",
      entries: [at("broken.zip")],
      how: "default",
      want: ["can_browse zip:///home/u/broken.zip::/", "open_items broken.zip"],
    },
    {
      why: "an archive whose check fails goes to the desktop",
      entries: [at("fails.zip")],
      how: "default",
      want: ["can_browse zip:///home/u/fails.zip::/", "open_items fails.zip"],
    },
    {
      why: "a folder opens without asking",
      entries: [dir("Pics")],
      how: "default",
      want: ["navigate local:///home/u/Pics"],
    },
    {
      why: "a folder named like an archive is a folder",
      entries: [dir("x.zip")],
      how: "default",
      want: ["navigate local:///home/u/x.zip"],
    },
    {
      why: "other archives and files go to the desktop together",
      entries: [at("a.tar.gz"), at("b.txt")],
      how: "default",
      want: ["open_items a.tar.gz,b.txt"],
    },
    {
      why: "several folders open in tabs that stay behind, the files with the desktop",
      entries: [dir("A"), at("b.txt"), at("c.zip")],
      how: "default",
      want: [
        "can_browse zip:///home/u/c.zip::/",
        "open_items b.txt",
        "background local:///home/u/A",
        "background zip:///home/u/c.zip::/",
      ],
    },
    {
      why: "one folder asked for in a tab opens behind",
      entries: [dir("A")],
      how: "tab",
      want: ["background local:///home/u/A"],
    },
  ])("$why", async ({ entries, how, want }) => {
    const { h, calls } = host();
    await openEntries(h, browser(calls), "left", tabWith(), entries, how);
    expect(calls).toEqual(want);
  });

  it("opens one entry in a new tab that is shown, or with the desktop", async () => {
    const { h, calls } = host();
    await openEntry(h, browser(calls), "left", tabWith(), at("bundle.zip"), "tab");
    await openEntry(h, browser(calls), "left", tabWith(), dir("A"), "default");
    await openEntry(h, browser(calls), "left", tabWith(), at("b.txt"), "tab");
    expect(calls).toEqual([
      "can_browse zip:///home/u/bundle.zip::/",
      "tab zip:///home/u/bundle.zip::/",
      "navigate local:///home/u/A",
      "open_items b.txt",
    ]);
  });

  it("does not look into an archive on a server", async () => {
    const { h, calls } = host();
    await openEntry(h, browser(calls), "left", tabWith(), file("ssh://h/home/u/bundle.zip"), "default");
    expect(calls).toEqual(["open_items bundle.zip"]);
  });
});

describe("openWithSubmenu", () => {
  const items = async (entry: MenuEntry) => await (entry as MenuSubmenu).items;
  const labels = (list: MenuEntry[]) => list.map((e) => (e.type === "separator" ? "—" : e.label));

  it("lists the recommended applications, the default marked, then Other Application…", async () => {
    const apps = [
      app("view.desktop", { recommended: true, default: true }),
      ...Array.from({ length: 14 }, (_, i) => app(`r${i}.desktop`, { recommended: true })),
      app("other.desktop"),
    ];
    const { h, calls, dialogs } = host({ apps, can_set_default: true });
    const list = await items(openWithSubmenu(h, "left", tabWith(), [doc("a.txt"), doc("b.txt")], () => null));
    expect(labels(list)).toEqual(["view", ...Array.from({ length: 11 }, (_, i) => `r${i}`), "—", "Other Application…"]);
    expect((list[0] as MenuItem).shortcut).toBe("Default");
    expect((list[1] as MenuItem).shortcut).toBeUndefined();
    (list[0] as MenuItem).onClick?.({ newTab: false });
    (list[13] as MenuItem).onClick?.({ newTab: false });
    await Promise.resolve();
    expect(calls).toEqual(["open_with view.desktop a.txt,b.txt default=false remember=false"]);
    expect(dialogs).toEqual([{ paneId: "left", tabId: "t1", fileNames: ["a.txt", "b.txt"], names: ["a.txt", "b.txt"] }]);
  });

  it("says Not available when the list cannot be had, and is disabled for remote files", async () => {
    const failed = await items(openWithSubmenu(host(new Error("no")).h, "left", tabWith(), [doc("a")], () => null));
    expect(failed).toEqual([{ label: NOT_AVAILABLE_LABEL, disabled: true }]);
    const remote = openWithSubmenu(host().h, "left", tabWith(false), [doc("a")], () => null) as MenuSubmenu;
    expect(remote.disabled).toBe(true);
    expect(remote.items).toEqual([]);
  });
});

describe("Open With dialog model", () => {
  it.each([
    { names: ["notes.txt"], want: "Open “notes.txt” With" },
    { names: ["a", "b", "c"], want: "Open 3 Items With" },
  ])("title for $names", ({ names, want }) => {
    expect(dialogTitle(names)).toBe(want);
  });

  const apps = [
    app("Editor.desktop", { recommended: true }),
    app("gimp.desktop"),
    app("Text Viewer.desktop", { recommended: true }),
  ];
  it.each([
    { query: "", showAll: false, want: ["Editor", "Text Viewer"] },
    { query: "", showAll: true, want: ["Editor", "gimp", "Text Viewer"] },
    { query: "  GIM ", showAll: false, want: ["gimp"] },
    { query: "e", showAll: false, want: ["Editor", "Text Viewer"] },
    { query: "zzz", showAll: true, want: [] },
  ])("shows $want for '$query' (all: $showAll)", ({ query, showAll, want }) => {
    expect(shownApps(apps, query, showAll).map((a) => a.name)).toEqual(want);
  });
});
