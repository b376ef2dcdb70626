import { describe, expect, it } from "vitest";

import {
  actionEntry,
  ACTION_CATALOGUE,
  bindActions,
  firstShortcut,
  matchCommands,
  paletteCommands,
  paletteMove,
  rankOf,
  runAction,
  highlightRuns,
  typeActionButtons,
  type PaletteCommand,
} from ".";
import { defaultKeymaps, effectiveBindings, resolveKey, shortcutLabel, KEY_NAMES } from "../prefs";
import { parseShortcut } from "../prefs/shortcuts";
import { fileContext, recordingHost } from "../test/actions";
import { file, tab } from "../test/records";
import { MOVEMENTS } from "../views/geometry";

const bindings = effectiveBindings(defaultKeymaps(), "standard");
const shortcutOf = (id: string) => shortcutLabel(bindings, id);

// A context where every action of the catalogue can run: two local files selected in a writable
// folder, split view with another writable folder, something to undo.
function everythingContext(calls: string[]) {
  // The cursor entry is executable, so that it runs in a terminal.
  const files = [file("local:///home/u/a.txt", { mode: 0o755 }), file("local:///home/u/b.txt")];
  return {
    ...fileContext({
      files,
      cursor: files[0],
      split: true,
      destination: tab("t2", 1, { current_path: "local:///srv" }),
      tab: tab("t1", 1, { back: ["local:///a"], forward: ["local:///b"] }),
    }),
    host: recordingHost(calls, {
      undoLabel: "Rename",
      homePath: "local:///home/v",
      "bookmarks.canBookmark": true,
      "terminals.count": 2,
      "terminals.shown": "terminal",
    }),
  };
}

// What running an action through one path records.
function recorded(through: (calls: string[]) => void): string[] {
  const calls: string[] = [];
  through(calls);
  return calls;
}

const paletteIds = ACTION_CATALOGUE.filter((a) => a.palette !== false).map((a) => a.id);

