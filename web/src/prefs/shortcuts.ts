// Shortcut texts: zero or more modifiers ("Mod", "Ctrl", "Alt", "Shift", "Meta") and one key, joined by
// "+". "Mod" is Ctrl, or the command key on a Mac keyboard: it matches either.
import type { Bindings } from "./keymaps";

// Names that stand for characters in shortcut texts.
export const KEY_NAMES: Readonly<Record<string, string>> = {
  Space: " ",
  Plus: "+",
  Equal: "=",
  Minus: "-",
  Comma: ",",
  Slash: "/",
  Question: "?",
};

const KEY_LABELS: Readonly<Record<string, string>> = {
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Escape: "Esc",
  Delete: "Del",
  Backspace: "Backspace",
  Enter: "Enter",
  Tab: "Tab",
  Space: "Space",
  PageUp: "PgUp",
  PageDown: "PgDn",
};

const MODIFIER_LABELS: Readonly<Record<string, string>> = {
  Ctrl: "Ctrl",
  Mod: "Ctrl",
  Alt: "Alt",
  Shift: "Shift",
  Meta: "Super",
};

const DISPLAY_ORDER = ["Ctrl", "Mod", "Alt", "Shift", "Meta"];

// Keys that are modifiers or locks by themselves: never recorded as a shortcut's key.
const NOT_KEYS = new Set([
  "Alt",
  "AltGraph",
  "CapsLock",
  "Control",
  "Fn",
  "FnLock",
  "Hyper",
  "Meta",
  "NumLock",
  "OS",
  "ScrollLock",
  "Shift",
  "Super",
  "Symbol",
  "SymbolLock",
  "Dead",
  "Process",
  "Unidentified",
]);

const MOVEMENT_ACTIONS = ["moveDown", "moveUp", "moveLeft", "moveRight", "pageDown", "pageUp", "firstItem", "lastItem"];

// What a key press handler needs of a keyboard event.
export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  getModifierState?(key: string): boolean;
}

interface ParsedShortcut {
  modifiers: Set<string>;
  key: string;
}

export function parseShortcut(text: string): ParsedShortcut {
  // "Ctrl++" (an empty last part) has the key "+".
  if (text.endsWith("+")) {
    const rest = text.slice(0, -1).replace(/\+$/, "");
    return { modifiers: new Set(rest.split("+").filter((p) => p !== "")), key: "+" };
  }
  const parts = text.split("+");
  const key = parts.pop() ?? "";
  return { modifiers: new Set(parts.filter((p) => p !== "")), key };
}

// The character a key stands for, in lower case, for comparisons.
function keyChar(key: string): string {
  return (KEY_NAMES[key] ?? key).toLowerCase();
}

function digitOfCode(code: string | undefined): string | null {
  const m = /^Digit([0-9])$/.exec(code ?? "");
  return m ? m[1] : null;
}

// The key of a press whose key the system left unidentified (X11 reports Ctrl+Shift+Tab so), read
// from its physical key: "KeyA" is "a", "Digit1" is "1", named keys ("Tab", "F5", "ArrowLeft") are
// their own names.
const NAMED_CODES =
  /^(?:Tab|Enter|Escape|Backspace|Delete|Insert|Home|End|PageUp|PageDown|Arrow(?:Up|Down|Left|Right)|F[0-9]{1,2}|ContextMenu)$/;
function keyOfPress(e: KeyPress): string {
  if (e.key && e.key !== "Unidentified") return e.key;
  const code = e.code ?? "";
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = digitOfCode(code);
  if (digit !== null) return digit;
  if (code === "Space") return " ";
  return NAMED_CODES.test(code) ? code : e.key;
}

function altGraph(e: KeyPress): boolean {
  try {
    return e.getModifierState?.("AltGraph") ?? false;
  } catch {
    return false;
  }
}

interface Held {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
}

function matchesWith(s: ParsedShortcut, e: KeyPress, held: Held): boolean {
  const keyMatches = keyChar(s.key) === keyOfPress(e).toLowerCase() || (/^[0-9]$/.test(s.key) && digitOfCode(e.code) === s.key);
  if (!keyMatches) return false;
  if (s.modifiers.has("Mod")) {
    if (!held.ctrl && !held.meta) return false;
  } else if (held.ctrl !== s.modifiers.has("Ctrl") || held.meta !== s.modifiers.has("Meta")) {
    return false;
  }
  return held.alt === s.modifiers.has("Alt") && held.shift === s.modifiers.has("Shift");
}

function heldOf(e: KeyPress): Held {
  return { ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, meta: e.metaKey };
}

