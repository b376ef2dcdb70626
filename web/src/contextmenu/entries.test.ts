import { describe, expect, it } from "vitest";

import type { ShownEntry } from "../files/visible";
import { isItem, type MenuEntry, type MenuItem, type MenuSubmenu } from "../menus/model";
import type { PaneSort } from "../prefs/defaults";
import type { Capabilities, TabState } from "../state/types";
import { boundFor, recordingHost } from "../test/actions";
import { file, tab as tabRecord } from "../test/records";
import {
  backgroundMenu,
  headerEntries,
  itemMenu,
  keyboardMenuPoint,
  menuTargets,
  readTemplates,
  searchHitMenu,
  sortEntries,
  toggleColumn,
  viewEntries,
  type BackgroundMenuHandlers,
  type ItemMenuContext,
  type ItemMenuHandlers,
  type ViewMenuContext,
} from "./entries";

// ---- fixtures --------------------------------------------------------------------------------------

const folder = (name: string): ShownEntry => file(`local:///home/u/${name}`, { is_dir: true });
const doc = (name: string): ShownEntry => file(`local:///home/u/${name}`);

function tabWith(caps: Partial<Capabilities> = {}, extra: Partial<TabState> = {}): TabState {
  const t = tabRecord("t1", 1, extra);
  return { ...t, capabilities: { ...t.capabilities, ...caps } };
}

const SHORTCUTS: Record<string, string> = {
  rename: "F2",
  trash: "Delete",
  newDocument: "Ctrl+Alt+N",
  viewList: "Ctrl+2",
  terminalPanel: "Ctrl+J",
  infoPanel: "Ctrl+I",
};
const shortcut = (action: string) => SHORTCUTS[action] ?? "";

// Entries as short texts: "—" for a separator, "[x]" for a label, "x ›" for a submenu.
function texts(entries: readonly MenuEntry[]): string[] {
  return entries.map((e) =>
    e.type === "separator" ? "—" : e.type === "label" ? `[${e.label}]` : e.type === "submenu" ? `${e.label} ›` : e.label,
  );
}

function find(entries: readonly MenuEntry[], label: string): MenuItem {
  const hit = entries.find((e) => isItem(e) && e.label === label);
  if (!hit) throw new Error(`no entry ${label} in ${texts(entries).join(", ")}`);
  return hit as MenuItem;
}

function submenu(entries: readonly MenuEntry[], label: string): MenuEntry[] {
  const hit = entries.find((e) => e.type === "submenu" && e.label === label) as MenuSubmenu | undefined;
  if (!hit || !Array.isArray(hit.items)) throw new Error(`no submenu ${label}`);
  return hit.items;
}

// Handlers that record their calls as text.
function recorder() {
  const calls: string[] = [];
  const names = (list: readonly ShownEntry[]) => list.map((e) => e.name).join(",");
  const item: ItemMenuHandlers = {
    open: (folders, how) => calls.push(`open ${how} ${names(folders)}`),
    openInOtherPane: (f) => calls.push(`other ${f.name}`),
    openWith: (t) => ({ type: "submenu", label: "Open With", hint: names(t), items: [] }),
    restore: (t) => calls.push(`restore ${names(t)}`),
    bookmark: (f) => calls.push(`bookmark ${names(f)}`),
    openInNewWindow: (f) => calls.push(`window ${f.name}`),
    openTerminalHere: (f) => calls.push(`terminal here ${f.name}`),
    cleanFolder: (f) => calls.push(`clean ${f.name}`),
  };
  const background: BackgroundMenuHandlers = {
    newFromTemplate: (t) => calls.push(`newDocument ${t.path}`),
    reload: () => calls.push("reload"),
    emptyTrash: () => calls.push("emptyTrash"),
    bookmark: () => calls.push("bookmark"),
    setMode: (m) => calls.push(`mode ${m}`),
    setColumns: (c) => calls.push(`columns ${c.join(",")}`),
    toggle: (s) => calls.push(`toggle ${s}`),
    setCommandBar: (p) => calls.push(`commandBar ${p}`),
    setSort: (p) => calls.push(`sort ${JSON.stringify(p)}`),
  };
  const host = recordingHost(calls, { undoLabel: null });
  return { calls, item, background, host };
}

const click = (entry: MenuItem) => entry.onClick?.({ newTab: false });