describe("the catalogue", () => {
  it("declares every id once", () => {
    const ids = ACTION_CATALOGUE.map((a) => a.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it.each(paletteIds)("%s: found by its label, and the palette, the menu and the shortcut run the same", (id) => {
    const bound = (calls: string[]) => bindActions(everythingContext(calls));
    const commands = (calls: string[]) => paletteCommands(bound(calls), shortcutOf, () => calls.push("operations"));
    const label = commands([]).find((c) => c.id === id)!.label;
    expect(bound([]).get(id)!.enabled).toBe(true);
    // Fuzzy: the first letters of each word of the label.
    const query = label
      .split(/\s+/)
      .map((w) => w.slice(0, 3))
      .join(" ");
    expect(matchCommands(query, commands([])).map((c) => c.id)).toContain(id);

    const viaPalette = recorded((calls) =>
      matchCommands(label, commands(calls))
        .find((c) => c.id === id)!
        .run(),
    );
    const viaMenu = recorded((calls) =>
      actionEntry({ ...bound(calls).get(id)!, visible: true }, shortcutOf(id))!.onClick!({ newTab: false }),
    );
    const viaId = recorded((calls) => runAction(bound(calls), id));
    expect(viaPalette.length).toBeGreaterThan(0);
    expect(viaMenu).toEqual(viaPalette);
    expect(viaId).toEqual(viaPalette);

    const first = bindings[id]?.[0];
    if (first) {
      const s = parseShortcut(first);
      const mod = s.modifiers.has("Mod") || s.modifiers.has("Ctrl");
      const press = {
        key: KEY_NAMES[s.key] ?? s.key,
        ctrlKey: mod,
        altKey: s.modifiers.has("Alt"),
        shiftKey: s.modifiers.has("Shift"),
        metaKey: false,
      };
      expect(resolveKey(bindings, press)).toBe(id);
    }
  });

  it("lists the operations panel last, and no action that is only bound", () => {
    const calls: string[] = [];
    const commands = paletteCommands(bindActions(everythingContext(calls)), shortcutOf, () => calls.push("operations"));
    expect(commands.at(-1)!.label).toBe("Operations: transfers and history");
    commands.at(-1)!.run();
    expect(calls).toEqual(["operations"]);
    expect(commands.map((c) => c.id)).not.toContain("dismiss");
    expect(commands.map((c) => c.id)).not.toContain("tab1");
    expect(commands.find((c) => c.id === "trash")!.label).toBe("Move selected files to Trash");
  });
});

describe("the palette's workspace rows", () => {
  it("follow the actions in the store's order with the position shortcuts, the active and the elsewhere ones disabled", () => {
    const calls: string[] = [];
    const names = ["Work", "Home", "Photos", "a", "b", "c", "d", "e", "f", "Tenth"];
    const workspaces = names.map((name, i) => ({
      id: `w${i}`,
      name,
      enabled: i !== 1 && i !== 2,
      run: () => calls.push(`switch w${i}`),
    }));
    const commands = paletteCommands(bindActions(everythingContext([])), shortcutOf, () => undefined, workspaces);
    const rows = commands.filter((c) => c.id.startsWith("workspace:"));
    expect(commands.map((c) => c.id).slice(-12, -1)).toEqual(["preview", ...names.map((_, i) => `workspace:w${i}`)]);
    expect(rows.map((r) => [r.label, r.shortcut, r.enabled]).slice(0, 3)).toEqual([
      ["Switch to workspace: Work", firstShortcut(shortcutOf("workspace1")), true],
      ["Switch to workspace: Home", firstShortcut(shortcutOf("workspace2")), false],
      ["Switch to workspace: Photos", firstShortcut(shortcutOf("workspace3")), false],
    ]);
    expect(rows[0].shortcut).not.toBe("");
    expect(rows[9].shortcut).toBe("");
    expect(matchCommands("tenth", commands).map((c) => c.id)).toEqual(["workspace:w9"]);
    matchCommands("tenth", commands)[0].run();
    expect(calls).toEqual(["switch w9"]);
  });

  it("name searching and resetting the workspace as users read them", () => {
    const labels = new Map(
      paletteCommands(bindActions(everythingContext([])), shortcutOf, () => undefined).map((c) => [c.id, c.label]),
    );
    expect([labels.get("search"), labels.get("resetWorkspace")]).toEqual([
      "Search by name",
      "Reset workspace to its saved layout",
    ]);
  });
});

// The palette's rows in their order, as the window's users know them.
const PALETTE_ORDER = `newTab newWindow closeTab reopenTab moveTabToOtherPane location search searchContents
  commandPalette library workspaces newWorkspace manageWorkspaces resetWorkspace batchRename compare duplicates
  cleanFolder previewPanel previewPlacement archive tags jump copy copyPaths copyNames copyMarkdown copyFileDetails
  duplicate makeLink copyToOtherPane moveToOtherPane cut paste selectAll invertSelection selectPattern selectSameType
  quickFilters connectSsh undo showHidden bookmark newFolder newDocument reload viewGrid viewList viewCompact
  viewColumns zoomIn zoomOut zoomReset uiScaleUp uiScaleDown uiScaleReset quit preferences checkUpdates shortcuts
  nextTab previousTab back forward parent home properties rename split terminal terminalPanel infoPanel
  terminalPlacement newTerminal nextTerminal previousTerminal closeTerminal terminalFollowFolder terminalShowFolder
  runInTerminal terminalFind terminalChangeFolder switchPane focusNext focusPrevious sidebar menu trash
  deleteForever preview`.split(/\s+/);

// Keys the file views handle themselves: the cursor's moves, opening and marking the cursor entry.
const VIEW_KEYS = new Set<string>([...MOVEMENTS, "open", "openInTab", "toggleItem"]);
const keymapIds = (["standard", "vim"] as const).flatMap((mode) =>
  Object.entries(effectiveBindings(defaultKeymaps(), mode))
    .filter(([, keys]) => keys.length > 0)
    .map(([id]) => id),
);

describe("every action a key or the palette names", () => {
  it("the palette lists its rows in their order", () => {
    expect(paletteIds).toEqual(PALETTE_ORDER);
  });

  it.each([...new Set([...PALETTE_ORDER, ...keymapIds])].filter((id) => !VIEW_KEYS.has(id)))(
    "%s is in the catalogue and runs",
    (id) => {
      const calls: string[] = [];
      const table = bindActions(everythingContext(calls));
      expect(table.has(id), id).toBe(true);
      runAction(table, id);
      expect(calls.length, id).toBeGreaterThan(0);
    },
  );
});

// What a key press of the action's first default shortcut runs, or null when it has none.
function pressFirstKey(id: string): ((table: ReturnType<typeof bindActions>) => void) | null {
  const first = bindings[id]?.[0];
  if (!first) return null;
  const s = parseShortcut(first);
  const mod = s.modifiers.has("Mod") || s.modifiers.has("Ctrl");
  const press = {
    key: KEY_NAMES[s.key] ?? s.key,
    ctrlKey: mod,
    altKey: s.modifiers.has("Alt"),
    shiftKey: s.modifiers.has("Shift"),
    metaKey: false,
  };
  return (table) => void runAction(table, resolveKey(bindings, press)!);
}

describe("the preview's actions in both placements", () => {
  it.each([
    { place: "the right sidebar", inPanel: false, toggle: ["setPrefs"] },
    { place: "the bottom panel", inPanel: true, toggle: ["terminals.togglePreview t1"] },
  ])("with the preview in $place, the palette, the menu, the id and the key run the same", ({ inPanel, toggle }) => {
    for (const [id, want] of [
      ["previewPanel", toggle],
      ["previewPlacement", ["movePreview"]],
    ] as const) {
      const bound = (calls: string[]) =>
        bindActions({ ...fileContext(), host: recordingHost(calls, { previewInPanel: inPanel }) });
      const viaPalette = recorded((calls) =>
        paletteCommands(bound(calls), shortcutOf, () => undefined)
          .find((c) => c.id === id)!
          .run(),
      );
      const viaMenu = recorded((calls) =>
        actionEntry({ ...bound(calls).get(id)!, visible: true }, shortcutOf(id))!.onClick!({ newTab: false }),
      );
      const viaId = recorded((calls) => runAction(bound(calls), id));
      expect(viaPalette, id).toEqual(want);
      expect(viaMenu, id).toEqual(want);
      expect(viaId, id).toEqual(want);
      const key = pressFirstKey(id);
      if (key)
        expect(
          recorded((calls) => key(bound(calls))),
          id,
        ).toEqual(want);
    }
  });

  it("flips the right-side panel only while the preview is placed there", () => {
    const updates: unknown[] = [];
    const host = recordingHost([], {
      previewInPanel: false,
      setPrefs: (change: (p: { previewPanel: boolean }) => unknown) => void updates.push(change({ previewPanel: false })),
    });
    runAction(bindActions({ ...fileContext(), host }), "previewPanel");
    expect(updates).toEqual([{ previewPanel: true }]);
    const inPanel = recordingHost([], { previewInPanel: true, setPrefs: () => updates.push("set") });
    runAction(bindActions({ ...fileContext(), host: inPanel }), "previewPanel");
    expect(updates).toHaveLength(1);
  });
});

describe("type actions in the preview hosts", () => {
  const zip = file("local:///home/u/one.zip");
  const readOnly = tab("t1", 1, { capabilities: { ...tab("t", 1).capabilities, write: false } });
  const shown = (extra: Parameters<typeof fileContext>[0], calls: string[] = []) =>
    typeActionButtons({ ...fileContext(extra), host: recordingHost(calls) });
  it.each([
    {
      why: "an archive in a writable folder",
      extra: { files: [zip] },
      want: ["Extract Here", "Extract to Folder", "Extract To…"],
    },
    {
      why: "an archive in a read-only folder: only Extract To… runs",
      extra: { files: [zip], tab: readOnly },
      want: ["Extract Here (off)", "Extract to Folder (off)", "Extract To…"],
    },
    { why: "an archive in the trash", extra: { files: [zip], inTrash: true }, want: [] },
    { why: "a link to an archive", extra: { files: [file("local:///home/u/l.zip", { is_symlink: true })] }, want: [] },
    { why: "a text file", extra: { files: [file("local:///home/u/a.txt")] }, want: [] },
    { why: "nothing", extra: {}, want: [] },
  ])("$why", ({ extra, want }) => {
    expect(shown(extra).map((b) => b.label + (b.enabled ? "" : " (off)"))).toEqual(want);
  });

  it("runs the registry's action on the entry", () => {
    const calls: string[] = [];
    const [here, folder] = shown({ files: [zip] }, calls);
    here.run();
    folder.run();
    expect(calls).toEqual(["extract [one.zip] here", "extract [one.zip] folder"]);
  });
});

describe("binding", () => {
  const host = (calls: string[]) => recordingHost(calls, { undoLabel: null });
  it.each([
    { why: "copy with nothing selected lets the key go on", id: "copy", extra: {}, handled: false, calls: [] },
    { why: "cut with nothing selected lets the key go on", id: "cut", extra: {}, handled: false, calls: [] },
    {
      why: "cut in a read-only folder is handled without running",
      id: "cut",
      extra: {
        files: [file("local:///r/a")],
        tab: tab("t1", 1, { capabilities: { ...tab("t", 1).capabilities, write: false } }),
      },
      handled: true,
      calls: [],
    },
    {
      why: "trash where nothing can be trashed deletes for good",
      id: "trash",
      extra: {
        files: [file("local:///r/a")],
        tab: tab("t1", 1, { capabilities: { ...tab("t", 1).capabilities, trash: false } }),
      },
      handled: true,
      calls: ["fileOps.deleteForeverAction left"],
    },
    { why: "undo without anything to undo does nothing", id: "undo", extra: {}, handled: true, calls: [] },
    { why: "the next terminal with fewer than two does nothing", id: "nextTerminal", extra: {}, handled: true, calls: [] },
    {
      why: "a new terminal where the location has no shell does nothing",
      id: "newTerminal",
      extra: { tab: tab("t1", 1, { capabilities: { ...tab("t", 1).capabilities, shell: false } }) },
      handled: true,
      calls: [],
    },
    {
      why: "the terminal panel toggles where the location has a shell",
      id: "terminalPanel",
      extra: {},
      handled: true,
      calls: ["terminals.togglePanel t1"],
    },
    { why: "an unknown id is not handled", id: "noSuchAction", extra: {}, handled: false, calls: [] },
  ])("$why", ({ id, extra, handled, calls: want }) => {
    const calls: string[] = [];
    expect(runAction(bindActions({ ...fileContext(extra), host: host(calls) }), id)).toBe(handled);
    expect(calls).toEqual(want);
  });

  it.each([
    { files: [file("local:///d/Pics", { is_dir: true })], want: "Select All Folders" },
    { files: [file("local:///d/IMG.JPG")], want: "Select All .jpg Files" },
    { files: [file("local:///d/.bashrc")], want: "Select Same Type" },
    { files: [file("local:///d/README")], want: "Select Same Type" },
  ])("names Select Same Type after $want", ({ files, want }) => {
    const table = bindActions({ ...fileContext({ files }), host: host([]) });
    expect(table.get("selectSameType")!.menuLabel).toBe(want);
  });
});

describe("the terminal actions of entries", () => {
  const host = (calls: string[]) => recordingHost(calls, { undoLabel: null });
  const dir = file("local:///home/u/src", { is_dir: true, mode: 0o755 });
  const script = file("local:///home/u/go.sh", { mode: 0o700 });
  const caps = (extra: Record<string, boolean>) => tab("t1", 1, { capabilities: { ...tab("t", 1).capabilities, ...extra } });

  it.each([
    { why: "nothing selected: the tab's folder", extra: {}, visible: true, enabled: true, calls: ["openTerminal left t1 null"] },
    {
      why: "a menu on a folder: that folder",
      extra: { files: [dir], target: dir },
      visible: true,
      enabled: true,
      calls: ["openTerminal left t1 src"],
    },
    {
      why: "a menu on a found folder: by its reference",
      extra: { files: [{ ...dir, reference: "deep/src" }], target: { ...dir, reference: "deep/src" } },
      visible: true,
      enabled: true,
      calls: ["openTerminal left t1 deep/src"],
    },
    { why: "a menu on a file", extra: { files: [script], target: script }, visible: false, enabled: false, calls: [] },
    {
      why: "the key with files selected: the tab's folder",
      extra: { files: [script] },
      visible: false,
      enabled: true,
      calls: ["openTerminal left t1 null"],
    },
    { why: "a location without terminals", extra: { tab: caps({ terminal: false }) }, visible: true, enabled: false, calls: [] },
    {
      why: "an unavailable folder",
      extra: { tab: tab("t1", 1, { unavailable: { kind: "io", message: "gone" } as never }) },
      visible: true,
      enabled: false,
      calls: [],
    },
  ])("Open in Terminal, $why", ({ extra, visible, enabled, calls: want }) => {
    const calls: string[] = [];
    const bound = bindActions({ ...fileContext(extra), host: host(calls) }).get("terminal")!;
    expect([bound.menuLabel, bound.visible, bound.enabled]).toEqual(["Open in Terminal", visible, enabled]);
    bound.run();
    expect(calls).toEqual(want);
  });

  it.each([
    {
      why: "an executable under the cursor",
      cursor: script,
      tab: tab("t1", 1),
      calls: ["terminals.run t1 local:///home/u ./go.sh"],
    },
    {
      why: "a script for its interpreter",
      cursor: file("local:///home/u/a b.py"),
      tab: tab("t1", 1),
      calls: ["terminals.run t1 local:///home/u python3 ./'a b.py'"],
    },
    { why: "a text file", cursor: file("local:///home/u/notes.txt"), tab: tab("t1", 1), calls: [] },
    { why: "a Makefile (its targets are in the menu)", cursor: file("local:///home/u/Makefile"), tab: tab("t1", 1), calls: [] },
    { why: "a folder", cursor: dir, tab: tab("t1", 1), calls: [] },
    { why: "no cursor", cursor: null, tab: tab("t1", 1), calls: [] },
    { why: "a file on a server", cursor: file("ssh://h/home/u/go.sh", { mode: 0o755 }), tab: tab("t1", 1), calls: [] },
    { why: "a location without a shell", cursor: script, tab: caps({ shell: false }), calls: [] },
  ])("Run file in terminal, $why", ({ cursor, tab: t, calls: want }) => {
    const calls: string[] = [];
    const bound = bindActions({ ...fileContext({ cursor, tab: t }), host: host(calls) }).get("runInTerminal")!;
    expect(bound.enabled).toBe(want.length > 0);
    bound.run();
    expect(calls).toEqual(want);
  });
});

describe("palette matching", () => {
  const cmd = (id: string, label: string, enabled = true): PaletteCommand => ({
    id,
    label,
    shortcut: "",
    enabled,
    icon: () => null,
    run: () => {},
  });
  const list = [
    cmd("newTab", "New tab"),
    cmd("newWindow", "New window"),
    cmd("newTerminal", "New terminal"),
    cmd("newFolder", "New folder"),
    cmd("newDocument", "New document"),
    cmd("closeTab", "Close tab", false),
    cmd("nextTab", "Next tab"),
  ];

  it("ranks a label that begins with the words, then words that start words, then the rest", () => {
    expect(rankOf("New tab", ["tab", "new"])).toBe(1);
    expect(rankOf("New tab", ["new", "t"])).toBe(0);
    expect(rankOf("New document", ["new", "t"])).toBe(2);
    expect(matchCommands("new t", list).map((c) => c.id)).toEqual(["newTab", "newTerminal", "newDocument"]);
  });

  it("puts disabled commands after every enabled one, even with a better rank", () => {
    expect(matchCommands("tab", list).map((c) => c.id)).toEqual(["newTab", "nextTab", "closeTab"]);
    expect(matchCommands("c", list).map((c) => c.id)).toEqual(["newDocument", "closeTab"]);
    expect(matchCommands("", list)).toHaveLength(list.length);
  });

  it("matches ids too, and marks every occurrence of every word", () => {
    expect(matchCommands("closetab", list).map((c) => c.id)).toEqual(["closeTab"]);
    expect(highlightRuns("New tab new", "new")).toEqual([
      { text: "New", marked: true },
      { text: " tab ", marked: false },
      { text: "new", marked: true },
    ]);
  });

  it.each([
    ["ArrowDown", false, 0, 1],
    ["j", true, 0, 1],
    ["ArrowUp", false, 0, 0],
    ["PageDown", false, 3, 9],
    ["PageDown", false, 5, 9],
    ["PageUp", false, 5, 0],
    ["p", true, 4, 3],
  ])("moves with %s (ctrl %s) from %i to %i in ten rows", (key, ctrl, from, to) => {
    expect(paletteMove(key as string, ctrl as boolean, from as number, 10)).toBe(to);
  });
});
