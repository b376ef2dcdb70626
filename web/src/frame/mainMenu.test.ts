import { describe, expect, it, vi } from "vitest";

import type { MenuEntry, MenuItem, MenuSubmenu } from "../menus/model";
import { commandBarSubmenu, mainMenuEntries, themeSubmenu, type MainMenuActions } from "./mainMenu";

const SHORTCUTS: Record<string, string> = {
  newTab: "Ctrl+T",
  reopenTab: "Ctrl+Shift+T",
  undo: "Ctrl+Z",
  commandPalette: "Ctrl+Shift+P",
  quit: "Ctrl+Q",
  preferences: "Ctrl+,",
};
const shortcutOf = (action: string) => SHORTCUTS[action] ?? "";

// The menu as text: labels, "-" for separators, submenus with their entries in brackets.
function outline(entries: readonly MenuEntry[]): string[] {
  return entries.map((e) => {
    if (e.type === "separator") return "-";
    if (e.type === "submenu") {
      const items = Array.isArray(e.items) ? outline(e.items).join(", ") : "…";
      return `${e.label} [${items}]`;
    }
    return e.label;
  });
}

const noop = () => undefined;

describe("main menu entries", () => {
  it.each<[string, Partial<MainMenuActions>, string[]]>([
    ["only Quit when nothing else is given", {}, ["Quit"]],
    [
      "what the window gives, in order, with clean separators",
      { newTab: noop, reopenTab: noop, undo: { label: "Rename", run: noop }, preferences: noop },
      ["New Tab", "Reopen Closed Tab", "Undo Rename", "-", "Preferences", "-", "Quit"],
    ],
    ["no undo entry without an undo label", { newTab: noop, undo: null }, ["New Tab", "-", "Quit"]],
    [
      "the middle group and Tools with only its given entries",
      { commandPalette: noop, jump: noop, tools: { duplicates: noop } },
      ["Command Palette…", "Jump to Folder…", "Tools [Find Duplicate Files…]", "-", "Quit"],
    ],
    ["no Tools submenu without tools", { operations: noop, tools: {} }, ["Operations…", "-", "Quit"]],
    [
      "the command bar submenu only while the command bar is hidden",
      { commandBar: { placement: "hidden", choose: noop }, about: noop },
      ["Command Bar [Top, Bottom, Hidden]", "About Tovrel", "-", "Quit"],
    ],
    ["not while it shows", { commandBar: { placement: "top", choose: noop } }, ["Quit"]],
    [
      "every entry",
      {
        newTab: noop,
        newWindow: noop,
        reopenTab: noop,
        undo: { label: "Copy", run: noop },
        commandPalette: noop,
        jump: noop,
        connectServer: noop,
        library: noop,
        operations: noop,
        tools: { compare: noop, duplicates: noop, cleanFolder: noop },
        workspace: { label: "Create Workspace…", onClick: noop },
        theme: themeSubmenu([{ id: "a", name: "A" }], "a", noop),
        commandBar: { placement: "hidden", choose: noop },
        preferences: noop,
        shortcuts: noop,
        about: noop,
      },
      [
        "New Tab",
        "New Window",
        "Reopen Closed Tab",
        "Undo Copy",
        "-",
        "Command Palette…",
        "Jump to Folder…",
        "Connect to Server…",
        "Saved Searches…",
        "Operations…",
        "Tools [Compare and Sync Folders…, Find Duplicate Files…, Clean Folder or Drive…]",
        "-",
        "Create Workspace…",
        "Theme [A]",
        "Command Bar [Top, Bottom, Hidden]",
        "Preferences",
        "Keyboard Shortcuts",
        "About Tovrel",
        "-",
        "Quit",
      ],
    ],
  ])("%s", (_name, given, expected) => {
    const entries = mainMenuEntries({ hasActiveTab: true, quit: noop, ...given }, shortcutOf);
    expect(outline(entries)).toEqual(expected);
  });

  it("is empty without an active tab", () => {
    expect(mainMenuEntries({ hasActiveTab: false, newTab: noop, quit: noop }, shortcutOf)).toEqual([]);
  });

  it("shows the shortcuts of the named actions and runs the given handlers", () => {
    const quit = vi.fn();
    const undo = vi.fn();
    const entries = mainMenuEntries(
      { hasActiveTab: true, quit, newTab: noop, undo: { label: "Trash", run: undo }, operations: noop },
      shortcutOf,
    );
    const byLabel = (label: string) => entries.find((e) => e.type !== "separator" && e.label === label) as MenuItem;
    expect(byLabel("New Tab").shortcut).toBe("Ctrl+T");
    expect(byLabel("Undo Trash").shortcut).toBe("Ctrl+Z");
    expect(byLabel("Operations…").shortcut).toBeUndefined();
    expect(byLabel("Quit").shortcut).toBe("Ctrl+Q");
    byLabel("Quit").onClick?.({ newTab: false });
    byLabel("Undo Trash").onClick?.({ newTab: false });
    expect(quit).toHaveBeenCalledOnce();
    expect(undo).toHaveBeenCalledOnce();
  });
});

describe("submenus", () => {
  it("lists the palettes as a radio group with the current one as hint", () => {
    const choose = vi.fn();
    const menu = themeSubmenu(
      [
        { id: "tovrel", name: "Tovrel" },
        { id: "dune", name: "Dune" },
      ],
      "dune",
      choose,
    );
    expect(menu.hint).toBe("Dune");
    const items = menu.items as MenuItem[];
    expect(items.map((i) => [i.label, i.radio, i.checked])).toEqual([
      ["Tovrel", true, false],
      ["Dune", true, true],
    ]);
    items[0].onClick?.({ newTab: false });
    expect(choose).toHaveBeenCalledWith("tovrel");
  });

  it("places the command bar, changing nothing when the current placement is chosen", () => {
    const choose = vi.fn();
    const menu: MenuSubmenu = commandBarSubmenu("hidden", choose);
    expect(menu.hint).toBe("Hidden");
    const items = menu.items as MenuItem[];
    expect(items.map((i) => i.checked)).toEqual([false, false, true]);
    items[2].onClick?.({ newTab: false });
    expect(choose).not.toHaveBeenCalled();
    items[1].onClick?.({ newTab: false });
    expect(choose).toHaveBeenCalledWith("bottom");
  });
});