type ItemExtra = Partial<Omit<ItemMenuContext, "actions">> & {
  split?: boolean;
  destination?: TabState | null;
  host?: ReturnType<typeof recordingHost>;
};

// The menu's context with the catalogue bound to its targets, the first one as the menu's entry.
function itemContext(targets: ShownEntry[], extra: ItemExtra = {}): ItemMenuContext {
  const { split = false, destination = null, host, ...rest } = extra;
  const base = {
    tab: tabWith(),
    targets,
    inTrash: false,
    canRestore: true,
    trashName: "Trash",
    bookmarks: { isBookmarked: () => false },
    shortcut,
    ...rest,
  };
  const actions = boundFor(
    {
      tab: base.tab,
      files: targets,
      target: targets[0] ?? null,
      // The entry a menu is opened on takes the cursor.
      cursor: targets[0] ?? null,
      inTrash: base.inTrash,
      trashName: base.trashName,
      split,
      destination,
    },
    host ?? recordingHost([], { undoLabel: null }),
  );
  return { ...base, actions };
}

const SORT: PaneSort = { sortKey: "name", sortDesc: false, foldersFirst: true };

function viewContext(extra: Partial<ViewMenuContext> = {}): ViewMenuContext {
  return {
    split: false,
    mode: "grid",
    columns: ["size", "type", "modified"],
    showHidden: false,
    thumbnails: true,
    statusBar: true,
    duplicatePaneToolbar: false,
    commandBar: "top",
    sort: SORT,
    shortcut,
    ...extra,
  };
}

// ---- targets -----------------------------------------------------------------------------------------

describe("menuTargets", () => {
  const shown = ["a", "b", "c", "d"].map(doc);
  it.each([
    {
      why: "an entry of the selection: the whole selection, in its order",
      selected: ["c", "a", "b"],
      key: "a",
      want: ["c", "a", "b"],
    },
    {
      why: "an unselected entry while three others are selected: that entry alone",
      selected: ["a", "b", "c"],
      key: "d",
      want: ["d"],
    },
    { why: "nothing selected: the entry", selected: [], key: "b", want: ["b"] },
    { why: "selected names no longer shown are left out", selected: ["gone", "b"], key: "b", want: ["b"] },
    { why: "an entry that is not shown: nothing", selected: ["a"], key: "gone", want: [] },
  ])("$why", ({ selected, key, want }) => {
    expect(menuTargets(selected, shown, key).map((e) => e.name)).toEqual(want);
  });

  it("names search hits by their reference", () => {
    const hits: ShownEntry[] = [
      { ...doc("x"), reference: "r1" },
      { ...doc("x"), reference: "r2" },
    ];
    expect(menuTargets(["r2"], hits, "r2").map((e) => e.reference)).toEqual(["r2"]);
  });
});

// ---- the menu of entries -------------------------------------------------------------------------

