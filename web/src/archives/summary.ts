// The summary of a folder or an archive shown by the preview hosts instead of its bytes (counts, kinds
// by size, newest pictures, README, projects, measured total) and the rules of its contents browser.
// No React here.
import { isArchiveFile } from "./model";
import { isPicture, kindOf, KINDS, type FileKind } from "../files/kinds";
import { compareNames, formatSize } from "../format/format";
import type { FileMeta, TreeSize } from "../ipc/commands.gen";
import { archiveLocation, displayPath, LOCAL_SCHEME } from "../ipc/location";

// Where the contents of an entry are listed: a folder's own path, an archive file's root inside it.
export function contentsLocation(entry: { path: string; name: string; is_dir: boolean }): string | null {
  if (entry.is_dir) return entry.path;
  if (!isArchiveFile(entry)) return null;
  return archiveLocation(displayPath(entry.path));
}

// An archive whose visible top level (hidden entries and "__MACOSX" left out) is exactly one folder is
// summarised inside that folder.
export function singleTopFolder(entries: readonly FileMeta[]): FileMeta | null {
  const top = entries.filter((e) => !e.hidden && e.name !== "__MACOSX");
  return top.length === 1 && top[0].is_dir ? top[0] : null;
}

interface KindGroup {
  kind: FileKind;
  label: string;
  color: string;
  count: number;
  bytes: number;
}

const GROUP_LABELS: Readonly<Record<FileKind, string>> = {
  folder: "Folders",
  image: "Images",
  video: "Videos",
  audio: "Audio",
  pdf: "PDFs",
  archive: "Archives",
  code: "Code",
  script: "Scripts",
  text: "Text",
  document: "Documents",
  spreadsheet: "Spreadsheets",
  presentation: "Presentations",
  font: "Fonts",
  disk: "Disk images",
  package: "Packages",
  ebook: "E-books",
  data: "Data",
  executable: "Programs",
  file: "Other",
};

const group = (kind: FileKind, count: number, bytes: number): KindGroup => ({
  kind,
  label: GROUP_LABELS[kind],
  color: KINDS[kind].color,
  count,
  bytes,
});

// The files grouped by kind, largest first (by bytes, then count); past the fifth, one "Other" group.
export function kindGroups(files: readonly FileMeta[]): KindGroup[] {
  const by = new Map<FileKind, { count: number; bytes: number }>();
  for (const f of files) {
    const kind = kindOf(f);
    const g = by.get(kind) ?? { count: 0, bytes: 0 };
    g.count += 1;
    g.bytes += f.size;
    by.set(kind, g);
  }
  const groups = [...by].map(([kind, g]) => group(kind, g.count, g.bytes));
  groups.sort((a, b) => b.bytes - a.bytes || b.count - a.count);
  if (groups.length <= 5) return groups;
  const rest = groups.slice(5);
  return [
    ...groups.slice(0, 5),
    group(
      "file",
      rest.reduce((n, g) => n + g.count, 0),
      rest.reduce((n, g) => n + g.bytes, 0),
    ),
  ];
}

const PROJECTS: readonly [string, (name: string) => boolean][] = [
  ["Git repository", (n) => n === ".git"],
  ["Node.js", (n) => n === "package.json"],
  ["Rust", (n) => n === "Cargo.toml"],
  ["Python", (n) => ["pyproject.toml", "requirements.txt", "setup.py", "Pipfile"].includes(n)],
  ["Go", (n) => n === "go.mod"],
  ["Java", (n) => ["pom.xml", "build.gradle", "build.gradle.kts"].includes(n)],
  ["Ruby", (n) => n === "Gemfile"],
  ["PHP", (n) => n === "composer.json"],
  [".NET", (n) => /\.(sln|csproj|fsproj)$/i.test(n)],
  ["Xcode", (n) => n.endsWith(".xcodeproj")],
  ["CMake", (n) => n === "CMakeLists.txt"],
  ["Docker", (n) => n === "Dockerfile" || /^(docker-)?compose\.ya?ml$/.test(n)],
  ["Obsidian vault", (n) => n === ".obsidian"],
];

