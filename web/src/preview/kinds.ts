// Which preview an entry gets, and the key that says when a shown preview is stale.
import { kindOf } from "../files/kinds";
import type { FileKind } from "../files/kinds";

export type PreviewKind =
  "none" | "text" | "document" | "book" | "presentation" | "spreadsheet" | "image" | "pdf" | "video" | "audio";

export interface PreviewEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified: number | null;
  mode: number | null;
  is_symlink: boolean;
  child_count?: number | null;
  // The entry's tags, when the listing carries them.
  tags?: readonly string[] | null;
}

// The lower-cased text after the last dot, when that dot is not the first character.
function extension(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

const TEXT_KINDS: ReadonlySet<FileKind> = new Set(["text", "code", "script", "data"]);
const OWN_KINDS: ReadonlySet<FileKind> = new Set(["image", "pdf", "video", "audio"]);

export function previewKind(entry: PreviewEntry): PreviewKind {
  if (entry.is_dir) return "none";
  const kind = kindOf(entry);
  if (TEXT_KINDS.has(kind)) return "text";
  switch (extension(entry.name)) {
    case "doc":
    case "docx":
      return "document";
    case "epub":
      return "book";
    case "ppt":
    case "pptx":
      return "presentation";
    case "xls":
    case "xlsx":
      return "spreadsheet";
  }
  if (OWN_KINDS.has(kind)) return kind as PreviewKind;
  return "none";
}

export function versionKey(entry: PreviewEntry): string {
  return JSON.stringify([entry.path, entry.modified, entry.size, entry.name, entry.is_dir, entry.mode]);
}

// "—" when not finite; H:MM:SS with hours, else M:SS.
export function durationText(seconds: number): string {
  if (!Number.isFinite(seconds)) return "—";
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}
