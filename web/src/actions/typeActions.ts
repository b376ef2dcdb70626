// Actions that only make sense for one kind of file (extracting archives, reducing PDF files and
// pictures): which of them apply to the
// chosen entries, in this order. The command bar shows the first that applies; the preview hosts show
// them all as buttons.
import { IconFileTypePdf, IconFolderDown, IconFolderOpen, IconFolderPlus, IconPhotoDown, type Icon } from "@tabler/icons-react";

import { showExtract } from "../archives/ExtractDialog";
import { extractable } from "../archives/model";
import { reportError } from "../failures";
import type { ShownEntry } from "../files/visible";
import { reducibleImage, reduciblePdf, showReduceImages, showReducePdf, type ReduceRequest } from "../reduce";
import type { TypeActionButton } from "../preview/TypeActions";
import { readOutcome } from "../state/outcome";
import type { Capabilities } from "../state/types";
import type { ActionContext } from "./catalogue";

interface TypeAction {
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

// Asks for a folder to extract the chosen archives to, then extracts them there.
export function extractTo(c: ActionContext): void {
  showExtract({
    paneId: c.paneId,
    tabId: c.tab.id,
    fileNames: c.files.map((f) => f.reference ?? f.name),
    firstPath: c.files[0].path,
    done: (o, tabId) => c.host.renames.flow.applyOutcome(readOutcome(o), tabId, c.tab.current_path),
    failed: reportError,
  });
}

// What the reduce dialogs need of the chosen entries and the window.
function reduceRequest(c: ActionContext): ReduceRequest {
  return {
    paneId: c.paneId,
    tabId: c.tab.id,
    files: c.files.map((f) => ({ key: f.reference ?? f.name, name: f.name, path: f.path, size: f.size })),
    done: (o, tabId) => c.host.renames.flow.applyOutcome(readOutcome(o), tabId, c.tab.current_path),
    failed: reportError,
  };
}

const TYPE_ACTIONS: readonly TypeAction[] = [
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
  {
    // The destination is another folder, so the archive's own folder need not be writable.
    id: "archive.extract-to",
    label: "Extract To\u2026",
    icon: IconFolderOpen,
    multiple: true,
    accepts: extractable,
    requires: [],
    run: extractTo,
  },
  {
    id: "pdf.reduce-size",
    label: "Reduce PDF Size\u2026",
    icon: IconFileTypePdf,
    multiple: true,
    accepts: (entries) => entries.every(reduciblePdf),
    requires: ["write"],
    run: (c) => showReducePdf(reduceRequest(c)),
  },
  {
    id: "image.reduce-size",
    label: "Reduce Image Size\u2026",
    icon: IconPhotoDown,
    multiple: true,
    accepts: (entries) => entries.every(reducibleImage),
    requires: ["write"],
    run: (c) => showReduceImages(reduceRequest(c)),
  },
];

// The registry's action of that id.
export function typeAction(id: string): TypeAction {
  const found = TYPE_ACTIONS.find((a) => a.id === id);
  if (!found) throw new Error(`no type action ${id}`);
  return found;
}

// The type actions that apply to the entries, in registry order (none for no entries).
export function applicableTypeActions(entries: readonly ShownEntry[]): TypeAction[] {
  if (entries.length === 0) return [];
  return TYPE_ACTIONS.filter((a) => (a.multiple || entries.length === 1) && a.accepts(entries));
}

// A type action can run in the tab: it is available and has every capability the action requires.
export function typeActionRuns(a: TypeAction, c: Pick<ActionContext, "tab">): boolean {
  return !c.tab.unavailable && a.requires.every((k) => c.tab.capabilities[k] === true);
}

// A type action as a preview host shows it: a small button, disabled while it cannot run.
export type { TypeActionButton };

// The buttons of the type actions that apply to the context's entries; none in the trash, where the
// command bar and the menus offer none either.
export function typeActionButtons(c: ActionContext): TypeActionButton[] {
  if (c.inTrash) return [];
  return applicableTypeActions(c.files).map((a) => ({
    id: a.id,
    label: a.label,
    icon: a.icon,
    enabled: typeActionRuns(a, c),
    run: () => a.run(c),
  }));
}