// The kinds of project the entries (hidden ones included) show, in a fixed order.
export const projectsOf = (entries: readonly FileMeta[]): string[] =>
  PROJECTS.filter(([, matches]) => entries.some((e) => matches(e.name))).map(([name]) => name);

const README = /^readme(\.(md|markdown|txt|rst|org))?$/i;

export interface Summary {
  path: string;
  entries: FileMeta[];
  dirs: number;
  files: number;
  hidden: number;
  bytes: number;
  kinds: KindGroup[];
  images: FileMeta[];
  readme: FileMeta | null;
  projects: string[];
  archive: boolean;
  inside: string | null;
  root: string;
  single: FileMeta | null;
}

// The summary of a listing (of `root`, the folder summarised; `path` is the entry's contents location).
export function summarise(
  path: string,
  root: string,
  inside: string | null,
  listing: readonly FileMeta[],
  archive: boolean,
  showHidden: boolean,
): Summary {
  const shown = showHidden ? listing : listing.filter((e) => !e.hidden);
  const files = shown.filter((e) => !e.is_dir);
  const images = files
    .filter((f) => isPicture(f.name))
    .sort((a, b) => (b.modified ?? 0) - (a.modified ?? 0))
    .slice(0, 4);
  return {
    path,
    entries: [...listing],
    dirs: shown.length - files.length,
    files: files.length,
    hidden: listing.length - shown.length,
    bytes: files.reduce((n, f) => n + f.size, 0),
    kinds: kindGroups(files),
    images,
    readme: files.find((f) => README.test(f.name)) ?? null,
    projects: projectsOf(listing),
    archive,
    inside,
    root,
    single: archive && listing.length === 1 && !listing[0].is_dir ? listing[0] : null,
  };
}

const plural = (n: number, noun: string) => `${n.toLocaleString("en-US")} ${noun}${n === 1 ? "" : "s"}`;

// The line above the bar: an empty-folder sentence, or the counts joined by " · ".
export function countsLine(s: Summary): string {
  if (s.dirs === 0 && s.files === 0) {
    const empty = s.archive ? "Empty archive" : "Nothing here yet";
    return s.hidden > 0 ? `${empty} \u2014 ${plural(s.hidden, "hidden item")}.` : empty;
  }
  const parts: string[] = [];
  if (s.inside !== null) parts.push(`In ${s.inside}/`);
  if (s.dirs > 0) parts.push(plural(s.dirs, "folder"));
  if (s.files > 0) parts.push(plural(s.files, "file"));
  if (s.hidden > 0) parts.push(`${s.hidden.toLocaleString("en-US")} hidden`);
  return parts.join(" \u00b7 ");
}

// The bar's segments as fractions: by bytes, or by count when every file is empty.
export function barShares(groups: readonly KindGroup[]): number[] {
  const bytes = groups.reduce((n, g) => n + g.bytes, 0);
  const count = groups.reduce((n, g) => n + g.count, 0);
  return groups.map((g) => (bytes > 0 ? g.bytes / bytes : count > 0 ? g.count / count : 0));
}

export const barName = (groups: readonly KindGroup[]): string => groups.map((g) => `${g.label}: ${g.count}`).join(", ");

