// The naming rules of new folders and documents and of renaming in place: the first free name, the
// part of a name selected when editing starts, the typed text cleaned of line breaks, and what a
// commit of the typed text does.

export const NEW_FOLDER_NAME = "Untitled Folder";
const NEW_DOCUMENT_NAME = "Untitled Document";
export const SLASH_REFUSED = "A name cannot contain \u201c/\u201d";

// A name another entry of the folder already has.
export function nameTaken(name: string): string {
  return `\u201c${name}\u201d already exists in this folder. Choose another name.`;
}

// The first of `base`, "<base> 2", "<base> 3", … that is not taken.
export function firstFree(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) {
    const name = `${base} ${n}`;
    if (!taken.has(name)) return name;
  }
}

// A name split at its last "." after the first character: ["report", ".odt"]; a name without such a
// dot is all stem: [".profile", ""].
function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

// The name of a new document from a template (by the template's file name), or "Untitled Document".
export function newDocumentName(template: string | null, taken: ReadonlySet<string>): string {
  if (template === null) return firstFree(NEW_DOCUMENT_NAME, taken);
  const [stem, ext] = splitExtension(template);
  if (!taken.has(template)) return template;
  for (let n = 2; ; n++) {
    const name = `${stem} ${n}${ext}`;
    if (!taken.has(name)) return name;
  }
}

// The part of a name selected when renaming starts: a folder's whole name; a file's name up to its
// first "." that is not the first character, else the whole name. Offsets in UTF-16 code units.
export function stemSelection(name: string, isDir: boolean): [number, number] {
  if (isDir) return [0, name.length];
  const dot = name.indexOf(".", 1);
  return [0, dot > 0 ? dot : name.length];
}

// Typed text without its line breaks, and where the caret goes so it stays after the same characters.
export function withoutLineBreaks(text: string, caret: number): { text: string; caret: number } {
  const clean = (s: string) => s.replace(/[\r\n]/g, "");
  const before = clean(text.slice(0, caret));
  return { text: before + clean(text.slice(caret)), caret: before.length };
}

// The renaming in progress: the entry (by entry key) of a tab shown at a location.
export interface RenamingRecord {
  tabId: string;
  name: string;
  // A folder New Folder just created.
  newFolder: boolean;
}

// Tab (+1), Shift+Tab (-1) or neither (0).
export type Direction = -1 | 0 | 1;

type CommitStep =
  // The typed text is empty or unchanged: the same as Escape.
  | { kind: "cancel" }
  // The location cannot be written: renaming just ends.
  | { kind: "end" }
  // Refused before any command; renaming stays.
  | { kind: "refuse"; error: string }
  | { kind: "folderPath"; placeholder: string; folderPath: string }
  | { kind: "rename"; fileName: string; newName: string };

// What committing `typed` for the renaming entry does. `slashes` are the characters that separate
// folders in a typed path ("/", on Windows also "\").
export function commitStep(
  record: RenamingRecord,
  typed: string,
  writable: boolean,
  slashes: readonly string[] = ["/"],
  taken: ReadonlySet<string> = new Set(),
): CommitStep {
  const text = typed.trim();
  if (text === "" || text === record.name) return { kind: "cancel" };
  if (!writable) return { kind: "end" };
  const hasSlash = slashes.some((s) => text.includes(s));
  if (hasSlash && record.newFolder) return { kind: "folderPath", placeholder: record.name, folderPath: text };
  if (text.includes("/")) return { kind: "refuse", error: SLASH_REFUSED };
  // Refused before anything runs, so the typed name stays in the editor to be changed.
  if (taken.has(text)) return { kind: "refuse", error: nameTaken(text) };
  return { kind: "rename", fileName: record.name, newName: text };
}

export interface ShownKey {
  key: string;
  // A search hit (renamed through a prompt, never in place).
  searchHit: boolean;
}

// The entry renaming continues with: the one next to `from` in the shown order in `direction`; none
// when there is none or it is a search hit.
export function continueWith(shown: readonly ShownKey[], from: string, direction: Direction): string | null {
  if (direction === 0) return null;
  const at = shown.findIndex((e) => e.key === from);
  if (at < 0) return null;
  const next = shown[at + direction];
  return next && !next.searchHit ? next.key : null;
}