describe("itemMenu", () => {
  const OPEN_ONE = [
    "Open",
    "Open in New Tab",
    "Open in New Window",
    "Open in Other Pane",
    "Open With ›",
    "Open in Terminal",
    "Open in Terminal Here",
  ];
  const OPEN_FILE = ["Open", "Open With ›", "Quick Preview"];
  const EDIT = ["Cut", "Copy", "Duplicate"];
  const REMOVE = ["Move to Trash", "Delete Permanently"];
  const COPY = ["Copy Path", "Copy Details ›"];
  const other = tabWith({}, { id: "t2", current_path: "local:///srv" } as Partial<TabState>);
  it.each([
    {
      why: "a file",
      targets: [doc("a.txt")],
      extra: {},
      want: [
        ...OPEN_FILE,
        "—",
        "Compress…",
        "—",
        ...EDIT,
        "—",
        "Make Link",
        "Rename…",
        "Tags…",
        ...COPY,
        "Select All .txt Files",
        "—",
        ...REMOVE,
        "—",
        "Properties",
      ],
    },
    {
      why: "a folder: paste into it, bookmark it",
      targets: [folder("Docs")],
      extra: {},
      want: [
        ...OPEN_ONE,
        "—",
        "Compress…",
        "Clean Folder…",
        "—",
        ...EDIT,
        "Paste Into Folder",
        "—",
        "Make Link",
        "Rename…",
        "Tags…",
        ...COPY,
        "Select All Folders",
        "—",
        ...REMOVE,
        "—",
        "Add to Bookmarks",
        "Properties",
      ],
    },
    {
      why: "three folders: new tabs, no other pane, batch rename instead of rename",
      targets: [folder("A"), folder("B"), folder("C")],
      extra: {},
      want: [
        "Open",
        "Open in New Tabs",
        "Open With ›",
        "Open in Terminal",
        "—",
        "Compress…",
        "—",
        ...EDIT,
        "Paste Into Folder",
        "—",
        "Make Link",
        "Tags…",
        "Batch Rename…",
        ...COPY,
        "—",
        ...REMOVE,
        "—",
        "Add to Bookmarks",
        "Properties",
      ],
    },
    {
      why: "a folder and a file: open both, no bookmark",
      targets: [doc("b"), folder("A")],
      extra: {},
      want: [
        ...OPEN_FILE,
        "—",
        "Compress…",
        "—",
        ...EDIT,
        "—",
        "Make Link",
        "Tags…",
        "Batch Rename…",
        ...COPY,
        "—",
        ...REMOVE,
        "—",
        "Properties",
      ],
    },
    {
      why: "split view: to the other pane",
      targets: [doc("a.txt")],
      extra: { split: true, destination: other },
      want: [
        ...OPEN_FILE,
        "—",
        "Compress…",
        "—",
        ...EDIT,
        "Copy to Other Pane",
        "Move to Other Pane",
        "—",
        "Make Link",
        "Rename…",
        "Tags…",
        ...COPY,
        "Select All .txt Files",
        "—",
        ...REMOVE,
        "—",
        "Properties",
      ],
    },
    {
      why: "a file in the trash: restore and delete only",
      targets: [doc("a.txt")],
      extra: { inTrash: true },
      want: [...OPEN_FILE, "—", "Restore", "—", ...COPY, "Select All .txt Files", "—", "Delete Permanently", "—", "Properties"],
    },
    {
      why: "a folder in the trash: no bookmark entry",
      targets: [folder("Old"), folder("New")],
      extra: { inTrash: true },
      want: [
        "Open",
        "Open in New Tabs",
        "Open With ›",
        "Open in Terminal",
        "—",
        "Restore",
        "—",
        ...COPY,
        "—",
        "Delete Permanently",
        "—",
        "Properties",
      ],
    },
    {
      why: "a trash that cannot be restored from",
      targets: [doc("a")],
      extra: { inTrash: true, canRestore: false },
      want: [...OPEN_FILE, "—", ...COPY, "Select Same Type", "—", "Delete Permanently", "—", "Properties"],
    },
    {
      why: "a trash under its own name",
      targets: [doc("a.txt")],
      extra: { trashName: "Wastebasket" },
      want: [
        ...OPEN_FILE,
        "—",
        "Compress…",
        "—",
        ...EDIT,
        "—",
        "Make Link",
        "Rename…",
        "Tags…",
        ...COPY,
        "Select All .txt Files",
        "—",
        "Move to Wastebasket",
        "Delete Permanently",
        "—",
        "Properties",
      ],
    },
    {
      why: "a server folder: no tags",
      targets: [file("sftp://h/x.txt")],
      extra: { tab: tabWith({}, { current_path: "sftp://h/" } as Partial<TabState>) },
      want: [
        ...OPEN_FILE,
        "—",
        "Compress…",
        "—",
        ...EDIT,
        "—",
        "Make Link",
        "Rename…",
        ...COPY,
        "Select All .txt Files",
        "—",
        ...REMOVE,
        "—",
        "Properties",
      ],
    },
    { why: "no targets: no menu", targets: [], extra: {}, want: [] },
  ])("$why", ({ targets, extra, want }) => {
    expect(texts(itemMenu(itemContext(targets, extra), recorder().item))).toEqual(want);
  });

  it.each([
    { why: "a writable folder", caps: {}, extra: {}, disabled: [] },
    {
      why: "a read-only folder can still copy and trash",
      caps: { write: false },
      extra: {},
      disabled: ["Compress…", "Cut", "Duplicate", "Make Link", "Rename…", "Tags…", "Delete Permanently"],
    },
    { why: "no renaming there", caps: { rename: false }, extra: {}, disabled: ["Rename…"] },
    { why: "a location without a trash", caps: { trash: false }, extra: {}, disabled: ["Move to Trash"] },
    {
      why: "an unavailable folder",
      caps: {},
      extra: { unavailable: { kind: "io", message: "gone" } },
      disabled: ["Compress…", "Cut", "Duplicate", "Make Link", "Rename…", "Tags…", "Move to Trash", "Delete Permanently"],
    },
    { why: "files that applications cannot open", caps: { open_external: false }, extra: {}, disabled: ["Open"] },
  ])("enablement: $why", ({ caps, extra, disabled }) => {
    const entries = itemMenu(itemContext([doc("a.txt")], { tab: tabWith(caps, extra as Partial<TabState>) }), recorder().item);
    const off = entries.filter((e) => isItem(e) && e.disabled).map((e) => (e as MenuItem).label);
    expect(off).toEqual(disabled);
  });

  it("disables Duplicate for search hits while Copy stays", () => {
    const hit = { ...doc("a.txt"), reference: "sub/a.txt" };
    const entries = itemMenu(itemContext([hit]), recorder().item);
    expect([find(entries, "Duplicate").disabled, find(entries, "Copy").disabled]).toEqual([true, false]);
  });

  it("offers Clear Tags for tagged local targets, disabled where nothing can be written", () => {
    const r = recorder();
    const handlers = {
      ...r.item,
      clearTags: (t: readonly ShownEntry[]) => void r.calls.push(`clearTags ${t.map((e) => e.name).join(",")}`),
    };
    const tagged = itemMenu(itemContext([doc("a.txt"), doc("b.txt")], { hasTags: true }), handlers);
    expect(texts(tagged).slice(texts(tagged).indexOf("Tags…"), texts(tagged).indexOf("Tags…") + 3)).toEqual([
      "Tags…",
      "Clear Tags",
      "Batch Rename…",
    ]);
    click(find(tagged, "Clear Tags"));
    expect(r.calls).toEqual(["clearTags a.txt,b.txt"]);
    expect(texts(itemMenu(itemContext([doc("a.txt")], { hasTags: false }), handlers))).not.toContain("Clear Tags");
    expect(
      find(itemMenu(itemContext([doc("a.txt")], { hasTags: true, tab: tabWith({ write: false }) }), handlers), "Clear Tags")
        .disabled,
    ).toBe(true);
  });

  it("offers extracting for local archives and compressing for any entries, disabled where nothing can be written", () => {
    const calls: string[] = [];
    const host = recordingHost(calls, { undoLabel: null });
    const run: ItemMenuHandlers = {
      ...recorder().item,
      extract: (mode) => calls.push(`extract ${mode}`),
    };
    const zip = doc("a.zip");
    const labels = (targets: ShownEntry[], extra: ItemExtra = {}) =>
      texts(itemMenu(itemContext(targets, extra), run)).filter((l) => l.startsWith("Extract") || l.startsWith("Compress"));
    expect(labels([zip, doc("b.tar.gz")])).toEqual(["Compress…", "Extract Here", "Extract to Folder", "Extract To…"]);
    expect(labels([zip, doc("notes.txt")])).toEqual(["Compress…"]);
    expect(labels([file("local:///home/u/l.zip", { is_symlink: true })])).toEqual(["Compress…"]);
    expect(labels([zip], { inTrash: true })).toEqual([]);
    const entries = itemMenu(itemContext([zip], { host }), run);
    click(find(entries, "Extract to Folder"));
    click(find(entries, "Compress…"));
    expect(calls).toEqual(["extract folder", "compress [a.zip]"]);
    const readOnly = itemMenu(itemContext([zip], { tab: tabWith({ write: false }) }), run);
    // Extracting elsewhere needs nothing of the archive's folder.
    expect(["Extract Here", "Extract to Folder", "Extract To…", "Compress…"].map((l) => !!find(readOnly, l).disabled)).toEqual([
      true,
      true,
      false,
      true,
    ]);
  });

  it("offers reducing local PDF files and pictures of one kind, disabled where nothing can be written", () => {
    const labels = (targets: ShownEntry[], extra: ItemExtra = {}) =>
      texts(itemMenu(itemContext(targets, extra), recorder().item)).filter((l) => l.startsWith("Reduce"));
    expect(labels([doc("a.pdf"), doc("B.PDF")])).toEqual(["Reduce PDF Size\u2026"]);
    expect(labels([doc("a.jpg"), doc("b.PNG"), doc("c.jpeg")])).toEqual(["Reduce Image Size\u2026"]);
    expect(labels([doc("a.jpg"), doc("b.pdf")])).toEqual([]);
    expect(labels([doc("a.gif")])).toEqual([]);
    expect(labels([file("sftp://host/a.pdf")])).toEqual([]);
    expect(labels([doc("a.pdf")], { inTrash: true })).toEqual([]);
    const readOnly = itemMenu(itemContext([doc("a.jpg")], { tab: tabWith({ write: false }) }), recorder().item);
    expect(!!find(readOnly, "Reduce Image Size\u2026").disabled).toBe(true);
  });

  it("offers Run in Terminal for one target that runs, after the ways of opening it", () => {
    const run: ItemMenuHandlers = {
      ...recorder().item,
      runInTerminal: (t) => (t.name.endsWith(".sh") ? { label: "Run in Terminal" } : null),
    };
    const labels = (targets: ShownEntry[]) => texts(itemMenu(itemContext(targets), run)).slice(0, 5);
    expect(labels([doc("go.sh")])).toEqual(["Open", "Open With ›", "Run in Terminal", "Quick Preview", "—"]);
    expect(labels([doc("a.txt")])).toEqual([...OPEN_FILE, "—", "Compress…"]);
    expect(labels([doc("go.sh"), doc("b.sh")])).toEqual([...OPEN_FILE, "—", "Compress…"]);
  });

  it("shows the shortcuts of the actions and marks the removing entries as dangerous", () => {
    const entries = itemMenu(itemContext([doc("a.txt")]), recorder().item);
    expect(find(entries, "Rename…").shortcut).toBe("F2");
    expect(find(entries, "Move to Trash").shortcut).toBe("Delete");
    expect(find(entries, "Delete Permanently").shortcut).toBeUndefined();
    expect([
      find(entries, "Move to Trash").danger,
      find(entries, "Delete Permanently").danger,
      find(entries, "Rename…").danger,
    ]).toEqual([true, true, undefined]);
  });

  it("runs each entry with the menu's targets", () => {
    const r = recorder();
    const folders = [folder("A"), folder("B")];
    const many = itemMenu(itemContext(folders, { host: r.host }), r.item);
    for (const label of ["Open", "Open in New Tabs", "Copy", "Cut", "Move to Trash", "Delete Permanently", "Add to Bookmarks"])
      click(find(many, label));
    click(find(submenu(many, "Copy Details"), "Full Paths"));
    const one = itemMenu(itemContext([folder("A")], { host: r.host }), r.item);
    click(find(one, "Open in Other Pane"));
    click(find(one, "Rename…"));
    const trashed = itemMenu(itemContext([doc("x"), doc("y")], { inTrash: true, host: r.host }), r.item);
    click(find(trashed, "Restore"));
    click(find(itemMenu(itemContext([doc("x"), folder("D"), doc("y")], { host: r.host }), r.item), "Open"));
    expect(r.calls).toEqual([
      "open default A,B",
      "open tab A,B",
      "transfers.mark left copy A,B",
      "transfers.mark left cut A,B",
      "fileOps.trashAction left",
      "fileOps.deleteForeverAction left",
      "bookmark A,B",
      "transfers.copyDetails A,B paths",
      "other A",
      "renames.rename left",
      "restore x,y",
      "open default x,D,y",
    ]);
  });
});

