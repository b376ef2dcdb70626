import { describe, expect, it } from "vitest";

import { ACTIONS, defaultKeymaps, effectiveBindings, mergeKeymaps } from "./keymaps";

describe("default keymaps", () => {
  it("binds 121 actions in the stored order", () => {
    expect(ACTIONS).toHaveLength(121);
    expect(new Set(ACTIONS).size).toBe(121);
    expect(ACTIONS.slice(0, 3)).toEqual(["newWindow", "newTab", "closeTab"]);
    expect(ACTIONS.slice(-3)).toEqual(["previewPlacement", "archive", "tags"]);
    const tab = ACTIONS.indexOf("tab1");
    expect(ACTIONS.slice(tab - 1, tab + 10)).toEqual([
      "properties",
      "tab1",
      "tab2",
      "tab3",
      "tab4",
      "tab5",
      "tab6",
      "tab7",
      "tab8",
      "tab9",
      "rename",
    ]);
    expect(Object.keys(defaultKeymaps().bindings)).toEqual(ACTIONS);
  });

  it.each([
    ["newWindow", []],
    ["jump", ["Mod+k", "Mod+g"]],
    ["zoomIn", ["Mod+Equal", "Mod+Shift+Plus"]],
    ["shortcuts", ["F1", "Mod+Slash", "Mod+Shift+Question"]],
    ["tab7", ["Alt+7"]],
    ["workspace3", ["Mod+Alt+3"]],
    ["openInTab", ["Mod+Enter", "Shift+Enter"]],
    ["tags", []],
  ])("%s is bound to %j", (action, shortcuts) => {
    expect(defaultKeymaps().bindings[action]).toEqual(shortcuts);
  });

  it("has 23 vim overrides", () => {
    const { vim } = defaultKeymaps();
    expect(Object.keys(vim)).toHaveLength(23);
    expect(vim.moveLeft).toEqual([]);
    expect(vim.jump).toEqual(["Space", "z", "Mod+k", "Mod+g"]);
    expect(vim.lastItem).toEqual(["Shift+g", "End"]);
  });
});

describe("merging keymaps", () => {
  it("lays loaded lists over the defaults action by action", () => {
    const merged = mergeKeymaps({
      schemaVersion: 1,
      bindings: { copy: ["Ctrl+Insert"], newWindow: ["Mod+n"], custom: ["F12"] },
      vim: { moveDown: [] },
    });
    expect(merged.bindings.copy).toEqual(["Ctrl+Insert"]);
    expect(merged.bindings.newWindow).toEqual(["Mod+n"]);
    expect(merged.bindings.paste).toEqual(["Mod+v"]);
    expect(Object.keys(merged.bindings).slice(0, 121)).toEqual(ACTIONS);
    expect(merged.bindings.custom).toEqual(["F12"]);
    expect(merged.vim.moveDown).toEqual([]);
    expect(merged.vim.moveUp).toEqual(["k", "ArrowUp"]);
  });

  it("ignores entries that are not shortcut lists and answers without groups", () => {
    const merged = mergeKeymaps({ bindings: { copy: "Mod+c", cut: null } });
    expect(merged.bindings.copy).toEqual(["Mod+c"]);
    expect(merged.bindings.cut).toEqual(["Mod+x"]);
    expect(mergeKeymaps(null)).toEqual(defaultKeymaps());
  });

  it("puts the vim lists in place only in vim mode", () => {
    const keymaps = defaultKeymaps();
    expect(effectiveBindings(keymaps, "standard").moveDown).toEqual(["ArrowDown"]);
    const vim = effectiveBindings(keymaps, "vim");
    expect(vim.moveDown).toEqual(["j", "ArrowDown"]);
    expect(vim.moveLeft).toEqual([]);
    expect(Object.keys(vim)).toEqual(ACTIONS);
  });
});
