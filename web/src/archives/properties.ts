// The properties dialog's rules: the answer of `properties` read defensively, the tabs it shows, the
// texts of its rows (size, mode, dates), the permission grid and the rows of a volume.
import { formatFullDate, formatNumber, formatSize, permissionText } from "../format/format";
import { longLocationLabel } from "../servers/targets";
import type { Properties } from "../ipc/commands.gen";
import type { Measured, MeasureState } from "./summary";
import { displayPath } from "../ipc/location";

export type PropertiesAnswer = Properties;

// The answer of `properties`; null when it is not one.
export function propertiesOf(answer: unknown): PropertiesAnswer | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.name !== "string") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return {
    can_edit_permissions: a.can_edit_permissions === true,
    count: num(a.count) ?? 1,
    name: a.name,
    mime: typeof a.mime === "string" ? a.mime : "",
    is_dir: a.is_dir === true,
    location: typeof a.location === "string" ? a.location : "",
    size: num(a.size) ?? 0,
    modified: num(a.modified),
    accessed: num(a.accessed),
    created: num(a.created),
    mode: num(a.mode),
    owner: text(a.owner),
    group: text(a.group),
    link_target: text(a.link_target),
  };
}

export const propertiesTitle = (answer: PropertiesAnswer | null): string => (answer ? `${answer.name} Properties` : "Properties");

type PropertiesTab = "General" | "Permissions";

// Permissions are offered for exactly one chosen entry whose mode is known and may be changed.
export function propertiesTabs(names: readonly string[], answer: PropertiesAnswer): PropertiesTab[] {
  return names.length === 1 && answer.mode !== null && answer.can_edit_permissions ? ["General", "Permissions"] : ["General"];
}

// The line under the name in the General tab, and the "Type" row.
export const subtitle = (a: PropertiesAnswer): string =>
  a.count > 1 ? `${a.count} items selected` : a.is_dir ? "Folder" : a.mime;
export const typeText = (a: PropertiesAnswer): string => (a.is_dir ? "File folder" : a.mime);

const counted = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

// The "Size" row once measured: "At least " when partial, the size, the exact bytes and, for folders or
// several files, the counts of files and folders.
export function measuredSizeText(t: Measured, isDir: boolean, locale?: string): string {
  let out = `${t.partial ? "At least " : ""}${formatSize(t.bytes)} (${formatNumber(t.bytes, locale)} bytes)`;
  if (t.dirs > 0 || t.files > 1 || isDir) out += ` \u2014 ${counted(t.files, "file")}, ${counted(t.dirs, "folder")}`;
  return out;
}

// The "Size" row in every state; null while it is being calculated (the dialog shows a loader).
export function sizeText(m: MeasureState, isDir: boolean, locale?: string): string | null {
  if (m.state === "done") return measuredSizeText(m.total, isDir, locale);
  if (m.state === "error") return "Could not calculate size";
  return null;
}

export interface Row {
  label: string;
  value: string;
}

// The rows after "Size": the location (a folder shown as the window shows folders: "This computer ›
// /home/u"), the link target when there is one, and the times of one entry.
export function laterRows(
  a: PropertiesAnswer,
  locale?: string,
  place: (location: string) => string = (l) => longLocationLabel(l),
): Row[] {
  const location = a.location.includes("://") ? place(a.location) : a.location;
  const rows: Row[] = [{ label: "Location", value: location }];
  if (a.link_target !== null) rows.push({ label: "Link target", value: a.link_target });
  if (a.count === 1) {
    rows.push(
      { label: "Modified", value: formatFullDate(a.modified, locale) },
      { label: "Accessed", value: formatFullDate(a.accessed, locale) },
      { label: "Created", value: formatFullDate(a.created, locale) },
    );
  }
  return rows;
}

// The mode as "drwxr-x--- (0750)".
export const modeText = (mode: number, isDir: boolean): string =>
  `${permissionText(mode, isDir)} (${(mode & 0o7777).toString(8).padStart(4, "0")})`;

export const PERMISSION_ROWS = [
  { title: "Owner", shift: 6 },
  { title: "Group", shift: 3 },
  { title: "Others", shift: 0 },
] as const;

export const PERMISSION_COLUMNS = [
  { title: "Read", bit: 4 },
  { title: "Write", bit: 2 },
  { title: "Execute", bit: 1 },
] as const;

type PermissionRow = (typeof PERMISSION_ROWS)[number];
type PermissionColumn = (typeof PERMISSION_COLUMNS)[number];

// For a folder the execute bit grants access to it.
export const columnTitle = (column: PermissionColumn, isDir: boolean): string =>
  isDir && column.bit === 1 ? "Access" : column.title;

export const cellBit = (row: PermissionRow, column: PermissionColumn): number => column.bit << row.shift;

// The mode with one bit set or cleared; every other bit (set-id, sticky, the file type) is kept.
export const withBit = (mode: number, bit: number, on: boolean): number => (on ? mode | bit : mode & ~bit) >>> 0;

export interface VolumeRecord {
  name: string;
  path: string;
  kind: string;
  device: string;
  file_system: string;
  total: number;
  free: number;
}

export function volumeRows(v: VolumeRecord): Row[] {
  const known = v.total > 0;
  const size = (bytes: number) => (known ? formatSize(bytes) : "Unavailable");
  return [
    { label: "Location", value: displayPath(v.path) },
    { label: "File system", value: v.file_system !== "" ? v.file_system : "Unavailable" },
    { label: "Used space", value: size(Math.max(0, v.total - v.free)) },
    { label: "Free space", value: size(v.free) },
    { label: "Capacity", value: size(v.total) },
  ];
}
