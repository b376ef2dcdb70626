// Actions that only make sense for one kind of file (extracting archives): which of them apply to the
// chosen entries, in this order. The command bar shows the first that applies.
import { IconFolderDown, IconFolderPlus, type Icon } from "@tabler/icons-react";

import { extractable } from "../archives/model";
import type { ShownEntry } from "../files/visible";
import type { Capabilities } from "../state/types";
import type { ActionContext } from "./catalogue";

export interface TypeAction {
  id: string;
  label: string;
  icon: Icon;
  // Takes several entries at once.
  multiple: boolean;
  // Every entry is of its kind.
  accepts(entries: readonly ShownEntry[]): boolean;
  // Capabilities the tab's location must have for it to run.
  requires: readonly (keyof Capabilities)[];
  run(c: ActionContext): void;
}

export const TYPE_ACTIONS: readonly TypeAction[] = [
  {
    id: "archive.extract-here",
    label: "Extract Here",
    icon: IconFolderDown,
    multiple: true,
    accepts: extractable,
    requires: ["write"],
    run: (c) => c.host.extract(c, "here"),
  },
  {
    id: "archive.extract-folder",
    label: "Extract to Folder",
    icon: IconFolderPlus,
    multiple: true,
    accepts: extractable,
    requires: ["write"],
    run: (c) => c.host.extract(c, "folder"),
  },
];

// The type actions that apply to the entries, in registry order (none for no entries).
export function applicableTypeActions(entries: readonly ShownEntry[]): TypeAction[] {
  if (entries.length === 0) return [];
  return TYPE_ACTIONS.filter((a) => (a.multiple || entries.length === 1) && a.accepts(entries));
}

// A type action can run in the tab: it is available and has every capability the action requires.
export function typeActionRuns(a: TypeAction, c: Pick<ActionContext, "tab">): boolean {
  return !c.tab.unavailable && a.requires.every((k) => c.tab.capabilities[k] === true);
}