// ---- the View and Sort submenus -------------------------------------------------------------------

describe("searchHitMenu", () => {
  it.each([
    {
      why: "a file hit: its folder, the hit selected",
      hit: file("local:///home/u/sub/a.txt"),
      want: ["Open Containing Folder", "local:///home/u/sub a.txt"],
    },
    { why: "a file at the root", hit: file("local:///a.txt"), want: ["Open Containing Folder", "local:/// a.txt"] },
    {
      why: "a file at a server's root",
      hit: file("sftp://me@box/a.txt"),
      want: ["Open Containing Folder", "sftp://me@box/ a.txt"],
    },
    { why: "a folder hit: the folder itself", hit: folder("Docs"), want: ["Open Folder", "local:///home/u/Docs -"] },
  ])("$why", ({ hit, want }) => {
    const shown: string[] = [];
    const entries = searchHitMenu({ ...hit, reference: `r/${hit.name}` }, [{ label: "Open" }], (folder, select) =>
      shown.push(`${folder} ${select ?? "-"}`),
    );
    expect(texts(entries)).toEqual([want[0], "—", "Open"]);
    click(find(entries, want[0]));
    expect(shown).toEqual([want[1]]);
  });
});

describe("viewEntries", () => {
  const MODES = ["Icons", "List", "Compact", "Columns"];
  it.each([
    {
      why: "one pane, icons",
      extra: {},
      shape: "submenu" as const,
      want: [...MODES, "—", "Show Hidden Files", "Show Thumbnails", "Status Bar", "Command Bar ›"],
    },
    {
      why: "the list mode adds its columns",
      extra: { mode: "list" as const },
      shape: "submenu" as const,
      want: [...MODES, "—", "Columns ›", "Show Hidden Files", "Show Thumbnails", "Status Bar", "Command Bar ›"],
    },
    {
      why: "split view labels the pane's and the window's settings",
      extra: { split: true },
      shape: "submenu" as const,
      want: [
        "[This Pane]",
        ...MODES,
        "—",
        "[All Panes]",
        "Show Hidden Files",
        "Show Thumbnails",
        "Status Bar",
        "Top Bar in Each Pane",
        "Command Bar ›",
      ],
    },
    {
      why: "the view options end with the placements",
      extra: {},
      shape: "options" as const,
      want: [
        ...MODES,
        "—",
        "Show Hidden Files",
        "Show Thumbnails",
        "Status Bar",
        "—",
        "[Command Bar]",
        "Top",
        "Bottom",
        "Hidden",
      ],
    },
    {
      why: "the view options in split view",
      extra: { split: true },
      shape: "options" as const,
      want: [
        "[This Pane]",
        ...MODES,
        "—",
        "[All Panes]",
        "Show Hidden Files",
        "Show Thumbnails",
        "Status Bar",
        "Top Bar in Each Pane",
        "—",
        "[Command Bar (All Panes)]",
        "Top",
        "Bottom",
        "Hidden",
      ],
    },
  ])("$why", ({ extra, shape, want }) => {
    expect(texts(viewEntries(viewContext(extra), recorder().background, shape))).toEqual(want);
  });

  it("checks the pane's mode and the settings that are on, and runs what is chosen", () => {
    const r = recorder();
    const entries = viewEntries(
      viewContext({ mode: "list", showHidden: true, thumbnails: false, statusBar: false, commandBar: "bottom" }),
      r.background,
      "submenu",
    );
    const checked = entries.filter((e) => isItem(e) && e.checked).map((e) => (e as MenuItem).label);
    expect(checked).toEqual(["List", "Show Hidden Files"]);
    expect(find(entries, "List")).toMatchObject({ radio: true, shortcut: "Ctrl+2" });
    const bar = entries.find((e) => e.type === "submenu" && e.label === "Command Bar") as MenuSubmenu;
    expect(bar.hint).toBe("Bottom");
    const columns = submenu(entries, "Columns");
    expect(columns.map((e) => [(e as MenuItem).label, (e as MenuItem).checked])).toEqual([
      ["Size", true],
      ["Type", true],
      ["Modified", true],
      ["Permissions", false],
    ]);
    click(find(entries, "Compact"));
    click(find(entries, "Status Bar"));
    click(find(entries, "Show Thumbnails"));
    click(find(columns, "Type"));
    click(find(columns, "Permissions"));
    click(find(submenu(entries, "Command Bar"), "Hidden"));
    expect(r.calls).toEqual([
      "mode compact",
      "toggle statusBar",
      "toggle thumbnails",
      "columns size,modified",
      "columns size,type,modified,permissions",
      "commandBar hidden",
    ]);
  });
});

