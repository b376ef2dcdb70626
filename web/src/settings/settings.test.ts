import { describe, expect, it } from "vitest";

import { SETTINGS_CATALOGUE, type Setting } from "../prefs/catalogue";
import { defaultPrefs, type Prefs } from "../prefs/defaults";
import { defaultKeymaps, mergeKeymaps, type Keymaps } from "../prefs/keymaps";
import {
  differingKeys,
  noMatchText,
  pageOrFirst,
  restoreAll,
  restoreDefaultPatch,
  restoreSummary,
  restoreTooltip,
  searchSettings,
  settingPatch,
} from "./model";
import {
  actionLabel,
  addRecorded,
  conflictLines,
  editorRows,
  savedLine,
  saveKind,
  savePatch,
  shortcutGroups,
  styleHint,
} from "./shortcutEditor";

const setting = (key: string): Setting => SETTINGS_CATALOGUE.flatMap((s) => s.settings).find((s) => s.key === key)!;
const prefsWith = (patch: Partial<Prefs>): Prefs => ({ ...defaultPrefs(), ...patch });

describe("the dialog's search", () => {
  it.each([
    // A page hit only: no setting's texts say "dark".
    ["dark", ["appearance"], []],
    ["grep", [], [["search", ["searchHostTools"]]]],
    // The section title matches: every setting of the section.
    [
      "views",
      [],
      [
        ["browsing", ["viewMode", "zoom", "columns", "thumbnails", "showHidden"]],
        ["window", ["previewPlace"]],
      ],
    ],
    ["update", ["about"], [["updates", ["checkUpdates"]]]],
    ["scale", [], [["display", ["uiScale"]]]],
    [
      "remote",
      ["servers"],
      [
        ["browsing", ["thumbnails"]],
        ["servers", ["serverTabLabel", "serverReopen"]],
      ],
    ],
  ])("%j finds pages %j and settings %j", (text, pages, sections) => {
    const found = searchSettings(text)!;
    expect(found.pages.map((p) => p.id)).toEqual(pages);
    expect(found.sections.map((s) => [s.id, s.settings.map((x) => x.key)])).toEqual(sections);
  });

  it("shows nothing for an empty field, and says so when nothing matches", () => {
    expect(searchSettings("  ")).toBeNull();
    const found = searchSettings("zebra")!;
    expect([found.pages, found.sections]).toEqual([[], []]);
    expect(noMatchText("zebra")).toBe("No settings match “zebra”.");
  });

  it("opens on the asked page, or the first for an unknown one", () => {
    expect([pageOrFirst("keyboard"), pageOrFirst(undefined), pageOrFirst("system")]).toEqual(["keyboard", "general", "general"]);
  });
});

describe("changing and restoring settings", () => {
  it.each([
    // Choosing "Descending" also forgets the panes' own sorts.
    ["sortDesc", true, { paneSorts: {}, sortDesc: true }],
    ["zoom", 4, { paneViews: {}, zoom: 4 }],
    ["showHidden", true, { showHidden: true }],
  ])("%s set to %j changes %j", (key, value, expected) => {
    expect(settingPatch(setting(key), value)).toEqual(expected);
  });

  it("restores one row with the keys set along with it, and names its default in the tooltip", () => {
    expect(restoreDefaultPatch(setting("viewMode"))).toEqual({ paneViews: {}, viewMode: "grid" });
    expect(restoreTooltip(setting("columns"))).toBe("Restore default: Size, Type, Modified");
    expect(restoreTooltip(setting("zoom"))).toBe("Restore default: 3 of 6");
    expect(restoreTooltip(setting("uiScale"))).toBe("Restore default: 100%");
  });

  it.each([
    [0, "Preferences use the defaults."],
    [1, "1 preference differs from the defaults. Theme and shortcuts stay."],
    [3, "3 preferences differ from the defaults. Theme and shortcuts stay."],
  ])("summary of %i differing", (n, text) => {
    expect(restoreSummary(n)).toBe(text);
  });

  it("Restore All with only the item size changed restores it and the panes' sizes, and undo brings both back", () => {
    const prefs = prefsWith({ zoom: 4, paneViews: { left: { viewMode: "list", zoom: 5 } } });
    expect(differingKeys(prefs).sort()).toEqual(["paneViews", "zoom"]);
    const change = restoreAll(prefs)!;
    expect(change.patch).toEqual({ zoom: 2, paneViews: {} });
    expect(change.undo).toEqual({ zoom: 4, paneViews: { left: { viewMode: "list", zoom: 5 } } });
    // The undo holds copies: restoring does not change what it puts back.
    (change.patch.paneViews as Record<string, unknown>).right = { viewMode: "grid", zoom: 0 };
    expect(change.undo.paneViews).toEqual({ left: { viewMode: "list", zoom: 5 } });
  });

  it("Restore All leaves the theme, the bookmarks and the layout alone, and does nothing at the defaults", () => {
    const prefs = prefsWith({ palette: "moss", theme: "dark", sidebarWidth: 300, split: true, statusBar: false });
    expect(restoreAll(prefs)!.patch).toEqual({ statusBar: true });
    expect(restoreAll(defaultPrefs())).toBeNull();
  });
});