// A README's text made readable: markup, badges, heading and list marks and links removed.
export function cleanReadme(text: string): string {
  const lines = text
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<[^>]*>/g, "")
    .split("\n")
    .filter((line) => !/^\s*(!\[|\[!\[)/.test(line))
    .map((line) =>
      line
        .replace(/^#{1,6}\s*/, "")
        .replace(/^[-*+]\s+/, "\u2022 ")
        .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
        .replace(/\*\*|__|`/g, ""),
    );
  return lines
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim()
    .slice(0, 900);
}

export type Measured = TreeSize;

export type MeasureState =
  { state: "idle" } | { state: "busy" } | { state: "done"; total: Measured } | { state: "error"; error: string };

// The measured size control's texts once done: the size and, aside, the counts.
export function measuredText(t: Measured): { size: string; aside: string } {
  return {
    size: `${t.partial ? "At least " : ""}${formatSize(t.bytes)}`,
    aside: plural(t.files, "file") + (t.dirs > 0 ? `, ${plural(t.dirs, "folder")}` : ""),
  };
}

// The "Unpacked" fact of an archive of `archiveSize` bytes.
export function unpackedText(t: Measured, archiveSize: number): { size: string; aside: string } {
  const size = t.partial ? `over ${formatSize(t.bytes)}` : formatSize(t.bytes);
  let aside = `${t.partial ? "at least " : ""}${plural(t.files, "file")}`;
  if (!t.partial) {
    const ratio = t.bytes / Math.max(1, archiveSize);
    aside += ` \u00b7 ${ratio >= 1.1 ? `${ratio.toFixed(1)}\u00d7 compressed` : "barely compressed"}`;
  }
  return { size, aside };
}

export const measureButton = (m: MeasureState, prominent: boolean): string =>
  m.state === "error" ? "Try Again" : prominent ? "Calculate Size" : "Calculate";

// ---- the contents browser ---------------------------------------------------------------------------

export interface Step {
  name: string;
  path: string;
}

export const LIST_LIMIT = 1000;

// A folder's entries as the browser lists them: hidden ones only when shown, folders first, then by name.
export function browserEntries(entries: readonly FileMeta[], showHidden: boolean): FileMeta[] {
  return entries
    .filter((e) => showHidden || !e.hidden)
    .sort((a, b) => Number(b.is_dir) - Number(a.is_dir) || compareNames(a.name, b.name));
}

export const moreNote = (count: number): string | null =>
  count > LIST_LIMIT
    ? `${(count - LIST_LIMIT).toLocaleString("en-US")} ${count - LIST_LIMIT === 1 ? "more item" : "more items"} not shown`
    : null;

type Crumb = { kind: "crumb"; name: string; level: number } | { kind: "more"; hidden: string[]; up: string; level: number };

// The crumb trail: the entry's name, then each folder walked into (level = the trail length it returns
// to); with more than two crumbs only the first, a "…" going up one level and the last.
export function crumbs(entryName: string, trail: readonly Step[]): Crumb[] {
  const all: Crumb[] = [
    { kind: "crumb", name: entryName, level: 0 },
    ...trail.map((s, i): Crumb => ({ kind: "crumb", name: s.name, level: i + 1 })),
  ];
  if (all.length <= 2) return all;
  const hidden = all.slice(1, -1).map((c) => (c.kind === "crumb" ? c.name : ""));
  const previous = hidden[hidden.length - 1];
  return [all[0], { kind: "more", hidden, up: `Up to ${previous}`, level: trail.length - 1 }, all[all.length - 1]];
}

// The strip of newest pictures shows at the root of a place that holds no project and is mostly
// pictures (at least 3, or at least 30% of its files), when thumbnails are on.
// Pictures and automatic totals are for folders on this computer, inside archives and in the virtual
// places; a server's folder is measured only on request and shows no picture strip.
export function nearbyLocation(path: string): boolean {
  return [LOCAL_SCHEME, "zip://", "network://", "computer://"].some((scheme) => path.startsWith(scheme));
}

export function showsPictures(s: Summary, atRoot: boolean, thumbnails: boolean): boolean {
  if (!thumbnails || !atRoot || s.projects.length > 0 || s.images.length === 0 || !nearbyLocation(s.path)) return false;
  const pictures = s.entries.filter((e) => !e.is_dir && (!e.hidden || s.hidden === 0) && isPicture(e.name)).length;
  return pictures >= 3 || pictures >= 0.3 * s.files;
}

// Where the focus goes once the measured size control's button was pressed (the button itself is
// replaced): the nearest focusable element around the control, or nowhere.
export function focusAround(button: Element): HTMLElement | null {
  return button.parentElement?.closest<HTMLElement>('[tabindex], [contenteditable="true"]') ?? null;
}

// The browser lists and views side by side in the quick view once it is 600 px wide.
export const WIDE_FROM = 600;