export function matchesShortcut(text: string, e: KeyPress): boolean {
  return matchesWith(parseShortcut(text), e, heldOf(e));
}

// The action a key press runs: the first one in stored order with a matching shortcut. Failing that,
// a movement action that matches with some of the held Shift, Ctrl and Meta released (so Shift+ArrowDown
// still moves; the view reads Shift itself to extend the selection).
export function resolveKey(bindings: Bindings, e: KeyPress): string | null {
  if (e.isComposing || altGraph(e)) return null;
  const held = heldOf(e);
  const parsed = Object.entries(bindings).map(([action, list]) => [action, list.map(parseShortcut)] as const);
  for (const [action, list] of parsed) {
    if (list.some((s) => matchesWith(s, e, held))) return action;
  }
  if (held.alt) return null;
  const mask = (held.shift ? 1 : 0) | (held.ctrl ? 2 : 0) | (held.meta ? 4 : 0);
  if (mask === 0) return null;
  for (const subset of [1, 2, 4, 3, 5, 6, 7]) {
    if ((subset & mask) !== subset) continue;
    const reduced: Held = {
      ctrl: held.ctrl && !(subset & 2),
      alt: false,
      shift: held.shift && !(subset & 1),
      meta: held.meta && !(subset & 4),
    };
    for (const action of MOVEMENT_ACTIONS) {
      const list = bindings[action];
      if (list && list.some((t) => matchesWith(parseShortcut(t), e, reduced))) return action;
    }
  }
  return null;
}

// The shortcut text of a key press, for the shortcut editor; null for presses that cannot be one.
export function recordShortcut(e: KeyPress): string | null {
  if (altGraph(e) || !e.key || e.isComposing || NOT_KEYS.has(e.key)) return null;
  let key = digitOfCode(e.code);
  if (key === null) {
    const name = Object.keys(KEY_NAMES).find((n) => KEY_NAMES[n] === e.key);
    if (name) key = name;
    else if ([...e.key].length === 1) key = e.key.toLowerCase();
    else key = e.key;
  }
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Meta");
  parts.push(key);
  return parts.join("+");
}

function satisfied(s: ParsedShortcut, ctrl: boolean, meta: boolean): boolean {
  if (s.modifiers.has("Mod")) return ctrl || meta;
  return ctrl === s.modifiers.has("Ctrl") && meta === s.modifiers.has("Meta");
}

// Whether two shortcut texts can be triggered by the same key press.
export function equivalentShortcuts(a: string, b: string): boolean {
  const x = parseShortcut(a);
  const y = parseShortcut(b);
  if (keyChar(x.key) !== keyChar(y.key)) return false;
  if (x.modifiers.has("Alt") !== y.modifiers.has("Alt")) return false;
  if (x.modifiers.has("Shift") !== y.modifiers.has("Shift")) return false;
  for (const ctrl of [false, true]) {
    for (const meta of [false, true]) {
      if (satisfied(x, ctrl, meta) && satisfied(y, ctrl, meta)) return true;
    }
  }
  return false;
}

export interface ShortcutConflict {
  action: string;
  shortcut: string;
}

// The shortcuts of other actions that collide with the given shortcuts of an action, each once.
export function shortcutConflicts(bindings: Bindings, action: string, shortcuts: string[]): ShortcutConflict[] {
  const out: ShortcutConflict[] = [];
  for (const [other, list] of Object.entries(bindings)) {
    if (other === action) continue;
    const seen = new Set<string>();
    for (const shortcut of list) {
      if (seen.has(shortcut)) continue;
      if (shortcuts.some((s) => equivalentShortcuts(s, shortcut))) {
        seen.add(shortcut);
        out.push({ action: other, shortcut });
      }
    }
  }
  return out;
}

// A shortcut as shown to the user: "Mod+Shift+f" is "Ctrl+Shift+F", "Alt+ArrowLeft" is "Alt+←".
export function displayShortcut(text: string): string {
  const { modifiers, key } = parseShortcut(text);
  const shown = DISPLAY_ORDER.filter((m) => modifiers.has(m)).map((m) => MODIFIER_LABELS[m]);
  let label = KEY_LABELS[key] ?? KEY_NAMES[key] ?? key;
  if (shown.length > 0 && [...label].length === 1) label = label.toUpperCase();
  return [...shown, label].join("+");
}

// All shortcuts of an action as shown: "F5 / Ctrl+R"; empty when it has none.
export function shortcutLabel(bindings: Bindings, action: string): string {
  return (bindings[action] ?? []).map(displayShortcut).join(" / ");
}