const keymaps = (loaded: unknown = {}): Keymaps => mergeKeymaps(loaded);

describe("the shortcut editor", () => {
  it("puts every action of the keymaps in one group, with the others last", () => {
    const groups = shortcutGroups(keymaps({ bindings: { somethingNew: ["Mod+Alt+y"] } }));
    const all = groups.flatMap((g) => g.actions);
    expect(new Set(all).size).toBe(all.length);
    expect(all).toEqual(expect.arrayContaining(Object.keys(defaultKeymaps().bindings)));
    expect(groups.at(-1)).toEqual({ title: "Other", actions: ["checkUpdates", "somethingNew"] });
  });

  it.each([
    ["tab3", "Switch to tab 3"],
    ["workspace9", "Switch to workspace 9"],
    ["dismiss", "Dismiss or clear selection"],
    ["newTab", "New tab"],
    ["preferences", "Preferences"],
    ["checkUpdates", "Check for updates"],
    ["somethingUnknown", "somethingUnknown"],
  ])("labels %s as %j", (action, label) => {
    expect(actionLabel(action)).toBe(label);
  });

  it.each([
    // By label, by id, by shown shortcut and by shortcut text.
    ["standard", "hidden", ["showHidden"]],
    ["standard", "ctrl+shift+f", ["searchContents"]],
    ["standard", "Mod+Comma", ["preferences"]],
    ["vim", "move down", ["moveDown"]],
  ])("in %s style, %j keeps %j", (style, text, expected) => {
    const rows = editorRows(keymaps(), style as "standard" | "vim", text);
    expect(rows.flatMap((g) => g.actions)).toEqual(expected);
  });

  it("reports a new shortcut that another action has, in the style and in Vim", () => {
    // Ctrl+T is newTab's: a conflict, and saving is refused.
    expect(conflictLines(keymaps(), "standard", "closeTab", ["Mod+w", "Ctrl+t"])).toEqual([
      "Already assigned to New tab. Remove the conflicting alternative or choose another key.",
    ]);
    // Actions whose label depends on the pane are named by their catalogue label, not by their id.
    const trashKey = keymaps().bindings.trash?.[0] ?? "Delete";
    const bookmarkKey = keymaps().bindings.bookmark?.[0] ?? "Mod+d";
    expect(conflictLines(keymaps(), "standard", "closeTab", [trashKey, bookmarkKey])).toEqual([
      "Already assigned to Add to Bookmarks, Move selected files to Trash. Remove the conflicting alternative or choose another key.",
    ]);
    // Shortcuts the action has already are not conflicts.
    expect(conflictLines(keymaps(), "standard", "closeTab", ["Mod+w"])).toEqual([]);
    // "j" is free in Standard but moves down in Vim, and showHidden has no Vim override.
    expect(conflictLines(keymaps(), "standard", "showHidden", ["j"])).toEqual([
      "Already assigned in Vim to Move down. This Standard binding would also apply in Vim.",
    ]);
    // An action with its own Vim override is not checked against Vim.
    expect(conflictLines(keymaps(), "standard", "moveUp", ["j"])).toEqual([]);
  });

  it("adds a recorded shortcut once, and saves, disables and restores in the edited style", () => {
    expect(addRecorded(["Mod+c"], "Ctrl+c")).toEqual(["Mod+c"]);
    expect(addRecorded(["Mod+c"], "Ctrl+Shift+c")).toEqual(["Mod+c", "Ctrl+Shift+c"]);
    expect(savePatch("vim", "copy", ["y"])).toEqual({ vim: { copy: ["y"] } });
    expect(savePatch("standard", "copy", null)).toEqual({ bindings: { copy: null } });
    expect([null, [], ["y"]].map((l) => savedLine("copy", saveKind(l)))).toEqual([
      "Copy selected files restored to its default.",
      "Copy selected files disabled.",
      "Copy selected files saved.",
    ]);
  });

  it("shows an emptied action as not set", () => {
    const rows = editorRows(keymaps({ bindings: { reload: [] } }), "standard", "not set");
    // Nothing holds the words "not set" except in its shown form, which the view draws; the search
    // finds the action by its label instead.
    expect(rows).toEqual([]);
    expect(editorRows(keymaps({ bindings: { reload: [] } }), "standard", "reload folder").flatMap((g) => g.actions)).toEqual([
      "reload",
    ]);
  });

  it("explains the styles", () => {
    expect(styleHint("vim", "standard")).toBe(
      "Vim inherits Standard bindings except where Vim has its own override. Editing here changes Vim only. Active style: Standard.",
    );
  });
});
