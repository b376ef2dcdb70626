// The facts of the bottom panel's Info view: what it names, the rows it shows for the entries in view
// (several, one, or the tab's folder itself), and how sizes, times and permissions are written.
import type { Properties } from "../ipc/commands.gen";
import type { ShownEntry } from "../files/visible";
import { KINDS, kindOf, typeLabel } from "../files/kinds";
import { formatCount, formatFullDate, formatMediumDate, formatNumber, formatSize, permissionText } from "../format/format";

// How long the selection must stay the same before its facts are fetched.
export const FACTS_AFTER_MS = 120;

export const entryKey = (e: ShownEntry): string => e.reference ?? e.name;

// What a fetch is about: any change of the pane, the tab, the folder or an entry's stamp fetches again.
export function factsKey(paneId: string, tabId: string, folder: string, entries: readonly ShownEntry[]): string {
  return JSON.stringify([paneId, tabId, folder, entries.map((e) => [entryKey(e), e.modified, e.mode, e.size])]);
}

interface Identity {
  // A stack of papers for several entries, else the kind of the one entry or of the folder.
  glyph: "stack" | "entry" | "folder";
  name: string;
  kind: string;
  colour: string;
}

const lastSegment = (location: string): string => {
  const trimmed = location.replace(/\/+$/, "");
  const name = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  return name === "" || name.endsWith(":") ? location : name;
};

export function identity(entries: readonly ShownEntry[], facts: Properties | null, location: string): Identity {
  if (entries.length > 1) {
    const folders = entries.filter((e) => e.is_dir).length;
    const others = entries.length - folders;
    const kinds = [folders > 0 ? formatCount(folders, "folder") : null, others > 0 ? formatCount(others, "other item") : null];
    return {
      glyph: "stack",
      name: `${formatCount(entries.length, "item")} selected`,
      kind: kinds.filter(Boolean).join(", "),
      colour: "var(--text-dim)",
    };
  }
  if (entries.length === 1) {
    const e = entries[0];
    return { glyph: "entry", name: e.name, kind: typeLabel(e), colour: KINDS[kindOf(e)].color };
  }
  return {
    glyph: "folder",
    name: facts?.name || lastSegment(location),
    kind: "Folder",
    colour: KINDS.folder.color,
  };
}

// A size as the size text and, from 1,000 bytes on, the exact number of bytes.
export function sizeText(bytes: number): string {
  const short = formatSize(bytes);
  return bytes >= 1000 ? `${short} · ${formatNumber(bytes)} bytes` : short;
}

function timeText(ms: number | null | undefined): { text: string; title?: string } {
  if (ms == null || !Number.isFinite(ms)) return { text: MISSING };
  return {
    text: formatMediumDate(ms),
    title: formatFullDate(ms),
  };
}

interface Permissions {
  // Nine letters of "rwxrwxrwx", each set or not.
  letters: { letter: string; set: boolean }[];
  octal: string;
  title: string;
}

export function permissions(mode: number, isDir: boolean): Permissions {
  const letters = [..."rwxrwxrwx"].map((letter, i) => ({ letter, set: (mode & (0o400 >> i)) !== 0 }));
  return {
    letters,
    octal: (mode & 0o777).toString(8).padStart(3, "0"),
    title: `${permissionText(mode, isDir)} (${(mode & 0o7777).toString(8).padStart(4, "0")})`,
  };
}

const MISSING = "—";

type FactValue =
  | { type: "text"; text: string; title?: string }
  // The folder-total control: measured on request.
  | { type: "total" }
  | { type: "owner"; owner: string; group: string | null }
  | { type: "permissions"; permissions: Permissions };

export interface FactRow {
  label: string;
  value: FactValue;
  // Takes the whole width of the facts.
  wide?: boolean;
}

const text = (value: string | null | undefined, title?: string): FactValue =>
  value ? { type: "text", text: value, ...(title ? { title } : {}) } : { type: "text", text: MISSING };
const time = (ms: number | null | undefined): FactValue => ({ type: "text", ...timeText(ms) });

// The rows of the Info view. `facts` is null while they are fetched (`pending`) or when the fetch
// failed; `where` writes a location for display.
export function factRows(
  entries: readonly ShownEntry[],
  facts: Properties | null,
  pending: boolean,
  where: (location: string) => string,
): FactRow[] {
  const rows: FactRow[] = [];
  if (entries.length > 1) {
    const files = entries.filter((e) => !e.is_dir);
    if (files.length > 0) rows.push({ label: "Size of files", value: text(sizeText(files.reduce((sum, e) => sum + e.size, 0))) });
    if (files.length < entries.length) rows.push({ label: "Total size", value: { type: "total" } });
    const times = entries.map((e) => e.modified).filter((m): m is number => typeof m === "number");
    if (times.length > 0) rows.push({ label: "Last changed", value: time(Math.max(...times)) });
  } else {
    const entry = entries[0] ?? null;
    const isDir = entry ? entry.is_dir : true;
    rows.push({ label: "Size", value: isDir ? { type: "total" } : text(sizeText(facts?.size ?? entry!.size)) });
    if (entry?.is_dir && entry.child_count != null)
      rows.push({ label: "Contains", value: text(formatCount(entry.child_count, "item")) });
    rows.push({ label: "Modified", value: time(facts?.modified ?? entry?.modified) });
    rows.push({ label: "Created", value: time(facts?.created) });
    rows.push({ label: "Accessed", value: time(facts?.accessed) });
    rows.push({
      label: "Owner",
      value: facts?.owner ? { type: "owner", owner: facts.owner, group: facts.group } : text(null),
    });
    const mode = facts?.mode ?? entry?.mode ?? null;
    if (mode !== null) rows.push({ label: "Permissions", value: { type: "permissions", permissions: permissions(mode, isDir) } });
    else if (pending) rows.push({ label: "Permissions", value: text(null) });
    if (facts?.link_target || entry?.is_symlink) rows.push({ label: "Link to", value: text(facts?.link_target), wide: true });
  }
  rows.push({ label: "Where", value: text(facts ? where(facts.location) : null), wide: true });
  return rows;
}