describe("toggleColumn", () => {
  it.each([
    {
      why: "turning one off keeps the others' order",
      columns: ["modified", "size", "type"],
      column: "size",
      want: ["modified", "type"],
    },
    {
      why: "turning one on restores the canonical order",
      columns: ["modified", "size"],
      column: "permissions",
      want: ["size", "modified", "permissions"],
    },
    {
      why: "turning one on between others",
      columns: ["permissions", "size"],
      column: "type",
      want: ["size", "type", "permissions"],
    },
    { why: "the first one on", columns: [], column: "modified", want: ["modified"] },
    { why: "the last one off", columns: ["type"], column: "type", want: [] },
  ] as const)("$why", ({ columns, column, want }) => {
    expect(toggleColumn(columns, column)).toEqual(want);
  });
});

describe("headerEntries", () => {
  it("lists the optional columns checked as shown, then resets the widths", () => {
    const calls: string[] = [];
    const entries = headerEntries(
      ["modified", "size"],
      (c) => calls.push(`columns ${c.join(",")}`),
      () => calls.push("reset widths"),
    );
    expect(texts(entries)).toEqual(["Size", "Type", "Modified", "Permissions", "—", "Reset Column Widths"]);
    expect(entries.filter((e) => isItem(e) && e.checked).map((e) => (e as MenuItem).label)).toEqual(["Size", "Modified"]);
    click(find(entries, "Permissions"));
    click(find(entries, "Size"));
    click(find(entries, "Reset Column Widths"));
    expect(calls).toEqual(["columns size,modified,permissions", "columns modified", "reset widths"]);
  });
});

