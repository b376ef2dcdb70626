// The command palette's list, matching and order: the bound actions of the catalogue in its order, then
// the operations panel; a query of words matches labels and ids, ranked by where the words occur.
import {
  IconArrowBackUp,
  IconClipboard,
  IconCommand,
  IconFilePlus,
  IconFolder,
  IconLayout,
  IconSearch,
  IconSettings,
  IconTerminal2,
  IconTrash,
  type Icon,
} from "@tabler/icons-react";

import { escapePattern } from "../format/format";
import { firstShortcut, type BoundActions } from "./bind";

export interface PaletteCommand {
  id: string;
  label: string;
  // The first shortcut text, or "".
  shortcut: string;
  enabled: boolean;
  icon: Icon;
  run(): void;
}

const OPERATIONS_ID = "operations";
const OPERATIONS_LABEL = "Operations: transfers and history";

const ICON_RULES: readonly [RegExp, Icon][] = [
  [/trash|delete/i, IconTrash],
  [/copy|cut|paste/i, IconClipboard],
  [/search|jump|duplicate|cleanFolder/i, IconSearch],
  [/preferences|shortcuts|tags/i, IconSettings],
  [/terminal|connectSsh/i, IconTerminal2],
  [/newDocument/i, IconFilePlus],
  [/tab|pane|split|sidebar|view|workspace|zoom/i, IconLayout],
  [/folder|location|bookmark|home|parent/i, IconFolder],
  [/undo|back|forward|reload/i, IconArrowBackUp],
];

// The icon of a command that has none of its own, by its id.
function fallbackIcon(id: string): Icon {
  return ICON_RULES.find(([re]) => re.test(id))?.[1] ?? IconCommand;
}

// A workspace the palette offers to switch to.
export interface PaletteWorkspace {
  id: string;
  name: string;
  // Neither the active workspace nor open in another window.
  enabled: boolean;
  run(): void;
}

// The palette's rows: every palette action in catalogue order, one row per workspace (the first nine
// with the shortcuts of their positions), then the operations panel.
export function paletteCommands(
  table: BoundActions,
  shortcutOf: (id: string) => string,
  openOperations: () => void,
  workspaces: readonly PaletteWorkspace[] = [],
): PaletteCommand[] {
  const out: PaletteCommand[] = [];
  for (const a of table.values()) {
    if (!a.palette) continue;
    out.push({
      id: a.id,
      label: a.label,
      shortcut: firstShortcut(shortcutOf(a.id)),
      enabled: a.enabled,
      icon: a.icon ?? fallbackIcon(a.id),
      run: () => void a.run(),
    });
  }
  workspaces.forEach((w, i) =>
    out.push({
      id: `workspace:${w.id}`,
      label: `Switch to workspace: ${w.name}`,
      shortcut: i < 9 ? firstShortcut(shortcutOf(`workspace${i + 1}`)) : "",
      enabled: w.enabled,
      icon: fallbackIcon("workspace"),
      run: w.run,
    }),
  );
  out.push({
    id: OPERATIONS_ID,
    label: OPERATIONS_LABEL,
    shortcut: "",
    enabled: true,
    icon: fallbackIcon(OPERATIONS_ID),
    run: openOperations,
  });
  return out;
}

const termsOf = (query: string): string[] => query.toLowerCase().split(/\s+/).filter(Boolean);

// 0: no terms, or the label begins with the terms joined by spaces; 1: every term starts a word of the
// label; 2: otherwise.
export function rankOf(label: string, terms: readonly string[]): number {
  const lower = label.toLowerCase();
  if (terms.length === 0 || lower.startsWith(terms.join(" "))) return 0;
  return terms.every((t) => new RegExp(`\\b${escapePattern(t)}`, "u").test(lower)) ? 1 : 2;
}

// The commands that match every term (in the label or the id), enabled ones first, then by rank, then
// in list order.
export function matchCommands(query: string, commands: readonly PaletteCommand[]): PaletteCommand[] {
  const terms = termsOf(query);
  return commands
    .map((command, index) => ({ command, index, rank: rankOf(command.label, terms) }))
    .filter(({ command }) => {
      const text = `${command.label} ${command.id}`.toLowerCase();
      return terms.every((t) => text.includes(t));
    })
    .sort((a, b) => Number(b.command.enabled) - Number(a.command.enabled) || a.rank - b.rank || a.index - b.index)
    .map(({ command }) => command);
}

// The label cut into runs, those matching a term (case-insensitively) marked.
export function highlightRuns(label: string, query: string): { text: string; marked: boolean }[] {
  const terms = termsOf(query);
  if (terms.length === 0) return [{ text: label, marked: false }];
  const marks = new Array<boolean>(label.length).fill(false);
  const lower = label.toLowerCase();
  for (const t of terms) {
    for (let at = lower.indexOf(t); at >= 0; at = lower.indexOf(t, at + 1)) marks.fill(true, at, at + t.length);
  }
  const runs: { text: string; marked: boolean }[] = [];
  for (let i = 0; i < label.length; i++) {
    const last = runs[runs.length - 1];
    if (last && last.marked === marks[i]) last.text += label[i];
    else runs.push({ text: label[i], marked: marks[i] });
  }
  return runs;
}
