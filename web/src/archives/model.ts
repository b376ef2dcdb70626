// What the window knows about archives: which entries can be extracted, the formats a new archive can
// take, and the compress dialog's rules (title, preset name, when "Compress" is enabled, what it sends).
import type { ShownEntry } from "../files/visible";
import { displayPath, isLocal } from "../ipc/location";

const ARCHIVE_SUFFIXES = [
  ".zip",
  ".tar",
  ".tgz",
  ".tbz",
  ".tbz2",
  ".txz",
  ".tzst",
  ".gz",
  ".bz2",
  ".xz",
  ".zst",
  ".lz",
  ".lzma",
  ".7z",
  ".cab",
];

// A file on this computer whose name ends (in any case) with an archive extension.
export function isArchiveFile(entry: Pick<ShownEntry, "name" | "is_dir" | "path">): boolean {
  if (entry.is_dir || !isLocal(entry.path)) return false;
  const lower = entry.name.toLowerCase();
  return ARCHIVE_SUFFIXES.some((s) => lower.endsWith(s));
}

// The extract actions apply when every target is an archive file that is not a symbolic link.
export function extractable(targets: readonly Pick<ShownEntry, "name" | "is_dir" | "is_symlink" | "path">[]): boolean {
  return targets.length > 0 && targets.every((t) => !t.is_symlink && isArchiveFile(t));
}

export type ArchiveFormat = "zip" | "tar.gz" | "tar";

export const FORMATS: readonly { value: ArchiveFormat; label: string; hint: string }[] = [
  { value: "zip", label: "ZIP", hint: "Opens on every system. Can be encrypted." },
  { value: "tar.gz", label: "TAR.GZ", hint: "Common on Linux and macOS." },
  { value: "tar", label: "TAR", hint: "Uncompressed; USTAR name and size limits." },
];

// The format last used on this page (first "zip").
let lastFormat: ArchiveFormat = "zip";
export const rememberedFormat = (): ArchiveFormat => lastFormat;
export const rememberFormat = (format: ArchiveFormat): void => {
  lastFormat = format;
};

export interface CompressEntry {
  name: string;
  is_dir: boolean;
  is_symlink: boolean;
  key: string;
}

export function compressTitle(entries: readonly CompressEntry[]): string {
  return entries.length === 1 ? `Compress \u201c${entries[0].name}\u201d` : `Compress ${entries.length} items`;
}

export const presetName = (entries: readonly CompressEntry[]): string => (entries.length === 1 ? entries[0].name : "Archive");

// "One archive per folder" is offered for several entries that are all real folders.
export const perFolderOffered = (entries: readonly CompressEntry[]): boolean =>
  entries.length > 1 && entries.every((e) => e.is_dir && !e.is_symlink);

export interface CompressForm {
  name: string;
  format: ArchiveFormat;
  perFolder: boolean;
  encrypt: boolean;
  password: string;
  confirm: string;
}

// Encryption counts only for ZIP.
export const encrypting = (f: CompressForm): boolean => f.encrypt && f.format === "zip";

export const passwordsDiffer = (f: CompressForm): boolean => f.confirm !== "" && f.confirm !== f.password;

export function canCompress(f: CompressForm): boolean {
  const named = f.perFolder || f.name.trim() !== "";
  const secret = !encrypting(f) || (f.password !== "" && f.password === f.confirm);
  return named && secret;
}

// The request the dialog sends: one archive per folder, or one archive named name + "." + format.
export function compressRequest(
  f: CompressForm,
  entries: readonly CompressEntry[],
):
  | { command: "compress_folders"; format: ArchiveFormat; fileNames: string[]; password: string | null }
  | { command: "create_archive"; name: string; format: ArchiveFormat; fileNames: string[]; password: string | null } {
  const fileNames = entries.map((e) => e.key);
  const password = encrypting(f) ? f.password : null;
  if (f.perFolder && perFolderOffered(entries)) return { command: "compress_folders", format: f.format, fileNames, password };
  return { command: "create_archive", name: `${f.name.trim()}.${f.format}`, format: f.format, fileNames, password };
}

// ---- the "Extract To…" dialog ------------------------------------------------------------------------

export interface ExtractForm {
  destination: string;
  perArchive: boolean;
}

// The native path of the folder that holds the archive at `location` ("local:///a/b.zip" → "/a").
export function holdingFolder(location: string): string {
  const bare = displayPath(location);
  const slash = bare.lastIndexOf("/");
  return slash > 0 ? bare.slice(0, slash) : "/";
}

export const canExtract = (f: ExtractForm): boolean => f.destination.trim() !== "";

// What confirming the dialog passes on: the trimmed destination and the extraction mode.
export function extractChoice(f: ExtractForm): { destination: string; mode: "folder" | "here" } {
  return { destination: f.destination.trim(), mode: f.perArchive ? "folder" : "here" };
}