describe("sortEntries", () => {
  it("checks the key and the flags, and changes only what is chosen", () => {
    const r = recorder();
    const entries = sortEntries({ sortKey: "modified", sortDesc: true, foldersFirst: false }, r.background.setSort);
    expect(texts(entries)).toEqual(["Name", "Size", "Type", "Modification Date", "—", "Reversed Order", "Folders First"]);
    expect(entries.filter((e) => isItem(e) && e.checked).map((e) => (e as MenuItem).label)).toEqual([
      "Modification Date",
      "Reversed Order",
    ]);
    for (const label of ["Size", "Reversed Order", "Folders First"]) click(find(entries, label));
    expect(r.calls).toEqual(['sort {"sortKey":"size"}', 'sort {"sortDesc":false}', 'sort {"foldersFirst":true}']);
  });
});

// ---- the background menu --------------------------------------------------------------------------

describe("backgroundMenu", () => {
  const context = (extra: Partial<Parameters<typeof backgroundMenu>[0]> = {}, host = recordingHost([], { undoLabel: null })) => {
    const tab = extra.tab ?? tabWith();
    const inTrash = extra.inTrash ?? false;
    return {
      tab,
      inTrash,
      canRestore: true,
      trashName: "Trash",
      bookmarks: { isBookmarked: () => false },
      templates: [],
      view: viewContext(),
      shortcut,
      actions: boundFor({ tab, inTrash }, host),
      ...extra,
    };
  };
  const MIDDLE = [
    "Quick Filters",
    "Select Items Matching…",
    "Invert Selection",
    "—",
    "View ›",
    "Sort ›",
    "Reload",
    "—",
    "Tools ›",
  ];
  const PANELS = ["Open in Terminal", "Show Terminal Panel", "Show Info Panel"];
  const HEAD = ["New Folder", "New Document ›", ...PANELS, "—", "Paste", "Select All", "Copy Folder Path"];

  it.each([
    { why: "a folder", extra: {}, want: [...HEAD, ...MIDDLE, "—", "Add to Bookmarks", "Properties"] },
    {
      why: "a bookmarked folder",
      extra: { bookmarks: { isBookmarked: (p: string) => p === "local:///home/u" } },
      want: [...HEAD, ...MIDDLE, "—", "Remove from Bookmarks", "Properties"],
    },
    {
      why: "a search: no quick filters",
      extra: { searching: true },
      want: [...HEAD, ...MIDDLE.slice(1), "—", "Add to Bookmarks", "Properties"],
    },
    {
      why: "the trash",
      extra: { inTrash: true },
      want: [...PANELS, "—", "Select All", "Copy Folder Path", ...MIDDLE, "—", "Empty Trash", "Properties"],
    },
    {
      why: "a trash that cannot be restored from shows only the properties after the view",
      extra: { inTrash: true, canRestore: false },
      want: [...PANELS, "—", "Select All", "Copy Folder Path", ...MIDDLE, "—", "Properties"],
    },
  ])("$why", ({ extra, want }) => {
    expect(texts(backgroundMenu(context(extra), recorder().background))).toEqual(want);
  });

  it.each([
    { why: "a hidden panel", panel: null, terminals: 0, shell: true, want: ["Show Terminal Panel", "Show Info Panel"], off: [] },
    {
      why: "the terminal shown",
      panel: "terminal",
      terminals: 1,
      shell: true,
      want: ["Hide Terminal Panel", "Show Info Panel"],
      off: [],
    },
    {
      why: "the info view shown",
      panel: "info",
      terminals: 0,
      shell: true,
      want: ["Show Terminal Panel", "Hide Info Panel"],
      off: [],
    },
    {
      why: "no shell and no terminals",
      panel: null,
      terminals: 0,
      shell: false,
      want: ["Show Terminal Panel", "Show Info Panel"],
      off: ["Show Terminal Panel"],
    },
    {
      why: "a terminal left where there is no shell",
      panel: null,
      terminals: 1,
      shell: false,
      want: ["Show Terminal Panel", "Show Info Panel"],
      off: [],
    },
  ])("names the bottom panel's views by what shows: $why", ({ panel, terminals, shell, want, off }) => {
    const calls: string[] = [];
    const host = recordingHost(calls, { undoLabel: null, "terminals.count": terminals });
    const tab = tabWith({ shell });
    const entries = backgroundMenu({ ...context({ tab }, host), bottomPanel: panel }, recorder().background);
    const panels = entries.filter((e): e is MenuItem => isItem(e) && e.label.endsWith(" Panel"));
    expect(panels.map((e) => e.label)).toEqual(want);
    expect(panels.filter((e) => e.disabled).map((e) => e.label)).toEqual(off);
    expect(panels.map((e) => e.shortcut)).toEqual(["Ctrl+J", "Ctrl+I"]);
    for (const e of panels) if (!e.disabled) click(e);
    expect(calls.filter((c) => c.startsWith("terminals."))).toEqual(
      off.length > 0 ? ["terminals.toggleInfo t1"] : ["terminals.togglePanel t1", "terminals.toggleInfo t1"],
    );
  });

  it("disables creating where nothing can be written", () => {
    const entries = backgroundMenu(context({ tab: tabWith({ write: false }) }), recorder().background);
    expect(find(entries, "New Folder").disabled).toBe(true);
    expect(find(entries, "Paste").disabled).toBe(true);
    expect((entries.find((e) => e.type === "submenu" && e.label === "New Document") as MenuSubmenu).disabled).toBe(true);
  });

  it("lists the templates after the empty document and creates from the chosen one", () => {
    const r = recorder();
    const templates = readTemplates([file("/t/report.odt"), { name: "" }, "junk", file("/t/.profile")]);
    const entries = backgroundMenu(context({ templates }, r.host), r.background);
    const docs = submenu(entries, "New Document");
    expect(texts(docs)).toEqual(["Empty Document", "—", "report.odt", ".profile"]);
    expect((docs[0] as MenuItem).shortcut).toBe("Ctrl+Alt+N");
    expect(texts(submenu(backgroundMenu(context(), r.background), "New Document"))).toEqual(["Empty Document"]);
    click(find(docs, "Empty Document"));
    click(find(docs, "report.odt"));
    for (const label of ["New Folder", "Select All", "Invert Selection", "Quick Filters", "Reload", "Add to Bookmarks"])
      click(find(entries, label));
    click(find(backgroundMenu(context({ inTrash: true }), r.background), "Empty Trash"));
    expect(r.calls).toEqual([
      "renames.newDocument left",
      "newDocument /t/report.odt",
      "renames.newFolder left",
      "select left",
      "select left",
      "toggleQuickFilters t1",
      "reload",
      "bookmark",
      "emptyTrash",
    ]);
  });
});

// ---- placement ----------------------------------------------------------------------------------

describe("keyboardMenuPoint", () => {
  it.each([
    {
      why: "a large element: 32 and 24 pixels in",
      rect: { left: 100, top: 50, width: 400, height: 300 },
      want: { x: 132, y: 74 },
    },
    { why: "a small element: its middle", rect: { left: 10, top: 20, width: 40, height: 30 }, want: { x: 30, y: 35 } },
  ])("$why", ({ rect, want }) => {
    expect(keyboardMenuPoint(rect)).toEqual(want);
  });
});
