import { describe, expect, it } from "vitest";

import { defaultKeymaps, effectiveBindings } from "./keymaps";
import {
  displayShortcut,
  equivalentShortcuts,
  matchesShortcut,
  recordShortcut,
  resolveKey,
  shortcutConflicts,
  shortcutLabel,
  type KeyPress,
} from "./shortcuts";

// "Ctrl+Shift+ArrowUp" style description of a key press; `code` for the physical key.
function press(chord: string, code?: string, extra: Partial<KeyPress> = {}): KeyPress {
  const names = chord.split("+");
  const key = chord.endsWith("++") ? "+" : names.pop()!;
  const has = (m: string) => names.includes(m);
  return {
    key,
    code,
    ctrlKey: has("Ctrl"),
    altKey: has("Alt"),
    shiftKey: has("Shift"),
    metaKey: has("Meta"),
    ...extra,
  };
}

const standard = effectiveBindings(defaultKeymaps(), "standard");
const vim = effectiveBindings(defaultKeymaps(), "vim");
const named = (b: typeof vim) => (b === vim ? "vim" : "standard");

describe("matching a shortcut against a key press", () => {
  it.each([
    ["Mod+c", "Ctrl+c", undefined, true],
    ["Mod+c", "Meta+c", undefined, true],
    ["Mod+c", "c", undefined, false],
    ["Mod+c", "Ctrl+Shift+C", undefined, false],
    ["Ctrl+c", "Meta+c", undefined, false],
    ["Ctrl+c", "Ctrl+Meta+c", undefined, false],
    ["Meta+c", "Meta+c", undefined, true],
    ["Shift+g", "Shift+G", undefined, true],
    ["g", "G", undefined, true],
    ["Mod+Shift+Plus", "Ctrl+Shift++", undefined, true],
    ["Mod+Equal", "Ctrl+=", undefined, true],
    ["Space", " ", undefined, true],
    ["Slash", "/", undefined, true],
    ["Alt+1", "Alt+¡", "Digit1", true],
    ["Alt+1", "Alt+1", "Numpad1", true],
    ["Alt+1", "Alt+2", "Digit1", true],
    ["Alt+ArrowLeft", "ArrowLeft", undefined, false],
    ["arrowleft", "ArrowLeft", undefined, true],
  ])("%s against %s (%s) is %s", (shortcut, event, code, expected) => {
    expect(matchesShortcut(shortcut, press(event, code))).toBe(expected);
  });
});

describe("resolving a key press to an action", () => {
  it.each(
    [
      [standard, "Ctrl+t", undefined, "newTab"],
      [standard, "Meta+t", undefined, "newTab"],
      [standard, "j", undefined, null],
      [vim, "j", undefined, "moveDown"],
      [vim, "ArrowLeft", undefined, "parent"],
      [standard, "ArrowLeft", undefined, "moveLeft"],
      [vim, "G", undefined, "firstItem"],
      [vim, "Shift+G", undefined, "lastItem"],
      [vim, " ", undefined, "jump"],
      [standard, " ", undefined, "preview"],
      [standard, "Ctrl+Shift+ArrowUp", undefined, "moveUp"],
      [standard, "Shift+ArrowDown", undefined, "moveDown"],
      [standard, "Ctrl+Meta+Shift+End", undefined, "lastItem"],
      [standard, "Shift+PageDown", undefined, "pageDown"],
      [standard, "Ctrl+Shift+PageDown", undefined, "nextTerminal"],
      [standard, "Ctrl+PageDown", undefined, "nextTab"],
      [standard, "Alt+Shift+ArrowDown", undefined, null],
      [standard, "Alt+ArrowDown", undefined, "openCursor"],
      [standard, "Ctrl+Shift+F6", undefined, null],
      [standard, "Ctrl+Shift++", undefined, "zoomIn"],
      [standard, "Ctrl+Alt+Shift++", undefined, "uiScaleUp"],
      [standard, "Alt+!", "Digit1", "tab1"],
      [standard, "Ctrl+Alt+3", "Digit3", "workspace3"],
      [standard, "Ctrl+Shift+?", undefined, "shortcuts"],
      [standard, "Shift+Enter", undefined, "openInTab"],
      // X11 leaves some keys unidentified: their physical key decides.
      [standard, "Ctrl+Shift+Unidentified", "Tab", "previousTab"],
      [standard, "Ctrl+Unidentified", "Tab", "nextTab"],
      [standard, "Ctrl+Unidentified", "KeyT", "newTab"],
      [standard, "Ctrl+Unidentified", "ShiftLeft", null],
    ].map(([b, ...rest]) => [named(b as typeof vim), ...rest]),
  )("%s: %s (%s) resolves to %s", (mode, event, code, action) => {
    const bindings = mode === "vim" ? vim : standard;
    expect(resolveKey(bindings, press(event as string, code as string | undefined))).toBe(action);
  });

  it("takes the first matching action in stored order", () => {
    expect(resolveKey({ a: ["Mod+x"], b: ["Ctrl+x"] }, press("Ctrl+x"))).toBe("a");
    expect(resolveKey({ b: ["Ctrl+x"], a: ["Mod+x"] }, press("Ctrl+x"))).toBe("b");
  });

  it("resolves nothing during composition or with AltGraph held", () => {
    expect(resolveKey(standard, press("Ctrl+t", undefined, { isComposing: true }))).toBeNull();
    const altGr = press("Ctrl+Alt+t", undefined, { getModifierState: (k) => k === "AltGraph" });
    expect(resolveKey({ x: ["Mod+Alt+t"] }, altGr)).toBeNull();
  });
});

