// The text formats of copied details: names, paths, Markdown links and tab-separated rows, made safe
// for whatever the text is pasted into.
import { typeLabel } from "../files/kinds";
import { formatCount } from "../format/format";
import type { FileMeta } from "../ipc/commands.gen";
import { displayPath } from "../ipc/paths";

export type DetailsFormat = "names" | "paths" | "markdown" | "tsv";

// What the notice after copying calls each format.
const FORMAT_WORDS: Record<DetailsFormat, string> = {
  names: "filenames",
  paths: "paths",
  markdown: "Markdown links",
  tsv: "file details",
};

export const COPIED_NOTICE_MS = 2200;
export const FOLDER_PATH_NOTICE_MS = 1800;

const UNSAFE = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

// A text with a control character or a line or paragraph separator becomes a JSON string literal with
// those characters escaped as \uXXXX (lower-case hexadecimal); any other text stays as it is.
export function safeText(text: string): string {
  if (!UNSAFE.test(text)) return text;
  return JSON.stringify(text).replace(
    /[\u007f-\u009f\u2028\u2029]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`,
  );
}

export function markdownName(name: string): string {
  return safeText(name).replace(/[\\`*_[\]()<>!|&]/g, (c) => (c === "&" ? "&amp;" : `\\${c}`));
}

const pct = (c: string) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`;

function encodeHost(host: string): string {
  return encodeURIComponent(host)
    .replace(/[!'()*]/g, pct)
    .replace(/%3A/gi, ":")
    .replace(/%40/gi, "@")
    .replace(/%5B/gi, "[")
    .replace(/%5D/gi, "]");
}

function encodePathPart(path: string): string {
  return encodeURI(path).replace(/[?#()[\]<>"'`&]/g, pct);
}

// The file:// address of a display path for a Markdown link.
export function markdownUrl(path: string): string {
  if (/^[A-Za-z]:[\\/]/.test(path)) return `file:///${encodePathPart(path.replace(/\\/g, "/"))}`;
  if (path.startsWith("\\\\")) {
    const rest = path.slice(2).replace(/\\/g, "/");
    const slash = rest.indexOf("/");
    const host = slash < 0 ? rest : rest.slice(0, slash);
    const tail = slash < 0 ? "" : rest.slice(slash);
    return `file://${encodeHost(host)}${encodePathPart(tail)}`;
  }
  if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(path)) return path;
  return `file://${encodePathPart(path.startsWith("/") ? path : `/${path}`)}`;
}

export function tsvCell(value: string): string {
  let cell = safeText(value);
  if (/^\s*[=+\-@]/.test(cell)) cell = `'${cell}`;
  if (/["\t\r\n]/.test(cell)) cell = `"${cell.replace(/"/g, '""')}"`;
  return cell;
}

const TSV_HEADER = ["Name", "Type", "Size (bytes)", "Modified", "Path"];

type Entry = Pick<FileMeta, "name" | "path" | "is_dir" | "size" | "modified"> & Partial<Pick<FileMeta, "is_symlink" | "mode">>;

function tsvRow(e: Entry): string {
  const size = e.is_dir || typeof e.size !== "number" ? "" : String(e.size);
  const modified = typeof e.modified === "number" ? new Date(e.modified).toISOString() : "";
  return [e.name, typeLabel(e as FileMeta), size, modified, displayPath(e.path)].map(tsvCell).join("\t");
}

// The copied text of the entries in a format ("" for no entries).
export function detailsText(entries: readonly Entry[], format: DetailsFormat): string {
  if (entries.length === 0) return "";
  switch (format) {
    case "names":
      return entries.map((e) => safeText(e.name)).join("\n");
    case "paths":
      return entries.map((e) => safeText(displayPath(e.path))).join("\n");
    case "markdown":
      return entries.map((e) => `[${markdownName(e.name)}](${markdownUrl(displayPath(e.path))})`).join("\n");
    case "tsv":
      return [TSV_HEADER.join("\t"), ...entries.map(tsvRow)].join("\n");
  }
}

export function copiedNotice(format: DetailsFormat, count: number): string {
  return `Copied ${FORMAT_WORDS[format]} for ${formatCount(count, "item")}`;
}
