// Editing a previewed text file: the edit records kept for the life of the window (one per path) and the
// steps of an editing session over a `preview_text` answer, with its save, conflict and discard rules.
import { confirm } from "../menus/store";
import type { TextContent } from "./load";

interface EditRecord {
  revision: string;
  // Null while the session is open without unsaved changes.
  text: string | null;
}

const records = new Map<string, EditRecord>();

export const editRecord = (path: string): EditRecord | undefined => records.get(path);
export const dropEditRecord = (path: string): void => void records.delete(path);
export const isDirty = (path: string): boolean => (records.get(path)?.text ?? null) !== null;

// One editing session: the text in the editor, the last saved text, the revision the next save is made
// against, and whether the file changed on disk under unsaved edits.
export interface Editor {
  text: string;
  baseline: string;
  base: string;
  conflict: boolean;
  saving: boolean;
  error: string | null;
  // A conflict was shown or a save failed: closing the session reloads the preview.
  stale: boolean;
}

const sameText = (a: string, b: string) => a.replace(/\r\n/g, "\n") === b.replace(/\r\n/g, "\n");

export const isChanged = (e: Editor): boolean => e.conflict || !sameText(e.text, e.baseline);

// Opens a session on the answer: a new one (`start`), or again the one the path's record keeps. Null when
// the answer may not be saved, or when there is no record and the session is not being started.
export function openEditor(path: string, content: TextContent, start: boolean): Editor | null {
  if (content.revision === null) return null;
  let record = records.get(path);
  if (!record) {
    if (!start) return null;
    record = { revision: content.revision, text: null };
  }
  const conflict = record.text !== null && record.revision !== content.revision;
  const base = conflict ? record.revision : content.revision;
  records.set(path, { revision: base, text: record.text });
  return {
    text: record.text ?? content.text,
    baseline: content.text,
    base,
    conflict,
    saving: false,
    error: null,
    stale: conflict,
  };
}

// The editor's text changed: the record keeps it while it differs from the saved text.
export function typed(path: string, e: Editor, text: string): Editor {
  const next = { ...e, text };
  records.set(path, { revision: e.base, text: isChanged(next) ? text : null });
  return next;
}

export interface SaveAnswer<O> {
  outcome: O;
  revision: string;
}

// Saves the editor's text against its base revision, or, for "Replace with my edits", against the
// revision of the version now on disk. `update` receives the session while saving and when done.
export async function saveEditor<O>(
  path: string,
  e: Editor,
  save: (text: string, revision: string) => Promise<SaveAnswer<O>>,
  applied: (outcome: O) => void,
  update: (e: Editor) => void,
  replaceOn?: string,
): Promise<void> {
  const base = replaceOn ?? e.base;
  const saving: Editor = { ...e, base, conflict: false, saving: true, error: null };
  records.set(path, { revision: base, text: null });
  update(saving);
  let answer: SaveAnswer<O>;
  try {
    answer = await save(e.text, base);
  } catch (error) {
    records.set(path, { revision: base, text: e.text });
    const message = error instanceof Error ? error.message : String((error as { message?: unknown })?.message ?? error);
    update({ ...saving, saving: false, error: message.replace(/^Error: /, ""), stale: true });
    return;
  }
  records.set(path, { revision: answer.revision, text: null });
  update({ ...saving, saving: false, base: answer.revision, baseline: e.text });
  applied(answer.outcome);
}

// "Done", "Discard" and "Discard my edits": the session ends and its record goes. True when the preview
// should be read again (after a conflict or a failed save).
export function closeEditor(path: string, e: Editor): boolean {
  records.delete(path);
  return e.stale;
}

// Before a host closes the preview of a dirty file or moves to another one: asks whether to drop the
// edits. True when there were none or the user chose to discard them.
export async function confirmDiscard(path: string, name: string): Promise<boolean> {
  if (!isDirty(path)) return true;
  const yes = await confirm({
    title: "Discard unsaved edits?",
    message: `Your changes to “${name}” have not been saved.`,
    confirmLabel: "Discard Edits",
    danger: true,
  });
  if (yes) records.delete(path);
  return yes;
}