describe("recording a key press", () => {
  it.each([
    ["Shift+!", "Digit1", "Shift+1"],
    ["Ctrl+Alt+Shift+Meta+A", "KeyA", "Ctrl+Alt+Shift+Meta+a"],
    ["Ctrl++", "Equal", "Ctrl+Plus"],
    ["Shift+?", "Slash", "Shift+Question"],
    [" ", "Space", "Space"],
    ["Alt+ArrowLeft", "ArrowLeft", "Alt+ArrowLeft"],
    ["F5", "F5", "F5"],
    ["é", "Quote", "é"],
    ["Ctrl+Shift", "ShiftLeft", null],
    ["Control", "ControlLeft", null],
    ["Dead", "BracketLeft", null],
    ["CapsLock", "CapsLock", null],
  ])("%s (%s) records as %s", (event, code, text) => {
    expect(recordShortcut(press(event, code))).toBe(text);
  });

  it("records nothing with AltGraph held or during composition", () => {
    expect(recordShortcut(press("q", "KeyQ", { getModifierState: (k) => k === "AltGraph" }))).toBeNull();
    expect(recordShortcut(press("a", "KeyA", { isComposing: true }))).toBeNull();
    expect(recordShortcut(press("", undefined))).toBeNull();
  });
});

describe("equivalent shortcuts", () => {
  it.each([
    ["Mod+c", "Ctrl+c", true],
    ["Mod+c", "Meta+c", true],
    ["Mod+c", "Ctrl+Meta+c", true],
    ["Mod+c", "Meta+Shift+c", false],
    ["Mod+c", "c", false],
    ["Ctrl+c", "Meta+c", false],
    ["Mod+Shift+Plus", "Ctrl+Shift++", true],
    ["Mod+Equal", "Ctrl+=", true],
    ["Shift+g", "Shift+G", true],
    ["Alt+x", "x", false],
    ["Mod+k", "Mod+Alt+k", false],
  ])("%s ~ %s is %s", (a, b, expected) => {
    expect(equivalentShortcuts(a, b)).toBe(expected);
    expect(equivalentShortcuts(b, a)).toBe(expected);
  });
});

describe("conflicts", () => {
  it("lists each colliding shortcut of the other actions once", () => {
    const bindings = { jump: ["Mod+k", "Mod+g"], other: ["Ctrl+k", "Ctrl+k", "F1"], third: ["Meta+g"], free: ["x"] };
    expect(shortcutConflicts(bindings, "jump", ["Mod+k", "Ctrl+k", "Mod+g"])).toEqual([
      { action: "other", shortcut: "Ctrl+k" },
      { action: "third", shortcut: "Meta+g" },
    ]);
  });

  it("finds the default collision between copy and a new binding", () => {
    expect(shortcutConflicts(standard, "custom", ["Ctrl+c"])).toEqual([{ action: "copy", shortcut: "Mod+c" }]);
    expect(shortcutConflicts(standard, "copy", ["Mod+c"])).toEqual([]);
  });
});

describe("showing shortcuts", () => {
  it.each([
    ["Mod+Shift+f", "Ctrl+Shift+F"],
    ["Alt+ArrowLeft", "Alt+←"],
    ["Shift+Mod+Meta+Alt+Ctrl+x", "Ctrl+Ctrl+Alt+Shift+Super+X"],
    ["Mod+Shift+Plus", "Ctrl+Shift++"],
    ["Ctrl++", "Ctrl++"],
    ["Mod+Comma", "Ctrl+,"],
    ["Space", "Space"],
    ["Mod+Space", "Ctrl+Space"],
    ["Escape", "Esc"],
    ["Shift+Delete", "Shift+Del"],
    ["Mod+PageDown", "Ctrl+PgDn"],
    ["h", "h"],
    ["Shift+g", "Shift+G"],
    ["F5", "F5"],
  ])("%s shows as %s", (text, shown) => {
    expect(displayShortcut(text)).toBe(shown);
  });

  it("joins an action's shortcuts with slashes", () => {
    expect(shortcutLabel(standard, "reload")).toBe("F5 / Ctrl+R");
    expect(shortcutLabel(standard, "newWindow")).toBe("");
    expect(shortcutLabel(standard, "unknown")).toBe("");
  });
});
